#!/usr/bin/env bash
# FileMd5Hex against md5sum on a 1 GiB file of random bytes, read from the page cache.
#
#   bash bench/md5.sh              # 5 alternating runs each; results into bench/README.md
#   bash bench/md5.sh --no-readme  # print only
#
# The goal: FileMd5Hex reaches at least 0.9 times md5sum's throughput in the same run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
runs=5
readme=1
[[ "${1:-}" == "--no-readme" ]] && readme=0

out="$root/build/bench-md5"
mkdir -p "$out"
# Built like the product (RelWithDebInfo: -O2 -g).
g++ -std=c++17 -O2 -g -DNDEBUG -I"$root/installer/core" -I"$root/hash" -I"$root/platform" \
  "$here/md5_bench.cpp" "$root/installer/core/SupportUtils.cpp" "$root/hash/Md5.cpp" \
  "$root/platform/Paths.cpp" "$root/platform/AtomicFile.cpp" "$root/platform/ShellLink.cpp" \
  "$root/platform/Drives.cpp" \
  -o "$out/md5_bench"

file="$out/random-1GiB.bin"
if [[ ! -f "$file" || $(stat -c %s "$file") != 1073741824 ]]; then
  head -c 1073741824 /dev/urandom > "$file"
fi
cat "$file" > /dev/null   # into the page cache

# Wall time and CPU time (user + system) of each process; the machine may be shared, and
# CPU time is what other load disturbs least.
timed() {  # timed <command...>: prints "wall cpu" after the command's own output
  /usr/bin/time -f '%e %U %S' -o "$out/time.txt" "$@" > "$out/stdout.txt"
  read -r wall user sys < "$out/time.txt"
  echo "$wall $(echo "$user + $sys" | bc -l)"
}
ours=(); oursCpu=()
theirs=(); theirsCpu=()
for ((i = 0; i < runs; i++)); do
  read -r w c < <(timed "$out/md5_bench" "$file")
  d1=$(cut -c1-32 "$out/stdout.txt")
  ours+=("$w"); oursCpu+=("$c")
  read -r w c < <(timed md5sum "$file")
  d2=$(cut -c1-32 "$out/stdout.txt")
  theirs+=("$w"); theirsCpu+=("$c")
  [[ "$d1" == "$d2" ]] || { echo "digests differ: $d1 $d2" >&2; exit 1; }
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mo=$(median "${ours[@]}"); mt=$(median "${theirs[@]}")
co=$(median "${oursCpu[@]}"); ct=$(median "${theirsCpu[@]}")
mibs() { echo "1024 / $1" | bc -l | xargs printf '%.0f'; }
ratio=$(echo "$mt / $mo" | bc -l | xargs printf '%.2f')
ratioCpu=$(echo "$ct / $co" | bc -l | xargs printf '%.2f')
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
md5v=$(md5sum --version | head -1)

report=$(cat <<REPORT
<!-- md5 begin -->
## FileMd5Hex against md5sum

Command: \`bash bench/md5.sh\` ($(date -u +%Y-%m-%d), $cpu, $(nproc) cores, file of 1 GiB of
random bytes in the page cache, $runs alternating runs each, median shown; $md5v).
FileMd5Hex reads through stdio in 1024-byte blocks into our own RFC 1321 digest, built with -O2;
the time includes starting the process, as md5sum's does.

| program | median wall time | throughput | median CPU time (user + sys) | throughput per CPU second |
|---|---|---|---|---|
| FileMd5Hex | $(printf '%.2f' "$mo") s | $(mibs "$mo") MiB/s | $(printf '%.2f' "$co") s | $(mibs "$co") MiB/s |
| md5sum | $(printf '%.2f' "$mt") s | $(mibs "$mt") MiB/s | $(printf '%.2f' "$ct") s | $(mibs "$ct") MiB/s |

FileMd5Hex reaches **$ratio×** md5sum's throughput in wall time and **$ratioCpu×** in CPU time
(goal: at least 0.9×).
Wall times, seconds: FileMd5Hex ${ours[*]}; md5sum ${theirs[*]}.
CPU times, seconds: FileMd5Hex ${oursCpu[*]}; md5sum ${theirsCpu[*]}.
<!-- md5 end -->
REPORT
)
echo "$report"
if [[ $readme == 1 ]]; then
  f="$here/README.md"
  [[ -f "$f" ]] || printf '# Benchmarks\n\n' > "$f"
  python3 - "$f" "$report" <<'PY'
import re, sys
path, section = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
pattern = re.compile(r"<!-- md5 begin -->.*?<!-- md5 end -->", re.S)
text = pattern.sub(lambda m: section, text) if pattern.search(text) else text.rstrip("\n") + "\n\n" + section + "\n"
open(path, "w", encoding="utf-8").write(text)
PY
  echo "written to $f"
fi
