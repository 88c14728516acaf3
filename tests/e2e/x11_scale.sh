#!/bin/sh
# Runs under xvfb-run with openbox: the demo at one scale factor shows each of its windows
# in turn (two exception boxes, the second with its details open, the list window, a
# tooltip of a long message, the Clear question, the main form); each is inspected from
# outside, as the window system sees it: OUTDIR/NAME.xwininfo, NAME.xprop, NAME.png.
# usage: x11_scale.sh DEMO OUTDIR SCALE MESSAGEFILE
set -u
demo=$1
out=$2
scale=$3
message=$4
openbox --sm-disable >"$out/openbox.log" 2>&1 &
wm=$!
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 0x || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done

QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$demo" --raise "Disk not ready" --raise "$(cat "$message")" \
  --show-details --stacks --report "$out/report.txt" >"$out/stdout.txt" 2>"$out/stderr.txt" &
demo_pid=$!

# The newest visible window whose title matches, waited for up to 20 s (or tenths given).
await() {
  i=0
  while [ $i -lt "${2:-200}" ]; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1)
    if [ -n "$id" ]; then echo "$id"; return; fi
    sleep 0.1
    i=$((i + 1))
  done
}
# Once the window manager has framed and placed it (and the demo drawn it); the picture is
# of the window, or of the window given third (root: the whole screen).
inspect() {
  # A tooltip stands where it is shown, and goes by itself: it is read at once.
  [ "$1" = tooltip ] || settle "$2"
  # A window that goes between two readings leaves none: look finds it again.
  if ! xwininfo -id "$2" >"$out/$1.xwininfo" 2>/dev/null || ! xprop -id "$2" >"$out/$1.xprop" 2>/dev/null; then
    rm -f "$out/$1.xwininfo" "$out/$1.xprop"
    return
  fi
  # import asks for a click when the window has gone meanwhile: bounded.
  timeout 10 import -window "${3:-$2}" "$out/$1.png" </dev/null
}
# Once the window's geometry has stopped changing (the window manager's framing and the
# demo's fitting follow its mapping; on a loaded machine later): two readings 0.5 s apart
# alike, at most 20 s.
settle() {
  last=
  i=0
  while [ $i -lt 40 ]; do
    sleep 0.5
    now=$(xwininfo -id "$1" 2>/dev/null | grep -E 'Absolute|Width|Height')
    [ -n "$now" ] && [ "$now" = "$last" ] && return
    last=$now
    i=$((i + 1))
  done
}
gone() {
  i=0
  while [ $i -lt 100 ] && xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; do sleep 0.1; i=$((i + 1)); done
}

# The newest window whose title matches, inspected as NAME; found again should it have
# gone meanwhile (Qt makes a window anew when its kind changes). The window: $found.
look() {
  found=
  for attempt in 1 2 3; do
    found=$(await "$2")
    [ -n "$found" ] || return
    inspect "$1" "$found" "${3:-}"
    [ -s "$out/$1.xwininfo" ] && return
  done
}

main=$(await '^Quarvel demo$')
look box '^quarvel-demo$'
xdotool key Return
sleep 0.5
look details '^quarvel-demo$'
xdotool key Return
gone '^quarvel-demo$'

await 'Exception List$' >/dev/null
i=0
while [ ! -s "$out/report.txt" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
look list 'Exception List$'
list=$found

# The tooltip of the long message's cell: the pointer rests on it (device pixels).
if [ -n "$list" ] && [ -s "$out/report.txt" ]; then
  at=$(awk -v s="$scale" '$1 == "cell" { printf "%d %d", $2 * s, $3 * s }' "$out/report.txt")
  # Qt shows tooltips in the active window only. The pointer rests again now and then, as
  # a user's would, should the demo have missed the first rest on a loaded machine.
  # Bounded in time, not in turns: each look costs more on a loaded machine.
  tip=
  start=$(date +%s)
  rested=0
  while [ -z "$tip" ] && [ $(($(date +%s) - start)) -lt 60 ]; do
    if [ $(($(date +%s) - rested)) -ge 5 ]; then
      xdotool windowactivate --sync "$list"
      xdotool mousemove --window "$list" $at
      sleep 0.3
      xdotool mousemove_relative 1 1
      rested=$(date +%s)
    fi
    sleep 0.2
    # The demo's visible windows only: the tooltip is among them.
    for id in $(xdotool search --onlyvisible --classname '^quarvel-demo$' 2>/dev/null); do
      if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP; then tip=$id; fi
    done
    # A tooltip that went before it was read is waited for again.
    if [ -n "$tip" ]; then
      inspect tooltip "$tip"
      [ -s "$out/tooltip.xwininfo" ] || tip=
    fi
  done
  xdotool mousemove 0 0
  # The tooltip goes before the click, which it would take where it covers the button.
  i=0
  while [ -n "$tip" ] && [ $i -lt 50 ] && xwininfo -id "$tip" 2>/dev/null | grep -q IsViewable; do
    sleep 0.1
    i=$((i + 1))
  done

  # The Clear button at the status bar's left, then its question.
  height=$(xwininfo -id "$list" | awk '/Height:/ {print $2}')
  at=$(awk -v s="$scale" -v h="$height" 'BEGIN { printf "%d %d", 25 * s, h - 11 * s }')
  question=
  for attempt in 1 2 3; do
    xdotool mousemove --window "$list" $at click 1
    question=$(await '^Question$' 70)
    [ -n "$question" ] && break
  done
  [ -n "$question" ] && look question '^Question$'
  xdotool key Escape
fi
# The main form lies under the list window: the picture is of the whole screen.
[ -n "$main" ] && look main '^Quarvel demo$' root

kill "$demo_pid" 2>/dev/null
wait "$demo_pid" 2>/dev/null
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit 0
