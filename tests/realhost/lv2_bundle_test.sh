#!/usr/bin/env bash
# lilv's own tools find the LV2 bundle and describe it as a stereo effect.
# Usage: lv2_bundle_test.sh <LV2 folder> <plug-in URI>
set -euo pipefail
export LV2_PATH=$(realpath "$1")
uri=$2

lv2ls | grep -qxF "$uri" || { echo "lv2ls does not list $uri:"; lv2ls; exit 1; }

info=$(lv2info "$uri")
expect() { grep -qE "$1" <<< "$info" || { echo "lv2info lacks: $1"; echo "$info"; exit 1; }; }
expect '^\s*Name:\s+Quillmoss$'
expect '^\s*Class:\s+Plugin$'
for symbol in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
  expect "^\s*Symbol:\s+$symbol$"
done
[ "$(grep -c 'lv2core#AudioPort$' <<< "$info")" -eq 4 ] || { echo "expected 4 audio ports"; echo "$info"; exit 1; }
echo "lilv sees $uri"
