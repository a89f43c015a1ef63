#!/usr/bin/env python3
"""Repair and update of an installed game: bytes fetched and time.

Generates a game folder (default 2 GiB in a few thousand files, one of them a
100 MiB data file), packs it twice with orvane-publish (version 1, and
version 2 where 5 % of the files changed, a few were added and a few removed),
serves the packages with nginx on loopback (the publisher's server block, an
access log of the bytes each request sent) and installs version 1 with the
quiet installer (the tests' driver, which takes the service's address and key
from the environment). Then, in this order:

  (3) the intact installation checked again: its time against sha256sum over
      the same files on both cores (two processes, the files split by size);
  (1) one byte of the 100 MiB file changed: the repair's bytes fetched against
      that entry's compressed size, and its time against the intact check's
      plus 1.2 x the time the engine needs to fetch that entry alone
      (orvane-fetch --range, the same mirror);
  (2) the service offers version 2: the update's bytes fetched against the
      compressed sizes of the entries that changed or are new.

    python3 bench/repair.py                    # 2 GiB
    python3 bench/repair.py --size-mib 256     # a quicker look

Works in --workdir (default /var/tmp: a fixed disk, as the installer asks for;
about 4 times the size of free space). Not part of scripts/test.sh.
"""
import argparse
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import datetime
import zlib

MiB = 1 << 20
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
PUBLISH = os.path.join(BUILD, "tools", "orvane-publish")
FETCH = os.path.join(BUILD, "tools", "orvane-fetch")
DRIVER = os.path.join(BUILD, "tests", "installer", "orvane-quiet-driver")
KEY = os.path.join(ROOT, "build", "demo-key", "publisher")
BIG = "pak/world-big.pak"


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["nice", "-n", "10", "cmake", "--build", BUILD, "--target", "orvane-publish", "orvane-fetch",
                    "orvane-quiet-driver"], check=True, stdout=subprocess.DEVNULL)


def generate(root, size, rnd):
    """A game folder: many small files, a few large ones, one of 100 MiB."""
    os.makedirs(os.path.join(root, "bin"))
    with open(os.path.join(root, "bin", "StartOrvane.exe"), "wb") as f:
        f.write(b"#!/bin/sh\n")
    words = [b"orvane", b"map", b"npc", b"quest", b"0.25", b"1024", b"item", b"skill", b"\n"]
    pool = b" ".join(rnd.choice(words) for _ in range(200000))

    def mixed(n):
        out = bytearray()
        while len(out) < n:
            at = rnd.randrange(len(pool) - 32768)
            out += rnd.randbytes(16 << 10) + pool[at:at + (16 << 10)]
        return bytes(out[:n])

    big = min(100 * MiB, size // 4)
    left = size - big
    os.makedirs(os.path.join(root, "pak"))
    with open(os.path.join(root, BIG), "wb") as f:
        block = mixed(8 * MiB)
        for at in range(0, big, 8 * MiB):
            f.write(block[:min(8 * MiB, big - at)])
    # Large files: a third of what is left, in 64 MiB files.
    large = left // 3
    k = 0
    while large > 0:
        n = min(large, 64 * MiB)
        with open(os.path.join(root, "pak", "world%02d.pak" % k), "wb") as f:
            for at in range(0, n, 8 * MiB):
                f.write(rnd.randbytes(min(8 * MiB, n - at)))
        large -= n
        left -= n
        k += 1
    # Small files of 16 to 1024 KiB, 200 to a folder.
    i = 0
    while left > 0:
        n = min(left, rnd.randint(16 << 10, 1024 << 10))
        d = os.path.join(root, "data", "d%03d" % (i // 200))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%05d.dat" % i), "wb") as f:
            f.write(mixed(n))
        left -= n
        i += 1


def files_of(root):
    out = []
    for base, _, names in os.walk(root):
        for name in names:
            out.append(os.path.relpath(os.path.join(base, name), root))
    return sorted(out)


def make_version2(v1, v2, rnd, share=0.05):
    """Copies v1 and changes about `share` of its files' bytes; adds and removes a few files."""
    shutil.copytree(v1, v2)
    files = [f for f in files_of(v2) if f != "bin/StartOrvane.exe" and f != BIG]
    total = sum(os.path.getsize(os.path.join(v2, f)) for f in files)
    rnd.shuffle(files)
    changed = 0
    for f in files:
        if changed >= total * share:
            break
        path = os.path.join(v2, f)
        n = os.path.getsize(path)
        with open(path, "r+b") as h:
            h.seek(n // 2)
            h.write(rnd.randbytes(min(4096, n - n // 2)))
        changed += n
    for f in files[-5:]:
        os.remove(os.path.join(v2, f))
    os.makedirs(os.path.join(v2, "data", "new"), exist_ok=True)
    for k in range(5):
        with open(os.path.join(v2, "data", "new", "added%d.dat" % k), "wb") as h:
            h.write(rnd.randbytes(256 << 10))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def pack(folder, version, out, port):
    subprocess.run([PUBLISH, "pack", folder, "--name", "Orvane%s完整版" % version, "--version", version,
                    "--variant", "完整版", "--level", "6", "--mirror", "http://127.0.0.1:%d/packages/" % port,
                    "--key", KEY + ".key", "-o", out, "--listen", "127.0.0.1:%d" % port,
                    "--url-prefix", "/packages/"], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


class Nginx:
    def __init__(self, work, www, port, rate=None):
        self.run = os.path.join(work, "nginx")
        self.log = os.path.join(self.run, "access.log")
        os.makedirs(os.path.join(self.run, "tmp"))
        conf = os.path.join(self.run, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""daemon off;
master_process off;
worker_processes 1;
pid %(run)s/nginx.pid;
error_log %(run)s/error.log warn;
events { worker_connections 256; }
http {
  log_format bytes '$uri $status $body_bytes_sent';
  access_log %(run)s/access.log bytes;
  client_body_temp_path %(run)s/tmp/body;
  proxy_temp_path %(run)s/tmp/proxy;
  fastcgi_temp_path %(run)s/tmp/fastcgi;
  uwsgi_temp_path %(run)s/tmp/uwsgi;
  scgi_temp_path %(run)s/tmp/scgi;
  default_type application/octet-stream;
  %(limit)s
  include %(www)s/nginx-server.conf;
}
""" % {"run": self.run, "www": www, "limit": "limit_rate %s;" % rate if rate else ""})
        self.proc = subprocess.Popen(["nginx", "-p", self.run + "/", "-c", conf, "-e", self.run + "/error.log"])
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                return
            except OSError:
                time.sleep(0.1)
        raise SystemExit("bench: nginx did not start")

    def archive_bytes(self):
        """Body bytes sent for .zip requests since the last call."""
        total = 0
        if os.path.exists(self.log):
            with open(self.log, encoding="utf-8", errors="replace") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 3 and parts[0].endswith(".zip"):
                        total += int(parts[2])
            os.truncate(self.log, 0)
        return total

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def quiet_install(folder, port, log):
    # What earlier steps wrote goes to disk first: writeback must not slow
    # the measured run.
    os.sync()
    env = dict(os.environ, ORVANE_TEST_PACKAGE_HOST="127.0.0.1:%d" % port, ORVANE_TEST_REQUIRE_SIGNED="1",
               ORVANE_TEST_PUBLISHER_KEY=open(KEY + ".pub").read().splitlines()[1])
    start = time.monotonic()
    proc = subprocess.run([DRIVER, "--silent", "--dir", folder, "--no-start", "--log", log], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if proc.returncode != 0:
        raise SystemExit("bench: the quiet install ended with %d: %s" % (proc.returncode, proc.stderr.strip()))
    return wall


def stamps(log):
    """(seconds, message) of each line of a support log."""
    out = []
    for line in open(log, encoding="utf-8", errors="replace"):
        m = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \S+: (.*)", line)
        if m:
            t = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
            out.append((t, m.group(2)))
    return out


def manifest_entries(meta4):
    """path -> (sha-256, compressed-size) of a manifest."""
    out = {}
    for m in re.finditer(r"<orvane:entry ([^>]*)/>", open(meta4, encoding="utf-8").read()):
        attrs = dict(re.findall(r'([\w-]+)="([^"]*)"', m.group(1)))
        out[attrs["path"]] = (attrs["sha-256"], int(attrs["compressed-size"]), int(attrs["offset"]))
    return out


def inflate_seconds(archive, offset, compressed, out):
    """Time zlib takes to inflate one entry from the archive into a file, as
    extraction does (256 KiB at a time)."""
    with open(archive, "rb") as f:
        f.seek(offset)
        header = f.read(30)
        f.seek(offset + 30 + int.from_bytes(header[26:28], "little") + int.from_bytes(header[28:30], "little"))
        data = f.read(compressed)
    os.sync()
    start = time.monotonic()
    inflater = zlib.decompressobj(-zlib.MAX_WBITS)
    with open(out, "wb") as f:
        for at in range(0, len(data), 256 << 10):
            f.write(inflater.decompress(data[at:at + (256 << 10)]))
        f.write(inflater.flush())
    return time.monotonic() - start


def sha256sum_both_cores(folder):
    files = sorted(files_of(folder), key=lambda f: -os.path.getsize(os.path.join(folder, f)))
    halves = ([], [])
    sizes = [0, 0]
    for f in files:
        k = 0 if sizes[0] <= sizes[1] else 1
        halves[k].append(f)
        sizes[k] += os.path.getsize(os.path.join(folder, f))
    start = time.monotonic()
    procs = [subprocess.Popen(["sha256sum", "--"] + h, cwd=folder, stdout=subprocess.DEVNULL) for h in halves]
    for p in procs:
        p.wait()
    return time.monotonic() - start


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--size-mib", type=int, default=2048)
    p.add_argument("--workdir", default="/var/tmp")
    p.add_argument("--rate", help="nginx's limit_rate for each connection (e.g. 4m): a mirror slower than loopback")
    p.add_argument("--keep", action="store_true", help="leave the work folder (its path is printed)")
    args = p.parse_args()
    build()
    rnd = random.Random(11)
    work = tempfile.mkdtemp(prefix="orvane-repair-", dir=args.workdir)
    os.chmod(work, 0o755)
    nginx = None
    try:
        port = free_port()
        v1, v2 = os.path.join(work, "game1"), os.path.join(work, "game2")
        print("bench: generating %d MiB" % args.size_mib, flush=True)
        generate(v1, args.size_mib * MiB, rnd)
        make_version2(v1, v2, rnd)
        www1, www2 = os.path.join(work, "www1"), os.path.join(work, "www2")
        print("bench: packing both versions", flush=True)
        pack(v1, "1.0.0", www1, port)
        pack(v2, "1.1.0", www2, port)
        for d in (www1, www2):
            os.chmod(d, 0o755)
        # One server: its root is www, which points at the version offered.
        www = os.path.join(work, "www")
        os.symlink(www1, www)
        shutil.copy(os.path.join(www1, "nginx-server.conf"), os.path.join(work, "server.conf"))
        with open(os.path.join(work, "server.conf")) as f:
            conf = f.read().replace(www1, www)
        os.makedirs(os.path.join(work, "conf"))
        with open(os.path.join(work, "conf", "nginx-server.conf"), "w") as f:
            f.write(conf)
        nginx = Nginx(work, os.path.join(work, "conf"), port, args.rate)
        game = os.path.join(work, "install")
        files = files_of(v1)
        print("bench: installing version 1 (%d files)" % len(files), flush=True)
        quiet_install(game, port, os.path.join(work, "install.log"))
        nginx.archive_bytes()

        # (3) the intact installation.
        subprocess.run(["sh", "-c", "cat $(find . -type f) >/dev/null"], cwd=game)
        intact = quiet_install(game, port, os.path.join(work, "intact.log"))
        intact_bytes = nginx.archive_bytes()
        reference = sha256sum_both_cores(game)

        # (1) one byte of the big file changed.
        meta1 = manifest_entries([os.path.join(www1, f) for f in os.listdir(www1) if f.endswith(".meta4")][0])
        with open(os.path.join(game, BIG), "r+b") as f:
            f.seek(os.path.getsize(os.path.join(game, BIG)) // 2)
            b = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([b[0] ^ 0xFF]))
        repair = quiet_install(game, port, os.path.join(work, "repair.log"))
        repair_steps = stamps(os.path.join(work, "repair.log"))
        repair_bytes = nginx.archive_bytes()
        _, big_compressed, big_offset = meta1[BIG]
        big_size = os.path.getsize(os.path.join(v1, BIG))
        archive1 = [f for f in os.listdir(www1) if f.endswith(".zip")][0]
        size1 = os.path.getsize(os.path.join(www1, archive1))
        last = min(size1 - 1, big_offset + 30 + len(BIG) + 20 + 64 + big_compressed - 1)
        alone_out = os.path.join(work, "alone.zip")
        os.sync()
        start = time.monotonic()
        subprocess.run([FETCH, "--size", str(size1), "--range", "%d-%d" % (big_offset, last), "-o", alone_out,
                        "http://127.0.0.1:%d/packages/%s" % (port, archive1)], check=True,
                       stdout=subprocess.DEVNULL)
        alone = time.monotonic() - start
        inflate = inflate_seconds(os.path.join(www1, archive1), big_offset, big_compressed,
                                  os.path.join(work, "alone.pak"))
        nginx.archive_bytes()

        # (2) the update to version 2.
        os.remove(www)
        os.symlink(www2, www)
        meta2 = manifest_entries([os.path.join(www2, f) for f in os.listdir(www2) if f.endswith(".meta4")][0])
        changed = {p: v for p, v in meta2.items() if p not in meta1 or meta1[p][0] != v[0]}
        changed_bytes = sum(v[1] for v in changed.values())
        update = quiet_install(game, port, os.path.join(work, "update.log"))
        update_bytes = nginx.archive_bytes()
        same = subprocess.run(["diff", "-r", "-q", "-x", ".orvane", v2, game], stdout=subprocess.PIPE, text=True)
    finally:
        if nginx:
            nginx.stop()
        if args.keep:
            print("bench: work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)

    print()
    print("| case | measured | goal | met |")
    print("|---|---|---|---|")
    ratio3 = reference / intact
    print("| (3) intact check, %d files | %.2f s (sha256sum on both cores %.2f s: speed x %.2f); %d archive bytes "
          "fetched | at least 0.8 x sha256sum's speed | %s |" % (
              len(files), intact, reference, ratio3, intact_bytes, "yes" if ratio3 >= 0.8 else "**no**"))
    limit = intact + 1.2 * alone
    ratio1 = repair_bytes / big_compressed
    print("| (1) one byte of a %.0f MiB file changed: bytes | %d fetched, x %.3f of the entry's compressed %d | "
          "at most 1.1 x | %s |" % (big_size / MiB, repair_bytes, ratio1, big_compressed,
                                    "yes" if ratio1 <= 1.1 else "**no**"))
    print("| (1) its time | %.2f s; the intact check %.2f s, the entry fetched alone (`orvane-fetch --range`) "
          "%.2f s, zlib inflating it alone %.2f s | at most %.2f s (check + 1.2 x fetch) | %s |" % (
              repair, intact, alone, inflate, limit, "yes" if repair <= limit else "**no**"))
    print()
    print("The repair's support log, seconds from its first line:")
    for t, message in repair_steps:
        print("  %6.3f  %s" % (t - repair_steps[0][0], message[:110]))
    print()
    ratio2 = update_bytes / changed_bytes if changed_bytes else 0
    print("| (2) update, %d of %d entries changed or new | %d bytes fetched (x %.3f of their %d); %.2f s; "
          "installation %s version 2 | at most 1.1 x | %s |" % (
              len(changed), len(meta2), update_bytes, ratio2, changed_bytes, update,
              "equals" if same.returncode == 0 else "DIFFERS from", "yes" if ratio2 <= 1.1 else "**no**"))
    if same.returncode != 0:
        print(same.stdout[:2000])
    return 0


if __name__ == "__main__":
    sys.exit(main())
