#!/usr/bin/env bash
# Regenerates the screenshots in docs/screenshots/ that README shows: builds,
# then walks through an installation against the demo package service on a
# private X server (see scripts/run-demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --parallel "$(nproc)" --target orvane-installer
python=/usr/bin/python3
[[ -x $python ]] || python=python3
"$python" tools/demo_walk.py --headless --installer build/release/installer/orvane-installer \
  --demo build/demo-screenshots --screenshots docs/screenshots "$@"
# 256 colours without dithering keep the pictures sharp at about a third of the
# size; a picture that comes out larger so (a smooth gradient) stays as it is.
for shot in docs/screenshots/[0-9][0-9]-*.png; do
  convert "$shot" -strip -dither None -colors 256 "PNG8:$shot.tmp"
  if (( $(stat -c %s "$shot.tmp") < $(stat -c %s "$shot") )); then
    mv "$shot.tmp" "$shot"
  else
    rm "$shot.tmp"
  fi
done
