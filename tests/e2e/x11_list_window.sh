#!/bin/sh
# Runs under xvfb-run: the demo shows its list window on the X server, and the window is
# inspected from outside, as the window system sees it.
# usage: x11_list_window.sh DEMO OUTDIR
set -u
demo=$1
out=$2
"$demo" --quit --linger 5 --raise "Disk not ready" --raise "Access denied" --raise "Third failure" \
  --screenshot "$out/own.png" >"$out/stdout.txt" 2>"$out/stderr.txt" &
pid=$!
# The demo saves its own screenshot once every exception is dispatched.
i=0
while [ ! -s "$out/own.png" ] && [ $i -lt 300 ]; do
  sleep 0.1
  i=$((i + 1))
done
id=$(xwininfo -root -tree | grep 'Exception List"' | awk '{print $1}' | head -n 1)
if [ -n "$id" ]; then
  xprop -id "$id" >"$out/xprop.txt"
  import -window "$id" "$out/x11.png"
fi
wait $pid
echo $? >"$out/exit.txt"
