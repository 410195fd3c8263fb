#!/usr/bin/env bash
# scripts/install into a temporary HOME: each bundle at most 10 MB, no debug information in what
# it installed, the build's own copies still with theirs, and lilv still finds the LV2.
# Usage: install_test.sh <scripts/install> <build folder> <plug-in URI>
set -euo pipefail
install=$1 build=$2 uri=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

HOME=$work NO_BUILD=1 BUILD_DIR=$build "$install"

limit=$((10 * 1024 * 1024))
for bundle in "$work/.lv2/Quillmoss.lv2" "$work/.vst3/Quillmoss.vst3"; do
  size=$(du -sb "$bundle" | cut -f1)
  echo "$(basename "$bundle"): $size bytes"
  [ "$size" -le "$limit" ] || { echo "$bundle is larger than 10 MB"; exit 1; }
  objects=$(find "$bundle" -name '*.so')
  [ -n "$objects" ] || { echo "no shared object in $bundle"; exit 1; }
  for object in $objects; do
    if readelf -S --wide "$object" | grep -q '\.debug_'; then
      echo "$object still carries debug information"; exit 1
    fi
  done
done

built=$(find "$build/Quillmoss_artefacts" -path '*LV2/Quillmoss.lv2/*.so' | head -1)
readelf -S --wide "$built" | grep -q '\.debug_info' || { echo "the build's $built has no debug information"; exit 1; }

LV2_PATH="$work/.lv2" lv2ls | grep -qxF "$uri" || { echo "lilv does not find the installed LV2"; exit 1; }
echo "installed bundles are release-sized and found"
