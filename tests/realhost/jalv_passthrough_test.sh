#!/usr/bin/env bash
# jalv runs the LV2 build on a JACK dummy server; a quiet signal must come out of it
# bit for bit. Usage: jalv_passthrough_test.sh <LV2 folder> <plug-in URI> <probe binary>
set -euo pipefail
lv2Folder=$(realpath "$1") uri=$2 probe=$3

work=$(mktemp -d)
# A server name of our own, so tests running in parallel never share a server.
export JACK_DEFAULT_SERVER="quillmoss-test-$$"
export HOME=$work LV2_PATH=$lv2Folder
# No screen: with DISPLAY unset JUCE would open the X server at :0, which on a shared
# machine may be someone else's and vanish mid-test, taking jalv with it.
export DISPLAY=:headless
# Nor does the plug-in ask the maker's web service for a newer version.
export QUILLMOSS_UPDATE_URL=
jackdPid= jalvPid=

cleanup() {
  status=$?
  exec 3>&- 2>/dev/null || true
  [ -n "$jalvPid" ] && kill "$jalvPid" 2>/dev/null && wait "$jalvPid" 2>/dev/null
  [ -n "$jackdPid" ] && kill "$jackdPid" 2>/dev/null && wait "$jackdPid" 2>/dev/null
  if [ $status -ne 0 ]; then
    for log in "$work"/*.log; do echo "--- $log"; cat "$log"; done
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

# Synchronous mode: a cycle ends only when every client has finished, so a busy machine
# delays the audio instead of handing a client the previous cycle's buffers.
jackd --no-realtime --sync --timeout 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 > "$work/jackd.log" 2>&1 &
jackdPid=$!
jack_wait --server "$JACK_DEFAULT_SERVER" --wait --timeout 20 > /dev/null

# jalv quits when its standard input closes: a FIFO held open by this script keeps it running.
mkfifo "$work/jalv-input"
jalv -x -n quillmoss-fx "$uri" < "$work/jalv-input" > "$work/jalv.log" 2>&1 &
jalvPid=$!
exec 3> "$work/jalv-input"

"$probe" quillmoss-fx:audio_in_1 quillmoss-fx:audio_in_2 quillmoss-fx:audio_out_1 quillmoss-fx:audio_out_2 2
