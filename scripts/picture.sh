#!/usr/bin/env bash
# Takes the README's picture of the list window as a user sees it: on an X server (Xvfb)
# under a window manager (openbox), title bar included, with the demo installed in a
# neutral folder (/opt/quarvel) so that the Application column shows no build path.
# usage: scripts/picture.sh [OUT.png]   (default docs/list-window.png; run as root)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/list-window.png}")

scripts/deps.sh test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_WERROR=ON >/dev/null
cmake --build build --target quarvel-demo
install -d /opt/quarvel
install build/apps/demo/quarvel-demo /opt/quarvel/
install -m 644 apps/demo/MainForm.dfm /opt/quarvel/
rm -f /opt/quarvel/Quarvel.txt

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server writes its display number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
openbox --sm-disable 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 0x && break; sleep 0.1; done

# Unattended: the demo answers its boxes, dispatches the three exceptions and saves its
# own picture of the list window; the window stays up while it lingers.
(cd /opt/quarvel && QT_QPA_PLATFORM=xcb ./quarvel-demo --quit --linger 20 --remark "nightly build" \
  --raise "Disk not ready" --raise "Access denied to C:\\data" --raise "Connection reset by peer" \
  --screenshot "$work/own.png" >/dev/null 2>&1) &
pids+=($!)
for _ in $(seq 300); do [ -s "$work/own.png" ] && break; sleep 0.1; done
[ -s "$work/own.png" ] || { echo "picture.sh: the list window did not come up" >&2; exit 1; }
id=$(xdotool search --onlyvisible --name 'Exception List$' | head -n 1)
# The window manager's frame around the window: its ancestor just below the root.
root=$(xwininfo -root | awk '/Window id:/ {print $4}')
frame=$id
while :; do
  parent=$(xwininfo -children -id "$frame" | awk '/Parent window id:/ {print $4}')
  [ "$parent" = "$root" ] && break
  frame=$parent
done
import -window "$frame" "$out"
echo "picture: $out"
