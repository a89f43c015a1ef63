#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, clang with ASan + UBSan) in
# build/fuzz and runs each on its committed seed corpus, several at a time.
# A finding (crash, failed check, leak, time-out) fails the script; its input
# is kept as build/fuzz/findings/<target>-crash-... .
#
#   scripts/fuzz.sh                        # every target, FUZZ_SECONDS (5) each
#   FUZZ_SECONDS=600 scripts/fuzz.sh manifest minisign   # some targets, longer
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-5}
out=build/fuzz
cc=$(command -v clang-14 || command -v clang)
cxx=$(command -v clang++-14 || command -v clang++)

cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" \
  -DORVANE_SANITIZE=fuzzer >/dev/null
cmake --build "$out" --parallel "$(nproc)" --target fuzz-targets

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in tests/fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

mkdir -p "$out/findings" "$out/logs"
run_one() {  # run_one <target>: the target's log ends in its verdict
  local name=$1 work=$out/corpus/$1
  mkdir -p "$work"
  # New inputs go to build/fuzz/corpus/<name>; the committed seeds are only read.
  if "$out/tests/fuzz/${name}_fuzz" "$work" "tests/fuzz/corpus/$name" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=300000 \
      -artifact_prefix="$out/findings/$name-" -print_final_stats=1 >"$out/logs/$name.log" 2>&1; then
    echo "fuzz: $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$name.log" | grep -o '[0-9]*$') runs, nothing found"
  else
    echo "fuzz: $name: FOUND a fault ($out/logs/$name.log):"
    grep -v '^#' "$out/logs/$name.log" | tail -n 40
    return 1
  fi
}
export -f run_one
export out seconds
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one {}'
