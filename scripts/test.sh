#!/usr/bin/env bash
# Sets everything up and runs every test: the formatting check, the plain build (tests that need a
# display run under Xvfb), then the same tests in an ASan+UBSan build, then the
# tests whose code crosses threads (label "threads") in a TSan build, and last the
# Windows build with its tests under Wine: the display-less ones, the windowed
# ones, and the installer scenarios and the demo walk with the Windows installer
# (label "wine" of the plain build).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

echo "== formatting"
bash scripts/check-format.sh

jobs=$(nproc)

# Every ctest run leaves a JUnit record here; at the end (also after a failure)
# the skipped tests are listed with their reasons, and the Windows tests whose
# Wine process had to be ended after its verdict (scripts/wine-verdict.py).
results=$PWD/build/test-results
rm -rf "$results"
mkdir -p "$results"
export ORVANE_WINE_CUT_LOG=$results/wine-cut.log
windows_build=
report() {
  # A Windows build still running in the background ends with the run.
  [[ -n $windows_build ]] && kill -- "-$windows_build" 2>/dev/null
  python3 scripts/test-report.py "$results"
}
trap report EXIT

# The test builds carry line tables and function names (-g1): enough for every
# sanitizer report and backtrace, and a fifth less compile time than full
# debug information.
build() {  # [target=name] build <dir> [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs" ${target:+--target "$target"}
}

runner=()  # a command the tests run under (the TSan stage's setarch)
skip=never-a-label  # labels a stage leaves out, besides those each run leaves out

run_tests() {  # run_tests <dir> [ctest label filter...]
  # Tests without a display run in parallel; windowed tests one at a time on a
  # private X server, so that no two tests move the same pointer. Beside them
  # run, one at a time too, the windowed tests that start an X server of their
  # own (label "own-display"). Tests of the Windows installer (label "wine")
  # wait for the Windows stage.
  local dir=$1; shift
  local name=${dir##*/}
  "${runner[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE "gui|wine|$skip" \
    --output-junit "$results/$name.xml" "$@"
  local listed
  listed=$(ctest --test-dir "$dir" -N -L gui "$@")
  [[ $listed =~ Test\ +\# ]] || return 0
  local own_log=$results/$name-own-display.log status=0 own_status=0 own
  "${runner[@]}" ctest --test-dir "$dir" --output-on-failure -L own-display -LE "$skip" \
    --output-junit "$results/$name-own-display.xml" "$@" >"$own_log" 2>&1 &
  own=$!
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    "${runner[@]}" ctest --test-dir "$dir" --output-on-failure -L gui -LE "own-display|$skip" \
    --output-junit "$results/$name-gui.xml" "$@" || status=$?
  wait "$own" || own_status=$?
  echo "-- windowed tests with an X server of their own ($dir)"
  cat "$own_log"
  ((status == 0 && own_status == 0))
}

echo "== plain build"
build build/release
# The Windows build (its libraries from Debian's sources, then the programs)
# and its Wine prefix wait for no Linux test: they are made meanwhile, in a
# process group of their own at the lowest priority, so that the Linux stages
# keep the processor whenever they need it. A new session is a scheduler
# autogroup of its own, which shares the processor equally with ours whatever
# its processes' nice: the group itself is set to 19 too. The plain build came
# first: it made the demo key that both builds take.
windows_build_log=$results/windows-build.log
setsid bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null
  nice -n 19 bash scripts/build-windows.sh --no-setup &&
  env -u DISPLAY -u WAYLAND_DISPLAY nice -n 19 bash -c "source scripts/wine-env.sh"' \
  >"$windows_build_log" 2>&1 &
windows_build=$!
run_tests build/release
if [[ -x scripts/fuzz.sh ]]; then
  echo "== fuzzing (short run)"
  scripts/fuzz.sh
fi

echo "== ASan + UBSan"
build build/asan -DORVANE_SANITIZE=address
# The slow cases (whole files of over 4 GiB) ran in the plain build; their code
# paths are the same as the small files' that run here.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  skip=slow run_tests build/asan

echo "== TSan (tests that cross threads)"
# Only the programs its tests need.
target=threads-tests build build/tsan -DORVANE_SANITIZE=thread
# TSan needs a memory layout without the kernel's full address randomisation.
setarch "$(uname -m)" -R true 2>/dev/null && runner=(setarch "$(uname -m)" -R)
# Windowed cases run under Xvfb like the plain build's; the slow 5 GiB case is
# not labelled "threads".
# GIO's system proxy resolvers (libproxy, GNOME's) look each address up on
# GLib's thread pool, whose hand-overs (futex locks, atomic reference counts,
# slabs passed between threads in functions without exported names) TSan
# cannot see in a GLib built without it; its direct resolver answers on the
# asking thread. Our code around the lookup runs all the same, and the other
# stages and tests/platform/SystemProxyTest.cpp use the real resolvers.
GIO_USE_PROXY_RESOLVER=dummy \
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
  run_tests build/tsan -L threads
runner=()

echo "== Windows build under Wine"
windows_start=$SECONDS
if ! wait "$windows_build"; then
  windows_build=
  echo "the Windows build failed; its log ($windows_build_log):"
  tail -n 60 "$windows_build_log"
  exit 1
fi
windows_build=
tail -n 3 "$windows_build_log"
echo "The Windows build, made beside the Linux stages, needed $((SECONDS - windows_start)) s more"
# The first start of a fresh Wine prefix takes half a minute: done once here,
# not inside a test's time limit. One wine server stays up for all tests
# (each test starts its own Windows process), and goes when they are done.
# No display: these tests open no window.
display_less_start=$SECONDS
(
  unset DISPLAY WAYLAND_DISPLAY
  source scripts/wine-env.sh
  wineserver=$(dirname "$ORVANE_WINE")/wineserver
  "$wineserver" -p
  status=0
  # The tests run through scripts/wine-verdict.py, which keeps Wine's system
  # processes off CTest's pipes, ends a Windows process that outlives its
  # verdict and starts once more one that Wine did not start (the report
  # names each). A test that fails is not run again.
  ctest --test-dir build/windows --output-on-failure -j "$jobs" -L windows -LE gui \
    --output-junit "$results/windows.xml" || status=$?
  "$wineserver" -k || true
  exit $status
)
echo "Windows display-less tests took $((SECONDS - display_less_start)) s"
# Windowed Windows tests one at a time on a private X server, with a wine
# server of their own that knows that display (the display-less one is gone).
# Beside them run the installer scenarios and the whole demo walk with
# orvane-installer.exe: each starts its own Xvfb, Wine prefix and demo service.
windowed_start=$SECONDS
wine_log=$results/release-wine.log
ctest --test-dir build/release --output-on-failure -L wine \
  --output-junit "$results/release-wine.xml" >"$wine_log" 2>&1 &
wine_tests=$!
windowed_status=0
listed=$(ctest --test-dir build/windows -N -L gui)
if [[ $listed =~ Test\ +\# ]]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    source scripts/wine-env.sh
    wineserver=$(dirname "$ORVANE_WINE")/wineserver
    status=0
    ctest --test-dir build/windows --output-on-failure -L gui --output-junit "$1.xml" || status=$?
    "$wineserver" -k || true
    exit $status' windowed "$results/windows-gui" || windowed_status=$?
fi
wine_status=0
wait "$wine_tests" || wine_status=$?
echo "-- the Windows installer driven from outside (label wine)"
cat "$wine_log"
((windowed_status == 0 && wine_status == 0))
echo "Windows windowed tests, scenarios and walk took $((SECONDS - windowed_start)) s"
echo "Windows build and tests took $((SECONDS - windows_start)) s"
echo "== all tests passed"
