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

# The server picks a free display number itself and reports it on a descriptor once it listens.
# Servers started side by side by parallel tests race for a number (two can end up listening
# under one name, and a client meets the wrong one), so they start one at a time; a server that
# is gone, or never answers, is replaced by a fresh one.
start_server()
{
    : > "$work/display"
    exec 3> "$work/display"
    # -noreset: a server whose last client leaves resets, and reopens its socket as it does; the
    # probe below is such a client, and the window manager, connecting in that moment, was
    # refused now and then ("Failed to open the display").
    Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1600x1200x24}" -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 9>&- &
    xvfbPid=$!
    exec 3>&-

    # The number is whole once its line has ended.
    for _ in $(seq 1 200); do
        grep -q '^[0-9][0-9]*$' "$work/display" 2> /dev/null && [ "$(tail -c 1 "$work/display" | od -An -c | tr -d ' ')" = '\n' ] && break
        kill -0 "$xvfbPid" 2> /dev/null || return 1
        sleep 0.05
    done

    grep -q '^[0-9][0-9]*$' "$work/display" || return 1
    export DISPLAY=":$(head -n 1 "$work/display")"

    for _ in $(seq 1 200); do
        xprop -root > /dev/null 2>&1 && return 0
        kill -0 "$xvfbPid" 2> /dev/null || return 1
        sleep 0.05
    done
    return 1
}

exec 9> "${TMPDIR:-/tmp}/quillmoss-xvfb-start.lock"
flock 9
started=false
for _ in 1 2 3 4 5; do
    if start_server; then
        started=true
        break
    fi
    [ -n "$xvfbPid" ] && kill "$xvfbPid" 2> /dev/null && wait "$xvfbPid" 2> /dev/null
    xvfbPid=""
done
flock -u 9
exec 9>&-
$started || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

# openbox keeps its own files under HOME; a throw-away one keeps the user's untouched.
HOME="$work" openbox --sm-disable > "$work/openbox.log" 2>&1 &
wmPid=$!

for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id' && break
    kill -0 "$wmPid" 2> /dev/null || { cat "$work/openbox.log" "$work/xvfb.log" >&2; exit 1; }
    sleep 0.05
done

"$@"
