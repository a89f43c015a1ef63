#!/usr/bin/env bash
# Builds the package-information parser's libFuzzer target with clang (ASan + UBSan) in
# build/fuzz and runs it briefly on the committed seed corpus of replies.
#
#   scripts/fuzz.sh            # about 30 seconds
#   FUZZ_SECONDS=600 scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
out=build/fuzz
mkdir -p "$out/corpus"
cxx=$(command -v clang++-14 || command -v clang++)

# Sources of the parser and what it links against.
sources=(
  tests/fuzz/ParsePackageInfoFuzz.cpp
  installer/PackageInfo.cpp
  installer/DeploymentSettings.cpp
  platform/Gbk.cpp
  platform/GbkPairsPosix.cpp
  platform/HttpGetPosix.cpp
  platform/SystemProxy.cpp
  platform/SystemProxyGio.cpp
)
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Iinstaller -Iplatform $(pkg-config --cflags gio-2.0)
       '-DORVANE_PACKAGE_INFO_HOST="127.0.0.1:1"' '-DORVANE_HOME_PAGE_URL="http://127.0.0.1:1/"'
       '-DORVANE_PUBLISHER_KEY=""' '-DORVANE_REQUIRE_SIGNED_PACKAGES=true')

binary="$out/parse_package_info_fuzz"
stale=0
[[ -x "$binary" ]] || stale=1
for f in "${sources[@]}" installer/PackageInfo.h platform/Gbk.h platform/GbkPairs.h platform/HttpGet.h \
         platform/SystemProxy.h installer/DeploymentSettings.h "$0"; do
  [[ "$f" -nt "$binary" ]] && stale=1
done
if [[ $stale == 1 ]]; then
  echo "fuzz: building $binary"
  "$cxx" "${flags[@]}" "${sources[@]}" -lcurl $(pkg-config --libs gio-2.0) -o "$binary"
fi

echo "fuzz: running for ${seconds}s"
"$binary" "$out/corpus" tests/fuzz/corpus \
  -max_total_time="$seconds" -max_len=300000 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 2>&1 | tail -n 25
# A crash makes the fuzzer exit non-zero; with pipefail the script fails too.
