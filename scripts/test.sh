#!/usr/bin/env bash
# Sets everything up and runs every test: the formatting check, the plain build (tests that need a
# display run under Xvfb), then the same tests in an ASan+UBSan build, then the
# engine's tests in a TSan build, and last the Windows build with its display-less
# tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

echo "== formatting"
bash scripts/check-format.sh

jobs=$(nproc)

build() {  # build <dir> [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
}

run_tests() {  # run_tests <dir> [ctest label filter...]
  local dir=$1; shift
  # Tests without a display run in parallel; windowed tests one at a time on a
  # private X server, so that no two tests move the same pointer.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE gui "$@"
  local listed
  listed=$(ctest --test-dir "$dir" -N -L gui "$@")
  if [[ $listed =~ Test\ +\# ]]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" \
      ctest --test-dir "$dir" --output-on-failure -L gui "$@"
  fi
}

echo "== plain build"
build build/release
run_tests build/release
if [[ -x scripts/fuzz.sh ]]; then
  echo "== fuzzing (short run)"
  scripts/fuzz.sh
fi

echo "== ASan + UBSan"
build build/asan -DORVANE_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  run_tests build/asan

echo "== TSan (engine)"
build build/tsan -DORVANE_SANITIZE=thread
# TSan needs a memory layout without the kernel's full address randomisation.
no_aslr=()
setarch "$(uname -m)" -R true 2>/dev/null && no_aslr=(setarch "$(uname -m)" -R)
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "${no_aslr[@]}" ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L engine

echo "== Windows build under Wine"
windows_start=$SECONDS
bash scripts/build-windows.sh --no-setup
# The first start of a fresh Wine prefix takes half a minute: done once here,
# not inside a test's time limit. No display: these tests open no window.
env -u DISPLAY -u WAYLAND_DISPLAY bash scripts/wine-env.sh cmd /c exit
env -u DISPLAY -u WAYLAND_DISPLAY ctest --test-dir build/windows --output-on-failure -j "$jobs" -L windows
echo "Windows build and tests took $((SECONDS - windows_start)) s"
echo "== all tests passed"
