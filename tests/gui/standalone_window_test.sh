#!/usr/bin/env bash
# The stand-alone application, started with a saved window scale whose window the display cannot
# hold (its title bar and the notice of a muted input come on top of the editor), opens the
# largest window the display holds, wholly on the display, and keeps the saved choice.
# Usage: standalone_window_test.sh <stand-alone program>, on an X server with a window manager.
set -euo pipefail
program=$1

home=$(mktemp -d)
pid=""
cleanup()
{
    if [ -n "$pid" ]; then
        kill "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT

settings="$home/.config/TorvenLakeAudio/Quillmoss/config.user"
mkdir -p "$(dirname "$settings")"
printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<config Version="1.0">\n  <windowSize attr="2.0"/>\n</config>\n' > "$settings"

HOME="$home" QUILLMOSS_UPDATE_URL= "$program" > "$home/program.log" 2>&1 &
pid=$!

window=$(timeout 120 xdotool search --sync --onlyvisible --pid "$pid" | head -n 1)
read -r screenWidth screenHeight < <(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')

geometry()
{
    xwininfo -frame -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                        /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}

# The editor fits itself once the application has framed and placed its window.
for _ in $(seq 1 600); do
    read -r x y width height < <(geometry)
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + width)) -le "$screenWidth" ] && [ $((y + height)) -le "$screenHeight" ] && break
    kill -0 "$pid" 2> /dev/null || { echo "the program ended:"; cat "$home/program.log"; exit 1; }
    sleep 0.1
done

echo "window at $x,$y, $width x $height on a $screenWidth x $screenHeight display"
fail=0
if [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ $((x + width)) -gt "$screenWidth" ] || [ $((y + height)) -gt "$screenHeight" ]; then
    echo "FAIL: the window is not wholly on the display"
    fail=1
fi
# On a 1600 x 1200 display the step below the saved one, 1176 x 870, fits with the frame.
if [ "$width" -lt 1176 ]; then
    echo "FAIL: the window is smaller than the largest step the display holds"
    fail=1
fi
if ! grep -q '<windowSize attr="2.0"/>' "$settings"; then
    echo "FAIL: the saved choice was overwritten:"
    cat "$settings"
    fail=1
fi
exit $fail
