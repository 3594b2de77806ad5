#!/bin/sh
# Windows 98/Me set-up step of the virtual serial port driver: registers the VxD that the driver
# installation has copied into the system folder as a static VxD, so it loads with the system.
# Started from the program folder, with VELTO_ROOT naming the system root.
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
reg="$here/reg"
if [ ! -x "$reg" ]; then
  echo "install: $reg not found" >&2
  exit 1
fi
"$reg" add 'HKLM\System\CurrentControlSet\Services\VxD\Serial3' /v StaticVxD /t REG_SZ /d serial3.vxd /f >/dev/null &&
"$reg" add 'HKLM\System\CurrentControlSet\Services\VxD\Serial3' /v Start /t REG_BINARY /d 00 /f >/dev/null
