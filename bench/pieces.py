#!/usr/bin/env python3
"""Case (a) with and without piece checks: the engine's CPU time per GiB.

Builds bench/piece_fetch.cpp (the engine with its defaults, as orvane-fetch runs
it) against a Release build of the engine in build/bench-pieces, serves a file
of random bytes from nginx on loopback (bench.py's configuration, location
/fast/: unthrottled, one mirror), and downloads it alternately without piece
hashes and with them (SHA-256 of each piece, computed here beforehand with
Python's hashlib and handed over in a file, so the hashing of the source is no
part of the measured process). Every run is wrapped in GNU time (wall, user +
sys CPU) and its file compared with the served one (cmp).

    python3 bench/pieces.py                      # 2 GiB, 4 MiB pieces, 5 runs each
    python3 bench/pieces.py --size-mib 256 --runs 1

The goal: CPU per GiB with piece checks at most 1.1 x the same download without.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (nginx, random files, load average)

MiB = bench.MiB
GiB = bench.GiB


def build(root):
    out = os.path.join(root, "build", "bench-pieces")
    subprocess.run(["cmake", "-S", root, "-B", out, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["nice", "-n", "10", "cmake", "--build", out, "--target", "orvane_engine", "orvane_hash"],
                   check=True, stdout=subprocess.DEVNULL)
    driver = os.path.join(out, "piece_fetch")
    subprocess.run(["g++", "-std=c++17", "-O2", "-DNDEBUG", "-I" + os.path.join(root, "engine"),
                    os.path.join(root, "bench", "piece_fetch.cpp"),
                    os.path.join(out, "engine", "liborvane_engine.a"),
                    os.path.join(out, "hash", "liborvane_hash.a"),
                    "-lcurl", "-lcrypto", "-pthread", "-o", driver], check=True)
    return driver


def write_hashes(path, piece, out):
    size = os.path.getsize(path)
    with open(path, "rb") as f, open(out, "w") as h:
        h.write("%d %d\n" % (piece, size))
        while True:
            block = f.read(piece)
            if not block:
                break
            h.write(hashlib.sha256(block).hexdigest() + "\n")


def timed(cmd, work):
    timefile = os.path.join(work, "time.txt")
    proc = subprocess.run(["/usr/bin/time", "-f", "%e %U %S", "-o", timefile] + cmd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    with open(timefile) as f:
        wall, user, system = (float(x) for x in f.read().split()[-3:])
    return proc.returncode, wall, user + system, proc.stderr.strip()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--size-mib", type=int, default=2048)
    p.add_argument("--piece-kib", type=int, default=4096)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--workdir", default="/tmp")
    args = p.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    driver = build(root)
    size = args.size_mib * MiB
    tmp = tempfile.mkdtemp(prefix="orvane-pieces-", dir=args.workdir)
    nginx = bench.Nginx(tmp)
    try:
        # nginx's workers (another user when run as root) read the file.
        os.chmod(tmp, 0o755)
        os.makedirs(os.path.join(tmp, "www"))
        os.chmod(os.path.join(tmp, "www"), 0o755)
        src = os.path.join(tmp, "www", "big.bin")
        bench.make_random_file(src, size)
        hashes = os.path.join(tmp, "hashes.txt")
        write_hashes(src, args.piece_kib * 1024, hashes)
        nginx.start()
        url = nginx.url("fast", "big.bin")
        out = os.path.join(tmp, "out", "big.bin")
        os.makedirs(os.path.dirname(out))
        load_before = bench.loadavg()
        figures = {"plain": [], "pieces": []}
        for _ in range(args.runs):
            for kind in ("plain", "pieces"):
                if os.path.exists(out):
                    os.remove(out)
                cmd = [driver] + (["--pieces", hashes] if kind == "pieces" else []) + ["-o", out, url]
                code, wall, cpu, err = timed(cmd, tmp)
                same = code == 0 and subprocess.run(["cmp", "-s", src, out]).returncode == 0
                print("%-6s exit %d %s wall %.2f s CPU %.2f s %s" % (kind, code, "exact" if same else "WRONG",
                                                                   wall, cpu, err), flush=True)
                if same:
                    figures[kind].append((wall, cpu))
        load_after = bench.loadavg()
    finally:
        nginx.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    print()
    print("File of %d MiB, pieces of %d KiB; %d run(s) each, alternating; load average %s at the start, "
          "%s at the end." % (args.size_mib, args.piece_kib, args.runs, load_before, load_after))
    print()
    print("| download | ok | median wall s | median CPU s (user+sys) | CPU s per GiB |")
    print("|---|---|---|---|---|")
    medians = {}
    for kind in ("plain", "pieces"):
        runs = figures[kind]
        if not runs:
            print("| %s | 0/%d | – | – | – |" % (kind, args.runs))
            continue
        wall = statistics.median(w for w, _ in runs)
        cpu = statistics.median(c for _, c in runs)
        medians[kind] = cpu / (size / GiB)
        print("| %s | %d/%d | %.2f | %.2f | %.2f |" % (
            "without piece checks" if kind == "plain" else "with piece checks", len(runs), args.runs, wall, cpu,
            medians[kind]))
    print()
    for kind in ("plain", "pieces"):
        print("CPU s, %s: %s" % (kind, " ".join("%.2f" % c for _, c in figures[kind])))
    if len(medians) == 2:
        r = medians["pieces"] / medians["plain"]
        print()
        print("With piece checks: %.2f x the CPU per GiB without (goal: at most 1.1 x): %s" %
              (r, "met" if r <= 1.1 else "NOT met"))
        return 0 if r <= 1.1 else 1
    return 1


if __name__ == "__main__":
    sys.exit(main())
