#!/usr/bin/env bash
# Regenerates the screenshots in docs/screenshots/ that README shows: builds,
# then walks through an installation against the demo package service on a
# private X server (see scripts/run-demo.sh), with the Linux installer
# (NN-*.png) and with the Windows installer under Wine (windows-NN-*.png).
#
#   bash scripts/make-screenshots.sh [--linux | --windows] [demo_walk options]
#
# Without --linux or --windows, both sets are made.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=1 windows=1
case ${1:-} in
  --linux) windows=; shift ;;
  --windows) linux=; shift ;;
esac
bash scripts/setup.sh
python=/usr/bin/python3
[[ -x $python ]] || python=python3

# 256 colours without dithering keep the pictures sharp at about a third of the
# size; a picture that comes out larger so (a smooth gradient) stays as it is.
shrink() {
  local shot
  for shot in "$@"; do
    convert "$shot" -strip -dither None -colors 256 "PNG8:$shot.tmp"
    if (( $(stat -c %s "$shot.tmp") < $(stat -c %s "$shot") )); then
      mv "$shot.tmp" "$shot"
    else
      rm "$shot.tmp"
    fi
  done
}

if [[ -n $linux ]]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/release --parallel "$(nproc)" --target orvane-installer
  "$python" tools/demo_walk.py --headless --installer build/release/installer/orvane-installer \
    --demo build/demo-screenshots --screenshots docs/screenshots "$@"
  shrink docs/screenshots/[0-9][0-9]-*.png
fi

if [[ -n $windows ]]; then
  bash scripts/build-windows.sh --no-setup orvane-installer orvane-demo-game
  shots=build/demo-screenshots-windows/screenshots
  "$python" tools/demo_walk.py --headless --windows --installer build/windows/installer/orvane-installer.exe \
    --demo build/demo-screenshots-windows --screenshots "$shots" "$@"
  rm -f docs/screenshots/windows-[0-9][0-9]-*.png
  for shot in "$shots"/[0-9][0-9]-*.png; do
    cp "$shot" "docs/screenshots/windows-$(basename "$shot")"
  done
  shrink docs/screenshots/windows-[0-9][0-9]-*.png
fi
