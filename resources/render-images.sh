#!/usr/bin/env bash
# Renders the editor's images from their SVG sources (needs librsvg2-bin and fonts-dejavu-core).
# The PNGs are committed, so the build itself never runs this; run it after changing an SVG.
set -euo pipefail
cd "$(dirname "$0")"

render() # source.svg output.png width height
{
    rsvg-convert --width "$3" --height "$4" "$1" --output "$2"
}

render logo.svg            logoSmall.png        289  70
render logo.svg            logoLarge.png        3603 873
render backgroundLarge.svg backgroundLarge.png  2048 1332
render previousIcon.svg    previousIcon.png     256  256
render nextIcon.svg        nextIcon.png         256  256
render closeThinIcon.svg   closeThinIcon.png    128  128
render clearIcon.svg       clearIcon.png        256  256
render settingsIcon.svg    settingsIcon.png     256  256
render pauseIcon.svg       pauseIcon.png        256  256
render playIcon.svg        playIcon.png         256  256
render recordIcon.svg      recordIcon.png       512  512
render reverseIcon.svg     reverseIcon.png      256  256
render stopIcon.svg        stopIcon.png         36   36
render openFileIcon.svg    openFileIcon.png     512  512
