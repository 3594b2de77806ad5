#!/bin/sh
# Windows 98/Me set-up step of the virtual serial port driver: registers the VxD that the driver
# installation has copied into the system folder as a static VxD, so it loads with the system.
# Started from the program folder, with VELTO_ROOT naming the system root.
case "$1" in
  --help|-h)
    cat <<'USAGE'
Usage: install.exe [--help | --version]

The Windows 98/Me set-up step of the virtual serial port driver: registers serial3.vxd as a
static VxD in the registry under VELTO_ROOT. The driver installation (Drevlin, or Quintaro at
its first start) runs it; there is no need to run it by hand. It takes no options.
USAGE
    exit 0 ;;
  --version)
    echo "install.exe Version 7.0"
    exit 0 ;;
  '') ;;
  *)
    echo "install.exe: unknown argument $1 (--help for usage)" >&2
    exit 2 ;;
esac
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
reg="$here/reg"
if [ ! -x "$reg" ]; then
  echo "install: $reg not found" >&2
  exit 1
fi
"$reg" add 'HKLM\System\CurrentControlSet\Services\VxD\Serial3' /v StaticVxD /t REG_SZ /d serial3.vxd /f >/dev/null &&
"$reg" add 'HKLM\System\CurrentControlSet\Services\VxD\Serial3' /v Start /t REG_BINARY /d 00 /f >/dev/null
