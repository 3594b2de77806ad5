#!/usr/bin/env bash
# The manager's main job on 127.0.0.1: a temp system root and program folder, the driver installed,
# Quintaro started (a window where a display exists, offscreen otherwise) with Start Transmitting
# by its Run value, a simulated device (client mode, echoing) that connects to it, and a small
# application on virtual COM port 5 that writes lines and prints what the device sends back.
# Ends by itself after a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${VELTO_DEMO_NO_BUILD:-}" = "" ]; then
  bash scripts/deps.sh
  cmake --preset default
  # Only what the demo runs (and the user guide, made by python3 as the demo's app is), as README.md
  # says: Gorvane, Lumivar, velto-link-demo, the tests and the benchmarks come with the full build
  # (cmake --build --preset default, as scripts/test.sh runs it).
  cmake --build --preset default -j "$(nproc)" --target Quintaro Drevlin velto-driver-host reg velto-sim \
    pivenna_driver_package Tovrasca Setting user_guide
fi
build="${VELTO_BUILD_DIR:-build}"
bin="$build/bin"

work="$(mktemp -d /tmp/velto-demo.XXXXXX)"
root="$work/root"
prog="$work/prog"
mkdir -m 700 -p "$root"  # the system root is private to its user
cp -r "$bin" "$prog"
export VELTO_ROOT="$root"

q_pid=""
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  if [ -n "$q_pid" ]; then
    kill "$q_pid" 2>/dev/null || true
    wait "$q_pid" 2>/dev/null || true
  fi
  if [ -s "$root/run/driver.pid" ]; then
    host_pid="$(cat "$root/run/driver.pid")"
    kill "$host_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The way a user installs it, with the installer's own installation code (no window needed).
install_text="$("$prog/Drevlin" --install)" || { echo "[demo] driver installation failed: $install_text" >&2; exit 1; }
echo "[demo] installing the virtual serial port driver: $install_text"
"$prog/reg" add 'HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' /v VeltoManager /t REG_SZ \
  /d "$prog/Quintaro" /f >/dev/null

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat > "$prog/config.ini" <<INI
[General]
LocalPort=$port
MapToOneVcom=0
VcomNum=0
Priority=32
ShowSendReceiveIcon=1
[Server]
[COM Map]
00.11.22.33.44.5A+1=5
INI

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
# $! must be Quintaro itself (not a filter behind it), so that the clean-up ends it.
VELTO_LOG_ECHO=1 "$prog/Quintaro" > >(sed -u 's/^/[Quintaro] /') 2>&1 &
q_pid=$!
for _ in $(seq 300); do
  [ -e "$root/dev/COM5" ] && break
  sleep 0.1
done
[ -e "$root/dev/COM5" ] || { echo "[demo] COM5 did not appear" >&2; exit 1; }
sleep 1

"$build/tools/velto-sim" --mode client --host 127.0.0.1 --port "$port" --channels 1 \
  --mac 00.11.22.33.44.5A --model 0x0104 --echo --duration 8 | sed -u 's/^/[device]   /' &
sim_pid=$!
sleep 1.5

python3 - "$root/dev/COM5" <<'PY'
import os, sys, termios, time, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
attrs = termios.tcgetattr(fd)
attrs[4] = attrs[5] = termios.B19200
termios.tcsetattr(fd, termios.TCSANOW, attrs)
for line in ["hello device, this is COM5", "bytes \xfa and all"]:
    data = line.encode("latin-1") + b"\r\n"
    print("[app]      wrote: %r" % data, flush=True)
    os.write(fd, data)
    got = b""
    end = time.time() + 3
    while len(got) < len(data) and time.time() < end:
        import select
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            got += os.read(fd, 4096)
    print("[app]      read back: %r" % got, flush=True)
os.close(fd)
PY
sleep 1
cat <<EOF

[demo] Done. What to try next ("Running it by hand" in README.md, or $bin/Velto.html):
  - a system root of your own, the driver, then the manager with its log on standard error:
      export VELTO_ROOT=\$HOME/velto-root
      $bin/Drevlin --install
      VELTO_LOG_ECHO=1 $bin/Quintaro          # Quintaro --help prints the usage
  - map a device channel to a COM number in $bin/config.ini (while Quintaro is not running):
      [COM Map]
      00.11.22.33.44.5A+1=5
  - Start Transmitting, then a simulated device that sends back what the port writes:
      $build/tools/velto-sim --mode client --port 8000 --mac 00.11.22.33.44.5A --echo
  - talk to the port with any serial program: stty -F \$VELTO_ROOT/dev/COM5 19200, picocom, pyserial
EOF
