#!/usr/bin/env python3
"""Release day: many installers start at once against one busy mirror.

    python3 bench/release_day.py --engine build-bench/tools/orvane-fetch [--clients 100]
        [--size-mib 32] [--conn-limit 150] [--retry-after 1] [--runs 3] [--workdir /dev/shm]

One nginx serves a file of random bytes and allows `--conn-limit` connections
in all (`limit_conn`); every request beyond them is answered 503 with
`Retry-After`. `--clients` orvane-fetch processes are started within one second
(evenly spread), each downloading the file into a folder of its own. Measured:

- whether every client completed with exit status 0 and the exact bytes (cmp);
- the total time from the first start to the last exit, against the ideal:
  the clients' bytes over nginx's own throughput on this machine, measured just
  before with four curl processes downloading the same file at once (no limit);
- the requests nginx refused (503), in all, per client and in the busiest second.

The clients' files go to a RAM disk (/dev/shm) by default: on release day every
player writes to a disk of his own, while here a hundred clients share one, and
the engine puts its data on disk before each resume record (curl, which sets the
ideal, never does), so on a real disk the bench measures that disk instead of
the mirror. `--workdir` chooses another place.

Prints one result block in Markdown; bench/README.md keeps the recorded one.
"""
import argparse
import collections
import filecmp
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from bench import free_port, wait_port  # the download bench's loopback helpers

MiB = 1024 * 1024

NGINX_CONF = """\
worker_processes auto;
daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log warn;
worker_rlimit_nofile 8192;
events {{ worker_connections 4096; }}
http {{
    log_format day '$msec $status $bytes_sent';
    access_log {tmp}/access.log day;
    client_body_temp_path {tmp}/nginx-body;
    proxy_temp_path {tmp}/nginx-proxy;
    fastcgi_temp_path {tmp}/nginx-fastcgi;
    uwsgi_temp_path {tmp}/nginx-uwsgi;
    scgi_temp_path {tmp}/nginx-scgi;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 65;
    limit_conn_zone $server_port zone=mirror:1m;  # one key: every connection counts
    server {{
        listen 127.0.0.1:{port} backlog=4096;
        location /free/ {{ alias {tmp}/www/; }}
        location /busy/ {{
            alias {tmp}/www/;
            limit_conn mirror {limit};
            limit_conn_status 503;
            error_page 503 @busy;
        }}
        location @busy {{
            add_header Retry-After {retry_after} always;
            return 503;
        }}
    }}
}}
"""


def start_nginx(tmp, limit, retry_after):
    port = free_port()
    conf = os.path.join(tmp, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(tmp=tmp, port=port, limit=limit, retry_after=retry_after))
    log = open(os.path.join(tmp, "nginx-stderr.log"), "ab")
    proc = subprocess.Popen(["nginx", "-p", tmp, "-c", conf], stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log)
    if not wait_port(port, proc):
        proc.kill()
        sys.exit("release_day: nginx did not start; see %s/nginx-error.log" % tmp)
    return proc, port


def stop_nginx(proc):
    proc.send_signal(signal.SIGQUIT)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def log_offset(tmp):
    path = os.path.join(tmp, "access.log")
    return os.path.getsize(path) if os.path.exists(path) else 0


def log_lines(tmp, offset):
    with open(os.path.join(tmp, "access.log")) as f:
        f.seek(offset)
        for line in f:
            stamp, status, sent = line.split()
            yield float(stamp), int(status), int(sent)


def nginx_throughput(tmp, port, name, size, streams=4):
    """Bytes per second nginx delivers here to `streams` plain downloads at once."""
    outs = [os.path.join(tmp, "ideal-%d" % i) for i in range(streams)]
    started = time.monotonic()
    procs = [subprocess.Popen(["curl", "-sS", "-f", "-o", out,
                               "http://127.0.0.1:%d/free/%s" % (port, name)]) for out in outs]
    for proc in procs:
        if proc.wait() != 0:
            sys.exit("release_day: curl could not fetch the file for the ideal")
    seconds = time.monotonic() - started
    for out in outs:
        os.remove(out)
    return streams * size / seconds


def one_run(args, tmp, port, name, src):
    clients = args.clients
    work = os.path.join(tmp, "clients")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    offset = log_offset(tmp)
    url = "http://127.0.0.1:%d/busy/%s" % (port, name)
    procs = []
    started = time.monotonic()
    for i in range(clients):
        # Spread the starts evenly over one second, as players press the button.
        delay = started + i / clients - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        folder = os.path.join(work, "c%03d" % i)
        os.makedirs(folder)
        out = open(os.path.join(folder, "fetch.out"), "wb")
        procs.append(subprocess.Popen([args.engine, "-o", os.path.join(folder, name), url],
                                      stdout=out, stderr=subprocess.STDOUT))
        out.close()
    deadline = started + args.timeout
    codes = []
    for proc in procs:
        try:
            codes.append(proc.wait(max(0.1, deadline - time.monotonic())))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            codes.append("time-out")
    total = time.monotonic() - started
    exact = 0
    failures = []
    for i, code in enumerate(codes):
        folder = os.path.join(work, "c%03d" % i)
        target = os.path.join(folder, name)
        if code == 0 and os.path.exists(target) and filecmp.cmp(src, target, shallow=False):
            exact += 1
        else:
            with open(os.path.join(folder, "fetch.out"), "rb") as f:
                tail = f.read().decode("utf-8", "replace").strip().splitlines()[-1:] or ["(nothing)"]
            failures.append("client %d: %s, %s" % (i, code, tail[0]))
    refused = collections.Counter()
    requests = 0
    for stamp, status, _ in log_lines(tmp, offset):
        requests += 1
        if status == 503:
            refused[int(stamp)] += 1
    shutil.rmtree(work, ignore_errors=True)
    return {"total": total, "exact": exact, "failures": failures, "requests": requests,
            "refused": sum(refused.values()), "peak": max(refused.values(), default=0)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine", required=True)
    parser.add_argument("--clients", type=int, default=100)
    parser.add_argument("--size-mib", type=int, default=32)
    parser.add_argument("--conn-limit", type=int, default=150)
    parser.add_argument("--retry-after", type=int, default=1)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--workdir", default="/dev/shm" if os.path.isdir("/dev/shm") else "/tmp")
    args = parser.parse_args()
    for tool in ("nginx", "curl"):
        if not shutil.which(tool):
            sys.exit("release_day: %s is missing (bash scripts/setup.sh)" % tool)

    tmp = tempfile.mkdtemp(prefix="orvane-release-day-", dir=args.workdir)
    try:
        www = os.path.join(tmp, "www")
        os.makedirs(www)
        name = "client.zip"
        src = os.path.join(www, name)
        size = args.size_mib * MiB
        with open(src, "wb") as f:
            f.write(os.urandom(size))
        os.chmod(tmp, 0o755)
        nginx, port = start_nginx(tmp, args.conn_limit, args.retry_after)
        try:
            load_before = os.getloadavg()
            results = []
            for run in range(args.runs):
                rate = nginx_throughput(tmp, port, name, size)
                ideal = args.clients * size / rate
                result = one_run(args, tmp, port, name, src)
                result.update(rate=rate, ideal=ideal)
                results.append(result)
                print("run %d: %d/%d exact, %.1f s (ideal %.1f s at %.0f MiB/s), %d requests, %d refused, "
                      "peak %d refused in one second" % (run + 1, result["exact"], args.clients,
                                                         result["total"], ideal, rate / MiB,
                                                         result["requests"], result["refused"],
                                                         result["peak"]), file=sys.stderr)
                for failure in result["failures"][:10]:
                    print("  " + failure, file=sys.stderr)
            load_after = os.getloadavg()
        finally:
            stop_nginx(nginx)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    def median(key):
        values = sorted(r[key] for r in results)
        return values[len(values) // 2]

    engine_version = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)),
                                     "rev-parse", "--short", "HEAD"], capture_output=True,
                                    text=True).stdout.strip()
    print("Measured %s on %d cores; load average %.2f at the start, %.2f at the end; engine at commit %s."
          % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), os.cpu_count(), load_before[0],
             load_after[0], engine_version))
    print()
    print("Command: `python3 bench/release_day.py --engine build-bench/tools/orvane-fetch --clients %d "
          "--size-mib %d --conn-limit %d --retry-after %d --runs %d --workdir %s` (%d clients x %d MiB; median of %d runs)."
          % (args.clients, args.size_mib, args.conn_limit, args.retry_after, args.runs, args.workdir, args.clients,
             args.size_mib, args.runs))
    print()
    print("| run | exact files | total s | ideal s | total / ideal | requests | refused (503) | refused per client | refused in the busiest second |")
    print("|---|---|---|---|---|---|---|---|---|")
    for i, r in enumerate(results):
        print("| %d | %d/%d | %.1f | %.1f | %.2f | %d | %d | %.2f | %d |"
              % (i + 1, r["exact"], args.clients, r["total"], r["ideal"], r["total"] / r["ideal"],
                 r["requests"], r["refused"], r["refused"] / args.clients, r["peak"]))
    print()
    all_exact = all(r["exact"] == args.clients for r in results)
    ratio = sorted(r["total"] / r["ideal"] for r in results)[len(results) // 2]
    per_client = median("refused") / args.clients
    print("| goal | measured (median) | met |")
    print("|---|---|---|")
    print("| every client completes byte-exact | %s | %s |"
          % ("all runs" if all_exact else "no", "yes" if all_exact else "**no**"))
    print("| total time at most 1.3 x the ideal | x %.2f | %s |" % (ratio, "yes" if ratio <= 1.3 else "**no**"))
    print("| refused requests at most 3 per client on average | %.2f | %s |"
          % (per_client, "yes" if per_client <= 3 else "**no**"))
    return 0 if all_exact else 1


if __name__ == "__main__":
    sys.exit(main())
