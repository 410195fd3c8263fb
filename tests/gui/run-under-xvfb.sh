#!/usr/bin/env bash
# Runs a command on a private X server with a window manager (JUCE windows need one), then
# stops both. Usage: run-under-xvfb.sh COMMAND [ARGS...]
# The screen is 1600x1200 unless XVFB_SCREEN gives another size (WIDTHxHEIGHTxDEPTH).
set -euo pipefail

work=$(mktemp -d)
xvfbPid=""
wmPid=""

cleanup()
{
    [ -n "$wmPid" ] && kill "$wmPid" 2> /dev/null && wait "$wmPid" 2> /dev/null
    [ -n "$xvfbPid" ] && kill "$xvfbPid" 2> /dev/null && wait "$xvfbPid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display number itself and reports it on a descriptor.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1600x1200x24}" -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfbPid=$!
exec 3>&-

for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfbPid" 2> /dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not report a display" >&2; exit 1; }

export DISPLAY=":$(head -n 1 "$work/display")"

# openbox keeps its own files under HOME; a throw-away one keeps the user's untouched.
HOME="$work" openbox --sm-disable > "$work/openbox.log" 2>&1 &
wmPid=$!

for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id' && break
    kill -0 "$wmPid" 2> /dev/null || { cat "$work/openbox.log" >&2; exit 1; }
    sleep 0.05
done

"$@"
