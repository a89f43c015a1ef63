#!/usr/bin/env bash
# Builds the Windows programs (x64, Windows 10 and later, statically linked,
# no DLLs beside them) on Debian: installs the packages, builds the
# third-party libraries once into build/windows-deps, then cross-builds into
# build/windows: the installer in build/windows/installer/, orvane-fetch.exe
# and the demo client's start program in build/windows/tools/.
#
#   bash scripts/build-windows.sh [--no-setup] [target...]
#
# Targets limit the build to those programs (e.g. orvane-installer
# orvane-demo-game for the demo); without any, everything is built.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} == --no-setup ]]; then
  shift
else
  bash scripts/setup.sh
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
bash scripts/build-windows-deps.sh
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build/windows --parallel "$(nproc)" "${targets[@]}"
for program in installer/orvane-installer.exe tools/orvane-fetch.exe; do
  if [[ -e build/windows/$program ]]; then
    echo "build-windows: $(pwd)/build/windows/$program"
  fi
done
