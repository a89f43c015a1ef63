#!/usr/bin/env bash
# Sets everything up, builds, starts the demo package service on loopback and
# runs the installer against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --parallel "$(nproc)"

if [[ ! -x build/release/installer/orvane-installer ]]; then
  echo "The installer program is not built yet: only the download engine's common layer exists so far."
  exit 0
fi
if [[ ! -x tools/demo-service.sh ]]; then
  echo "The demo package service does not exist yet; start the installer by hand:"
  echo "  build/release/installer/orvane-installer"
  exit 0
fi
exec tools/demo-service.sh --run-installer
