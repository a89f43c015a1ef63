#!/usr/bin/env bash
# Packing a game folder: orvane-publish pack against zip -r at the same
# deflate level. Wall time, CPU time, peak memory and archive size of each,
# on a generated folder (mixed: many small files, a few large ones, part of
# the bytes incompressible), median of the runs.
#
#   bash bench/publish.sh [--size MIB] [--runs N] [--level L] [--write]
#
# --size   folder size in MiB (default 2048)
# --runs   runs of each program, alternating (default 3)
# --write  replace the block between the publish markers of bench/README.md
# The folder and the archives go to build/bench-publish/ (about 3.5 times
# --size on disk while it runs). Not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
size=2048 runs=3 level=6 write=
while [[ $# -gt 0 ]]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --level) level=$2; shift 2 ;;
    --write) write=1; shift ;;
    *) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 10 cmake --build build/release --target orvane-publish >/dev/null
publish=$PWD/build/release/tools/orvane-publish
work=$PWD/build/bench-publish
mkdir -p "$work"
game=$work/game-$size
if [[ ! -f $game.done ]]; then
  rm -rf "$game"
  python3 - "$game" "$size" <<'PY'
import os, random, sys
root, size = sys.argv[1], int(sys.argv[2]) << 20
rnd = random.Random(7)
os.makedirs(root)
open(os.path.join(root, "StartOrvane.exe"), "wb").write(b"#!/bin/sh\n")
words = [b"orvane", b"map", b"npc", b"quest", b"0.25", b"1024", b"item", b"skill", b"\n"]
pool = b" ".join(rnd.choice(words) for _ in range(400000))
def text(n):
    out = bytearray()
    while len(out) < n:
        at = rnd.randrange(len(pool) - 65536)
        out += pool[at:at + min(65536, n - len(out))]
    return bytes(out)
def mixed(n):
    out = bytearray()
    while len(out) < n:
        out += rnd.randbytes(32 << 10) + text(32 << 10)
    return bytes(out[:n])
budget = {"small": size * 40 // 100, "noise": size * 30 // 100, "mixed": size * 30 // 100}
# Many small files (configuration, scripts, small textures): 4 to 128 KiB.
i = 0
left = budget["small"]
while left > 0:
    n = min(left, rnd.randint(4 << 10, 128 << 10))
    d = os.path.join(root, "data", "d%03d" % (i // 200))
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "f%05d.%s" % (i, rnd.choice(["txt", "lua", "dds"]))), "wb").write(
        mixed(n) if i % 3 == 0 else text(n))
    left -= n
    i += 1
# A few large ones: already compressed media, and packed game data.
os.makedirs(os.path.join(root, "media"))
os.makedirs(os.path.join(root, "pak"))
for k in range(4):
    with open(os.path.join(root, "media", "movie%d.bin" % k), "wb") as f:
        left = budget["noise"] // 4
        while left > 0:
            n = min(left, 8 << 20)
            f.write(rnd.randbytes(n))
            left -= n
for k in range(3):
    with open(os.path.join(root, "pak", "world%d.pak" % k), "wb") as f:
        left = budget["mixed"] // 3
        block = mixed(8 << 20)
        while left > 0:
            n = min(left, 8 << 20)
            f.write(block[:n])
            left -= n
print("files:", i + 8)
PY
  touch "$game.done"
fi
files=$(find "$game" -type f | wc -l)
"$publish" keygen -o "$work/bench" --unencrypted >/dev/null 2>&1 || true
# The folder in the page cache for both.
cat $(find "$game" -type f) >/dev/null

measure() {  # label, command...: prints "wall cpu maxrss_kib size"
  local label=$1 out=$2; shift 2
  rm -rf "$out"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
    cat "$work/err.txt" >&2; exit 1; }
  read -r wall user sys rss < "$work/time.txt"
  local bytes
  bytes=$(stat -c %s "$(ls "$out"/*.zip 2>/dev/null || echo "$out")")
  echo "$label $wall $(awk "BEGIN{print $user + $sys}") $rss $bytes"
}
results=$work/results.txt
: > "$results"
for run in $(seq "$runs"); do
  measure zip "$work/zip.zip" sh -c "cd '$game' && exec zip -r -q -$level '$work/zip.zip' ." >> "$results"
  measure publish "$work/out" "$publish" pack "$game" --name Bench --version 1 --variant bench \
    --mirror http://127.0.0.1/ --key "$work/bench.key" -o "$work/out" --level "$level" >> "$results"
done
rm -rf "$work/out" "$work/zip.zip"
python3 - "$results" "$size" "$files" "$level" "$runs" "${write:-}" <<'PY'
import statistics, sys, datetime, re
path, size, files, level, runs, write = sys.argv[1:7]
rows = {}
for line in open(path):
    label, wall, cpu, rss, nbytes = line.split()
    rows.setdefault(label, []).append((float(wall), float(cpu), int(rss), int(nbytes)))
med = {k: [statistics.median(x[i] for x in v) for i in range(4)] for k, v in rows.items()}
cpu_model = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
out = []
out.append("## orvane-publish pack against zip -r")
out.append("")
out.append("Command: `bash bench/publish.sh --size %s --runs %s --level %s` (%s, %s, %s cores; a generated "
           "folder of %s MiB in %s files: 40%% small files of 4-128 KiB, 30%% incompressible large files, "
           "30%% large half-compressible files; in the page cache; median of %s runs; zip %s). "
           "orvane-publish's time includes hashing the archive (SHA-256, pieces, MD5), the manifest, "
           "the signature and fsync."
           % (size, runs, level, datetime.date.today(), cpu_model, len(open("/proc/cpuinfo").read().split("processor")) - 1,
              size, files, runs, "3.0"))
out.append("")
out.append("| program | wall time | CPU time (user + sys) | peak memory | archive |")
out.append("|---|---|---|---|---|")
for k in ("zip", "publish"):
    w, c, r, b = med[k]
    out.append("| %s | %.1f s | %.1f s | %.1f MiB | %.1f MiB |" % (
        "zip -r -%s" % level if k == "zip" else "orvane-publish pack --level %s" % level, w, c, r / 1024, b / 2**20))
out.append("")
out.append("orvane-publish takes **%.2f×** zip's wall time (goal: at most 1.0×) with a peak of %.1f MiB "
           "(goal: under 64 MiB)." % (med["publish"][0] / med["zip"][0], med["publish"][2] / 1024))
out.append("All runs (wall s, CPU s, peak KiB): " + "; ".join(
    "%s %s" % (k, ", ".join("%.1f/%.1f/%d" % x[:3] for x in v)) for k, v in rows.items()))
text = "\n".join(out)
print(text)
if write:
    readme = open("bench/README.md").read()
    block = "<!-- publish begin -->\n" + text + "\n<!-- publish end -->"
    if "<!-- publish begin -->" in readme:
        readme = re.sub(r"<!-- publish begin -->.*<!-- publish end -->", lambda m: block, readme, flags=re.S)
    else:
        readme = readme.rstrip("\n") + "\n\n" + block + "\n"
    open("bench/README.md", "w").write(readme)
PY
