#!/usr/bin/env python3
"""The speed limit holds within 5 % over 10-second windows, also right after it changes.

Builds bench/limit_fetch.cpp against a Release build of the engine, serves a file of
random bytes from nginx on loopback (bench.py's unthrottled location) and downloads it
once with a limit that changes mid-download, as the download window's control changes
it: 2 MiB/s, 8 MiB/s, 1 MiB/s, 4 MiB/s, 30 s each (three windows a phase, the first
beginning at the change). The rate of a window is what the engine's reports say
arrived, between the reports on either side of its ends.

  python3 bench/limit.py [--phase-seconds S] [--workdir DIR] [--write]

--write replaces the block between the limit markers of bench/README.md.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (nginx, random files, load average)

MiB = bench.MiB
PHASES = [2 * MiB, 8 * MiB, 1 * MiB, 4 * MiB]


def build(root):
    out = os.path.join(root, "build", "bench-limit")
    subprocess.run(["cmake", "-S", root, "-B", out, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["nice", "-n", "10", "cmake", "--build", out, "--target", "orvane_engine", "orvane_hash"],
                   check=True, stdout=subprocess.DEVNULL)
    driver = os.path.join(out, "limit_fetch")
    subprocess.run(["g++", "-std=c++17", "-O2", "-DNDEBUG", "-I" + os.path.join(root, "engine"),
                    os.path.join(root, "bench", "limit_fetch.cpp"),
                    os.path.join(out, "engine", "liborvane_engine.a"),
                    os.path.join(out, "hash", "liborvane_hash.a"),
                    "-lcurl", "-lcrypto", "-pthread", "-o", driver], check=True)
    return driver


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--phase-seconds", type=int, default=30)
    p.add_argument("--workdir", default="/tmp")
    p.add_argument("--write", action="store_true")
    args = p.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    driver = build(root)
    size = (sum(PHASES) * args.phase_seconds * 5 // 4 // MiB + 1) * MiB
    tmp = tempfile.mkdtemp(prefix="orvane-limit-", dir=args.workdir)
    nginx = bench.Nginx(tmp)
    try:
        os.chmod(tmp, 0o755)
        os.makedirs(os.path.join(tmp, "www"))
        os.chmod(os.path.join(tmp, "www"), 0o755)
        src = os.path.join(tmp, "www", "big.bin")
        bench.make_random_file(src, size)
        nginx.start()
        out = os.path.join(tmp, "out", "big.bin")
        os.makedirs(os.path.dirname(out))
        load_before = bench.loadavg()
        cmd = [driver, "-o", out, nginx.url("fast", "big.bin")] + \
            ["%d:%d" % (rate, args.phase_seconds) for rate in PHASES]
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        load_after = bench.loadavg()
    finally:
        nginx.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    if proc.returncode != 0:
        bench.die("limit_fetch failed (%d): %s" % (proc.returncode, proc.stderr.strip()))
    rows = [line.split() for line in proc.stdout.splitlines() if line.strip()]
    worst = max(abs(float(r[4].rstrip("%"))) for r in rows)
    lines = ["## The speed limit over 10-second windows", "",
             "Command: `python3 bench/limit.py` (%s, engine at commit %s, %d cores, load average %s at the "
             "start, %s at the end). One download from nginx on loopback (unthrottled), its limit changed "
             "mid-download with `SetDownloadSpeedLimit` every %d s; each window's rate is what the engine's "
             "reports say arrived. Goal: every window within 5 %% of its limit, the first one after each "
             "change included." % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                                   subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"],
                                                  stdout=subprocess.PIPE, text=True).stdout.strip(),
                                   os.cpu_count(), load_before, load_after, args.phase_seconds),
             "", "| phase | limit | window from (s after the change) | rate | off the limit |",
             "|---|---|---|---|---|"]
    for phase, limit, start, rate, off in rows:
        lines.append("| %s | %.0f MiB/s | %s | %.3f MiB/s | %s |" % (phase, int(limit) / MiB, start,
                                                                  float(rate) / MiB, off))
    lines += ["", "Largest deviation: **%.2f %%** (goal: at most 5 %%)." % worst]
    text = "\n".join(lines)
    print(text)
    if args.write:
        readme_path = os.path.join(root, "bench", "README.md")
        readme = open(readme_path).read()
        block = "<!-- limit begin -->\n" + text + "\n<!-- limit end -->"
        if "<!-- limit begin -->" in readme:
            head, rest = readme.split("<!-- limit begin -->", 1)
            readme = head + block + rest.split("<!-- limit end -->", 1)[1]
        else:
            readme = readme.rstrip("\n") + "\n\n" + block + "\n"
        open(readme_path, "w").write(readme)
    return 0 if worst <= 5 else 1


if __name__ == "__main__":
    sys.exit(main())
