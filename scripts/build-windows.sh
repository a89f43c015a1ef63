#!/usr/bin/env bash
# Builds the Windows programs (x64, Windows 10 and later, statically linked,
# no DLLs beside them) on Debian: installs the packages, builds the
# third-party libraries once into build/windows-deps, then cross-builds into
# build/windows. orvane-fetch.exe lands in build/windows/tools/.
#
#   bash scripts/build-windows.sh [--no-setup]
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} != --no-setup ]]; then
  bash scripts/setup.sh
fi
bash scripts/build-windows-deps.sh
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build/windows --parallel "$(nproc)"
echo "build-windows: $(pwd)/build/windows/tools/orvane-fetch.exe"
