#!/usr/bin/env bash
# The LV2 build in jalv.gtk3: a drag of the editor's corner that jalv's window does not carry out
# writes nothing to the settings file, and one it carries out is remembered.
# Usage: jalv_corner_drag_test.sh <LV2 folder> <plug-in URI>, on an X server with a window manager
# whose screen holds the largest step (1568 x 1160 and jalv's frame).
#
# jalv (1.6.6 with Debian 12's suil 0.10.18) makes its window larger when the editor asks, but
# never smaller: suil passes the size the editor asks for on as the least size of jalv's window
# only, and asked to shrink, the window gives the editor its own size back at once.
set -euo pipefail
lv2Folder=$(realpath "$1") uri=$2

work=$(mktemp -d)
# A server name of our own, so tests running in parallel never share a server.
export JACK_DEFAULT_SERVER="quillmoss-drag-$$"
export HOME=$work LV2_PATH=$lv2Folder QUILLMOSS_UPDATE_URL=
settings="$HOME/.config/TorvenLakeAudio/Quillmoss/config.user"
jackdPid="" jalvPid="" fail=0

cleanup()
{
    exec 3>&- 2> /dev/null || true
    [ -n "$jalvPid" ] && kill "$jalvPid" 2> /dev/null && wait "$jalvPid" 2> /dev/null
    [ -n "$jackdPid" ] && kill "$jackdPid" 2> /dev/null && wait "$jackdPid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
jackdPid=$!
jack_wait --server "$JACK_DEFAULT_SERVER" --wait --timeout 20 > /dev/null

geometry()
{
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                             /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}

# Starts jalv with the editor at a saved step and waits until its window has kept one size for a
# second; sets $window.
start_jalv()
{
    mkdir -p "$(dirname "$settings")"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<config Version="1.0">\n  <windowSize attr="%s"/>\n</config>\n' "$1" > "$settings"
    rm -f "$work/jalv-input"
    mkfifo "$work/jalv-input"
    jalv.gtk3 -n quillmoss-fx "$uri" < "$work/jalv-input" > "$work/jalv.log" 2>&1 &
    jalvPid=$!
    # jalv quits when its standard input closes: this script holds it open.
    exec 3> "$work/jalv-input"
    window=$(timeout 120 xdotool search --sync --onlyvisible --pid "$jalvPid" | head -n 1)
    wait_until_still
}

stop_jalv()
{
    exec 3>&-
    kill "$jalvPid" 2> /dev/null || true
    wait "$jalvPid" 2> /dev/null || true
    jalvPid=""
}

# Waits until the window has kept its size for a second (or 30 seconds have gone).
wait_until_still()
{
    local last="" same=0
    for _ in $(seq 1 300); do
        read -r _ _ w h < <(geometry "$window")
        if [ "$w x $h" = "$last" ]; then
            same=$((same + 1))
            [ $same -ge 10 ] && return 0
        else
            same=0
            last="$w x $h"
        fi
        sleep 0.1
    done
}

# Drags the editor's corner, at the bottom right of jalv's window, by dx, dy in ten moves.
drag_corner()
{
    local x y w h
    read -r x y w h < <(geometry "$window")
    local cx=$((x + w - 5)) cy=$((y + h - 5))
    xdotool mousemove "$cx" "$cy"
    sleep 0.3
    xdotool mousedown 1
    sleep 0.2
    for i in $(seq 1 10); do
        xdotool mousemove $((cx + $1 * i / 10)) $((cy + $2 * i / 10))
        sleep 0.1
    done
    sleep 0.3
    xdotool mouseup 1
    # The editor waits for jalv's answer before it remembers anything.
    sleep 2
    wait_until_still
}

check()
{
    if ! eval "$2"; then
        echo "FAIL: $1"
        fail=1
    fi
}

# Checks a condition that may take a busy machine a while to come true.
check_within_20_seconds()
{
    for _ in $(seq 1 200); do
        eval "$2" && return 0
        sleep 0.1
    done
    check "$1" "$2"
}

# Saved 2.0: a drag towards 1.5 that jalv's window does not follow leaves the file as it was.
start_jalv 2.0
read -r _ _ width height < <(geometry "$window")
echo "opened at 2.0: $width x $height"
check "the window opens at step 2.0" '[ "$width" -eq 1568 ] && [ "$height" -eq 1160 ]'
printf '<!-- as the test left it -->\n' >> "$settings"
cp "$settings" "$work/untouched"
drag_corner -400 -300
read -r _ _ width height < <(geometry "$window")
echo "after the drag towards 1.5: $width x $height"
check "jalv's window kept its size" '[ "$width" -eq 1568 ]'
check "the settings file was left as it was" 'cmp -s "$settings" "$work/untouched"'
stop_jalv

# Saved 1.0: a drag towards 1.5 grows jalv's window with the editor, and 1.5 is remembered; a
# drag back towards 1.0, which the window does not follow, leaves 1.5 and the file as they were.
start_jalv 1.0
read -r _ _ width height < <(geometry "$window")
echo "opened at 1.0: $width x $height"
check "the window opens at step 1.0" '[ "$width" -eq 784 ]'
drag_corner 400 300
read -r _ _ width height < <(geometry "$window")
echo "after the drag towards 1.5: $width x $height"
check "jalv's window grew to step 1.5" '[ "$width" -eq 1176 ] && [ "$height" -eq 870 ]'
check_within_20_seconds "step 1.5 is remembered" 'grep -q "<windowSize attr=\"1.5\"/>" "$settings"'
printf '<!-- as the test left it -->\n' >> "$settings"
cp "$settings" "$work/untouched"
drag_corner -400 -300
read -r _ _ width height < <(geometry "$window")
echo "after the drag back towards 1.0: $width x $height"
check "jalv's window kept step 1.5" '[ "$width" -eq 1176 ]'
check "the settings file was left as it was" 'cmp -s "$settings" "$work/untouched"'
stop_jalv

if [ $fail -ne 0 ]; then
    echo "--- settings file"
    cat "$settings"
    echo "--- jalv"
    cat "$work/jalv.log"
    exit 1
fi
echo "PASS"
