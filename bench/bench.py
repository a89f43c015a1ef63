#!/usr/bin/env python3
"""Download benchmark: orvane-fetch against aria2c, axel and curl on a local nginx.

Started by bench/run.sh (which builds orvane-fetch and, when it can, moves the
whole run into a private network namespace so that the loopback counters and
ports belong to this benchmark alone). Standard library only.

Cases (sizes are those of a full run; --quick shrinks them):
  a  2 GiB, unthrottled, one mirror
  b  256 MiB, nginx limit_rate 4m per connection, one mirror
  c  256 MiB, three mirrors in this order: one answering 404 Not Found, the good
     one (limit_rate 4m as in b), and one that accepts the connection and never
     answers; curl, which takes one URL, gets the good mirror only
  d  128 MiB, one mirror behind a proxy that cuts every connection after 1 MiB
     of its answer; each client gets the options it needs to carry on
  e  1 byte, unthrottled, one mirror
  f  100 KiB, unthrottled, one mirror

Every run is wrapped in GNU time (wall, user, sys, max RSS). While it runs the
loopback interface's received-byte counter and the number of established client
connections to nginx are sampled every 50 ms; the straggling tail and the
throughput at ten connections come from those samples, for every client alike.
Every downloaded file is compared byte for byte with the served file; a wrong
or missing file, a non-zero exit status or a time-out counts as a failed run.
"""

import argparse
import ctypes
import datetime
import json
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

MiB = 1024 * 1024
GiB = 1024 * MiB
RATE = 4 * MiB            # nginx "limit_rate 4m" is 4 MiB/s
RAMP_MAX = 10             # the engine's connection cap
SAMPLE_PERIOD = 0.05

CLIENTS = ["engine", "engine-nr", "aria2c", "axel", "curl"]
# orvane-fetch --no-resolve only where redirect resolution meets a mirror that never answers;
# axel cannot go on after a cut connection, so (d) compares the engine with aria2c and curl
ONLY_IN = {"engine-nr": "c", "axel": "abcef"}
NAMES = {"engine-nr": "engine --no-resolve"}
CASES = {
    "a": "2 GiB unthrottled, one mirror",
    "b": "256 MiB, limit_rate 4m per connection, one mirror",
    "c": "256 MiB, mirrors 404 + good (limit_rate 4m) + stalled",
    "d": "128 MiB, every connection cut after 1 MiB",
    "e": "1 byte, one mirror",
    "f": "100 KiB, one mirror",
}
CUT_AFTER = 1 * MiB       # (d): the proxy closes each connection after this many answer bytes
PLOT_CASES = "bcd"        # cases drawn in the transfer-shape picture, with their short titles
PLOT_TITLES = {"b": "4 MiB/s per connection", "c": "mirrors 404, good, stalled",
               "d": "every connection cut after 1 MiB"}

BEGIN_MARK = "<!-- download-bench results: begin (written by bench/run.sh) -->"
END_MARK = "<!-- download-bench results: end -->"


# --------------------------------------------------------------------------- helpers

def die(msg):
    print("bench: " + msg, file=sys.stderr)
    sys.exit(2)


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, proc, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def die_with_parent():
    # Children (nginx) get SIGTERM when this process ends, however it ends.
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def lo_rx_bytes():
    with open("/proc/net/dev") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name.strip() == "lo":
                return int(rest.split()[0])
    return 0


def client_connections(port):
    """Established TCP connections whose remote end is nginx (client sides)."""
    want = ":%04X" % port
    n = 0
    for path in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(path) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "01" and fields[2].endswith(want):
                        n += 1
        except OSError:
            pass
    return n


def make_random_file(path, size):
    chunk = 8 * MiB
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(chunk, left)
            f.write(os.urandom(n))
            left -= n
    os.chmod(path, 0o644)


def first_line(cmd):
    try:
        out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, timeout=10).stdout
        return out.strip().splitlines()[0] if out.strip() else "?"
    except (OSError, subprocess.SubprocessError):
        return "?"


def fmt(x, digits=2):
    if x is None:
        return "–"
    return ("%." + str(digits) + "f") % x


def ratio(x, y):
    if x is None or y is None or y == 0:
        return None
    return x / y


# --------------------------------------------------------------------------- nginx

NGINX_CONF = """\
worker_processes auto;
daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx-error.log warn;
events {{ worker_connections 1024; }}
http {{
    log_format bench '$connection $status $bytes_sent';
    access_log {tmp}/access.log bench;
    client_body_temp_path {tmp}/nginx-body;
    proxy_temp_path {tmp}/nginx-proxy;
    fastcgi_temp_path {tmp}/nginx-fastcgi;
    uwsgi_temp_path {tmp}/nginx-uwsgi;
    scgi_temp_path {tmp}/nginx-scgi;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 65;
    server {{
        listen 127.0.0.1:{port};
        # unthrottled
        location /fast/ {{ alias {tmp}/www/; }}
        # 4 MiB/s per connection
        location /slow/ {{ alias {tmp}/www/; limit_rate 4m; }}
        # an empty directory: every file answers 404 Not Found
        location /missing/ {{ alias {tmp}/empty/; }}
        # a mirror that accepts the connection and never answers: nginx hands the
        # request to a socket that listens but never accepts, and waits an hour
        location /stall/ {{
            proxy_pass http://127.0.0.1:{blackhole};
            proxy_connect_timeout 3600s;
            proxy_send_timeout 3600s;
            proxy_read_timeout 3600s;
        }}
    }}
}}
"""


class Nginx:
    def __init__(self, tmp):
        self.tmp = tmp
        self.proc = None
        self.port = None
        # The stalled mirror's upstream: listens (the kernel completes the TCP
        # handshakes into the backlog) and never accepts nor reads.
        self.blackhole = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.blackhole.bind(("127.0.0.1", 0))
        self.blackhole.listen(4096)

    def start(self):
        os.makedirs(os.path.join(self.tmp, "empty"), exist_ok=True)
        os.chmod(os.path.join(self.tmp, "empty"), 0o755)
        conf = os.path.join(self.tmp, "nginx.conf")
        for _ in range(5):
            self.port = free_port()
            with open(conf, "w") as f:
                f.write(NGINX_CONF.format(tmp=self.tmp, port=self.port,
                                          blackhole=self.blackhole.getsockname()[1]))
            log = open(os.path.join(self.tmp, "nginx-stderr.log"), "ab")
            self.proc = subprocess.Popen(
                ["nginx", "-p", self.tmp, "-c", conf, "-e", os.path.join(self.tmp, "nginx-error.log")],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=die_with_parent)
            log.close()
            if wait_port(self.port, self.proc):
                return
            self.stop()
        die("nginx did not start; see " + os.path.join(self.tmp, "nginx-error.log"))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGQUIT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def url(self, location, name):
        return "http://127.0.0.1:%d/%s/%s" % (self.port, location, name)


# --------------------------------------------------------------------------- cutting proxy

def serve_cutting_proxy(listen_port, upstream_port, cut_after):
    """Forwards every connection to nginx and closes it once `cut_after` bytes of
    answers went back to the client: a flaky network or a proxy that drops long
    transfers. Runs in a process of its own (see CuttingProxy)."""
    import threading

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", listen_port))
    server.listen(1024)

    def close_both(a, b):
        for sock in (a, b):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def requests(client, upstream):
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                upstream.sendall(data)
        except OSError:
            pass
        close_both(client, upstream)

    def answers(client, upstream):
        sent = 0
        try:
            while sent < cut_after:
                data = upstream.recv(min(262144, cut_after - sent))
                if not data:
                    break
                client.sendall(data)
                sent += len(data)
        except OSError:
            pass
        close_both(client, upstream)
        client.close()
        upstream.close()

    while True:
        client, _ = server.accept()
        try:
            upstream = socket.create_connection(("127.0.0.1", upstream_port))
        except OSError:
            client.close()
            continue
        threading.Thread(target=requests, args=(client, upstream), daemon=True).start()
        threading.Thread(target=answers, args=(client, upstream), daemon=True).start()


class CuttingProxy:
    def __init__(self, upstream_port):
        self.port = free_port()
        self.proc = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--serve-cutting-proxy",
             "%d:%d:%d" % (self.port, upstream_port, CUT_AFTER)],
            stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
        if not wait_port(self.port, self.proc):
            die("the cutting proxy did not start")

    def url(self, location, name):
        return "http://127.0.0.1:%d/%s/%s" % (self.port, location, name)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


# --------------------------------------------------------------------------- clients

def client_command(client, engine, urls, out, case):
    # (d) cuts every connection: aria2c may retry without limit, and curl is run
    # again with -C - after every cut. The engine needs no option.
    cut = case == "d"
    if client == "engine":
        return [engine, "-o", out] + urls
    if client == "engine-nr":
        return [engine, "--no-resolve", "-o", out] + urls
    if client == "aria2c":
        return ["aria2c", "-x10", "-s10", "-k1M", "--quiet=true", "--allow-overwrite=true",
                "--auto-file-renaming=false", "-d", os.path.dirname(out),
                "-o", os.path.basename(out)] + (["--max-tries=0", "--retry-wait=0"] if cut else []) + urls
    if client == "axel":
        return ["axel", "-n10", "-q", "-o", out] + urls
    if client == "curl":
        url = urls[1] if len(urls) > 1 else urls[0]
        if cut:
            # curl's own --retry starts again at the offset of its first try; a new
            # curl -C - per cut continues from the file's end, as a user would.
            return ["sh", "-c", 'until curl -sS -f -C - -o "$1" "$2"; do :; done', "curl-loop", out, url]
        return ["curl", "-sS", "-f", "-o", out, url]
    raise ValueError(client)


RUNNING = []  # the client being measured, killed with its process group on interrupt


def kill_running():
    for proc in RUNNING:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        except (OSError, subprocess.SubprocessError):
            pass
    RUNNING.clear()


class Run:
    """One client run: GNU time figures plus the sampled transfer curve."""

    def __init__(self):
        self.ok = False
        self.why = ""
        self.wall = self.cpu = self.rss_mib = None
        self.samples = []   # (seconds since launch, loopback bytes since launch, connections)
        self.requests = None     # requests nginx logged for this run
        self.nginx_conns = None  # distinct connections they came on

    # Seconds from the last byte to the process's exit, both seen by the sampler
    # (the last sample is taken when the exit is noticed; 50 ms resolution).
    def exit_after_last_byte(self):
        lb = self.last_byte_time()
        return None if lb is None else max(0.0, self.samples[-1][0] - lb)

    # When the data was in: the first sample with 99.9 % of the run's loopback bytes
    # (the rest is connection teardown and the like, which can come much later).
    def last_byte_time(self):
        if len(self.samples) < 2 or self.samples[-1][1] <= 0:
            return None
        total = self.samples[-1][1]
        return next(t for t, b, _ in self.samples if b >= 0.999 * total)

    # Straggling tail: time of the last 10 % of the bytes over the average 10 %
    # (launch to last byte, divided by ten).
    def tail(self):
        t_end = self.last_byte_time()
        if t_end is None or t_end <= 0 or len(self.samples) < 3:
            return None
        total = self.samples[-1][1] * 0.999
        prev = (0.0, 0)
        for t, b, _ in self.samples:
            if b >= 0.9 * total:
                # linear between the two samples around the 90 % mark
                t0, b0 = prev
                t90 = t0 + (t - t0) * ((0.9 * total - b0) / (b - b0)) if b > b0 else t
                return (t_end - t90) / (t_end / 10.0)
            prev = (t, b)
        return None

    # Throughput while at least RAMP_MAX client connections are open (MiB/s).
    def rate_at_cap(self):
        total_t = total_b = 0.0
        for (t0, b0, n0), (t1, b1, _) in zip(self.samples, self.samples[1:]):
            if n0 >= RAMP_MAX:
                total_t += t1 - t0
                total_b += b1 - b0
        if total_t < 0.5:
            return None
        return total_b / total_t / MiB

    def time_to_cap(self):
        for t, _, n in self.samples:
            if n >= RAMP_MAX:
                return t
        return None

    def max_conns(self):
        return max((n for _, _, n in self.samples), default=0)


def access_log_size(work):
    try:
        return os.path.getsize(os.path.join(work, "access.log"))
    except OSError:
        return 0


def count_requests(work, offset):
    """Requests and distinct connections in the access log after offset."""
    try:
        with open(os.path.join(work, "access.log"), "rb") as f:
            f.seek(offset)
            lines = f.read().decode(errors="replace").splitlines()
    except OSError:
        return None, None
    conns = {line.split()[0] for line in lines if line.split()}
    return len(lines), len(conns)


def run_client(client, engine, urls, src, work, timeout, port, keep_log, case, lo_factor=1):
    """lo_factor: how many times each payload byte crosses the loopback interface
    (2 behind the cutting proxy: nginx to proxy, proxy to client)."""
    out_dir = os.path.join(work, "out")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    out = os.path.join(out_dir, "download.bin")
    time_file = os.path.join(work, "time.txt")
    log_path = os.path.join(work, "client.log")
    cmd = ["/usr/bin/time", "-f", "%e %U %S %M", "-o", time_file] + \
        client_command(client, engine, urls, out, case)
    r = Run()
    log0 = access_log_size(work)
    rx0 = lo_rx_bytes()
    with open(log_path, "wb") as log:
        t0 = time.monotonic()
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                cwd=out_dir, start_new_session=True)
        RUNNING.append(proc)
        timed_out = False
        while True:
            now = time.monotonic() - t0
            r.samples.append((now, (lo_rx_bytes() - rx0) // lo_factor, client_connections(port)))
            if proc.poll() is not None:
                break
            if now > timeout:
                timed_out = True
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                break
            time.sleep(SAMPLE_PERIOD)
    RUNNING.remove(proc)
    rc = proc.returncode
    time.sleep(0.2)  # nginx logs a request when its connection's answer is finished
    r.requests, r.nginx_conns = count_requests(work, log0)
    try:
        with open(time_file) as f:
            fields = f.read().strip().splitlines()[-1].split()
        r.wall = float(fields[0])
        r.cpu = float(fields[1]) + float(fields[2])
        r.rss_mib = int(fields[3]) / 1024.0
    except (OSError, IndexError, ValueError):
        pass
    if timed_out:
        r.why = "timeout after %d s" % timeout
    elif rc != 0:
        r.why = "exit status %d" % rc
    elif not os.path.exists(out):
        r.why = "no output file"
    elif os.path.getsize(out) != os.path.getsize(src):
        r.why = "wrong size %d" % os.path.getsize(out)
    elif subprocess.run(["cmp", "-s", src, out]).returncode != 0:
        r.why = "content differs"
    else:
        r.ok = True
    if not r.ok and keep_log:
        kept = os.path.join(keep_log, "%s-%s.log" % (client, time.strftime("%H%M%S")))
        shutil.copy(log_path, kept)
        r.why += " (log: %s)" % kept
    shutil.rmtree(out_dir, ignore_errors=True)
    for p in (time_file, log_path):
        try:
            os.remove(p)
        except OSError:
            pass
    return r


# --------------------------------------------------------------------------- model

def ramp_bytes(t, rate=RATE, cap=RAMP_MAX, head=0.0):
    """Bytes after t seconds when connection k (k = 1..cap) opens at k - 1 s and runs at
    `rate`; `head` seconds of data arrive at once when a connection opens."""
    return sum(rate * (t - (k - 1) + head) for k in range(1, cap + 1) if t >= k - 1)


def ramp_model_time(size, rate=RATE, cap=RAMP_MAX, head=0.0):
    lo, hi = 0.0, 1.0
    while ramp_bytes(hi, rate, cap, head) < size:
        hi *= 2
    for _ in range(100):
        mid = (lo + hi) / 2
        if ramp_bytes(mid, rate, cap, head) >= size:
            hi = mid
        else:
            lo = mid
    return hi


# --------------------------------------------------------------------------- summary

class CaseResult:
    def __init__(self, case, size):
        self.case = case
        self.size = size
        self.runs = {}      # client -> [Run]

    def ok_runs(self, client):
        return [r for r in self.runs.get(client, []) if r.ok]

    def median(self, client, attr):
        vals = [getattr(r, attr) for r in self.ok_runs(client)]
        vals = [v for v in vals if v is not None]
        return statistics.median(vals) if vals else None

    def median_of(self, client, fn):
        vals = [fn(r) for r in self.ok_runs(client)]
        vals = [v for v in vals if v is not None]
        return statistics.median(vals) if vals else None


def save_raw(path, results, args, info, meta):
    data = {"info": info, "meta": meta, "runs": args.runs, "clients": args.clients,
            "results": [{"case": r.case, "size": r.size,
                         "runs": {c: [vars(x) for x in rs] for c, rs in r.runs.items()}} for r in results]}
    with open(path, "w") as f:
        json.dump(data, f)


def load_raw(path):
    with open(path) as f:
        data = json.load(f)
    results = []
    for rd in data["results"]:
        res = CaseResult(rd["case"], rd["size"])
        for client, runs in rd["runs"].items():
            for rv in runs:
                r = Run()
                r.__dict__.update(rv)
                r.samples = [tuple(x) for x in r.samples]
                res.runs.setdefault(client, []).append(r)
        results.append(res)
    return results, data


def machine_info():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = "?"
    try:
        with open("/proc/meminfo") as f:
            kb = int(f.readline().split()[1])
            mem = "%.0f GiB" % (kb / 1024 / 1024)
    except (OSError, ValueError, IndexError):
        pass
    return {"nproc": os.cpu_count(), "cpu": model, "kernel": platform.release(), "mem": mem}


def loadavg():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def git_rev(repo):
    try:
        rev = subprocess.run(["git", "-C", repo, "rev-parse", "--short", "HEAD"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", repo, "status", "--porcelain", "--", "engine", "tools"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.strip()
        return rev + (" (engine/ or tools/ with uncommitted changes)" if dirty else "")
    except OSError:
        return "?"


def size_text(n):
    if n >= GiB and n % GiB == 0:
        return "%d GiB" % (n // GiB)
    if n >= MiB:
        return "%d MiB" % (n // MiB)
    if n >= 1024:
        return "%d KiB" % (n // 1024)
    return "%d byte%s" % (n, "" if n == 1 else "s")


def render(results, args, info, meta):
    L = []
    L.append("Measured %s on %d cores (%s), %s RAM, Linux %s; load average %s at the start, %s at the end."
             % (meta["date"], info["nproc"], info["cpu"], info["mem"], info["kernel"],
                meta["load_start"], meta["load_end"]))
    try:
        busy = float(meta["load_start"].split()[0]) >= 1.0
    except (ValueError, IndexError):
        busy = False
    if busy:
        L.append("Other jobs were running on the machine at the same time (see the load averages), so these "
                 "figures come from a loaded %d-core machine. Compare them within a row and within one run, "
                 "not across machines." % info["nproc"])
    L.append("")
    L.append("Command: `%s`; %d run(s) per client and case, medians of the successful runs; "
             "ratios are engine (or peer) over aria2c from the same run. %s."
             % (meta["command"], args.runs, meta["netns"]))
    L.append("")
    L.append("Engine: orvane-fetch at commit %s. Peers: %s; %s; %s; nginx %s."
             % (meta["engine_rev"], meta["v_aria2c"], meta["v_axel"], meta["v_curl"], meta["v_nginx"]))
    L.append("")
    L.append("| case | client | ok | wall s | wall / aria2c | CPU s (user+sys) | CPU s per GiB | CPU / aria2c "
             "| max RSS MiB | RSS / aria2c |")
    L.append("|---|---|---|---|---|---|---|---|---|---|")
    for res in results:
        for client in args.clients:
            runs = res.runs.get(client, [])
            if not runs:
                continue
            ok = len(res.ok_runs(client))
            wall, cpu, rss = (res.median(client, k) for k in ("wall", "cpu", "rss_mib"))
            aw, ac, ar = (res.median("aria2c", k) for k in ("wall", "cpu", "rss_mib"))
            # per GiB means nothing for the tiny files
            cpu_gib = cpu / (res.size / GiB) if cpu is not None and res.size >= MiB else None
            L.append("| %s (%s) | %s | %d/%d | %s | %s | %s | %s | %s | %s | %s |" % (
                res.case, size_text(res.size), NAMES.get(client, client), ok, len(runs), fmt(wall), fmt(ratio(wall, aw)),
                fmt(cpu), fmt(cpu_gib), fmt(ratio(cpu, ac)), fmt(rss, 1), fmt(ratio(rss, ar))))
    L.append("")

    failures = []
    for res in results:
        for client in args.clients:
            for i, r in enumerate(res.runs.get(client, [])):
                if not r.ok:
                    failures.append("- %s, %s, run %d: %s" % (res.case, NAMES.get(client, client), i + 1, r.why))
    if failures:
        L.append("Failed runs (not in the medians):")
        L.append("")
        L.extend(failures)
        L.append("")

    L.append("Transfer shape, from the loopback byte counter and the open client connections sampled every "
             "50 ms (medians): *tail* = time of the last 10 % of the bytes / average time of 10 % "
             "(launch to last byte, divided by ten); *last byte* = seconds from launch until 99.9 % of the bytes were in; *10 conns after* = seconds from launch until ten "
             "connections were open; *rate at 10* = throughput while at least ten were open; "
             "*requests* / *connections* = HTTP requests and distinct connections in nginx's log "
             "(a probe or a request to the stalled mirror that is still waiting when the client "
             "exits is not logged).")
    L.append("")
    L.append("| case | client | last byte s | tail | max conns | 10 conns after s | rate at 10 MiB/s "
             "| requests | connections |")
    L.append("|---|---|---|---|---|---|---|---|---|")
    for res in results:
        for client in args.clients:
            if not res.runs.get(client):
                continue
            L.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                res.case, NAMES.get(client, client), fmt(res.median_of(client, Run.last_byte_time)),
                fmt(res.median_of(client, Run.tail)),
                fmt(res.median_of(client, Run.max_conns), 0),
                fmt(res.median_of(client, Run.time_to_cap), 1),
                fmt(res.median_of(client, Run.rate_at_cap), 1),
                fmt(res.median_of(client, lambda r: r.requests), 0),
                fmt(res.median_of(client, lambda r: r.nginx_conns), 0)))
    L.append("")

    L.append("Goals for the engine, checked against this run:")
    L.append("")
    L.append("| goal | measured | met |")
    L.append("|---|---|---|")

    def goal(text, measured, met):
        L.append("| %s | %s | %s |" % (text, measured, "–" if met is None else ("yes" if met else "**no**")))

    byc = {r.case: r for r in results}

    def wall(case, client):
        return byc[case].median(client, "wall") if case in byc else None

    if "a" in byc:
        res = byc["a"]
        e, c, a = wall("a", "engine"), wall("a", "curl"), wall("a", "aria2c")
        if e is not None and c is not None:
            goal("(a) wall at most 1.0 x curl's", "%s s vs %s s (x %s)" % (fmt(e), fmt(c), fmt(e / c)), e <= c)
        if e is not None and a is not None:
            goal("(a) wall at most 0.8 x aria2c's", "%s s vs %s s (x %s)" % (fmt(e), fmt(a), fmt(e / a)),
                 e <= 0.8 * a)
        ec, ac = res.median("engine", "cpu"), res.median("aria2c", "cpu")
        if ec is not None and ac is not None:
            goal("(a) CPU per GiB at most 0.8 x aria2c's",
                 "%s vs %s s/GiB (x %s)" % (fmt(ec / (res.size / GiB)), fmt(ac / (res.size / GiB)), fmt(ec / ac)),
                 ec <= 0.8 * ac)
    if "b" in byc:
        res = byc["b"]
        model = ramp_model_time(res.size)
        e = wall("b", "engine")
        if e is not None:
            goal("(b) wall within 10 %% of the ramp model (%s s)" % fmt(model),
                 "%s s (x %s)" % (fmt(e), fmt(e / model)), abs(e / model - 1) <= 0.10)
        lb = res.median_of("engine", Run.last_byte_time)
        if lb is not None:
            goal("(b) for reference: the last byte (not the exit) against the same model",
                 "%s s (x %s)" % (fmt(lb), fmt(lb / model)), None)
        head_model = ramp_model_time(res.size, head=1.0)
        goal("(b) for reference: the same ramp with nginx's one-second head start per connection "
             "(%s s)" % fmt(head_model), "%s s (x %s)" % (fmt(e), fmt(ratio(e, head_model))), None)
        x = res.median_of("engine", Run.exit_after_last_byte)
        if x is not None:
            goal("(b) last byte to exit at most 0.1 s (50 ms samples)", "%s s" % fmt(x), x <= 0.1)
        t = res.median_of("engine", Run.tail)
        if t is not None:
            goal("(b) for reference: last 10 % of the bytes against the average 10 %", "x %s" % fmt(t), None)
    if "c" in byc and "b" in byc:
        c, b = wall("c", "engine"), wall("b", "engine")
        if c is not None and b is not None:
            goal("(c) at most 1.5 s more than (b), default options", "%s s vs %s s (+ %s s)" % (fmt(c), fmt(b), fmt(c - b)),
                 c <= b + 1.5)
    if "d" in byc:
        e, a, c = wall("d", "engine"), wall("d", "aria2c"), wall("d", "curl")
        if e is not None and a is not None:
            goal("(d) wall at most 2 x aria2c's", "%s s vs %s s (x %s)" % (fmt(e), fmt(a), fmt(e / a)), e <= 2 * a)
        if e is not None and c is not None:
            goal("(d) for reference: against curl, run again with -C - after every cut", "%s s vs %s s (x %s)" % (fmt(e), fmt(c), fmt(e / c)),
                 None)
    for case in "ef":
        e = wall(case, "engine")
        if e is not None:
            goal("(%s) %s file: wall at most 0.2 s" % (case, size_text(byc[case].size)),
                 "%s s (curl %s s)" % (fmt(e), fmt(wall(case, "curl"))), e <= 0.2)
    at_cap = [(r.rss_mib, res.case) for res in results for r in res.ok_runs("engine")
              if r.rss_mib is not None and r.max_conns() >= RAMP_MAX]
    if at_cap:
        peak, case = max(at_cap)
        goal("peak memory at 10 connections under 32 MiB", "%s MiB (largest, case %s)" % (fmt(peak, 1), case),
             peak < 32)
    L.append("")
    if "b" in byc:
        res = byc["b"]
        c = res.median("curl", "wall")
        L.append("Ramp model for (b): connection k (k = 1..10) opens k - 1 seconds after the first and "
                 "each gets 4 MiB/s, so bytes(t) = 4 MiB/s x sum over open k of (t - (k - 1)); "
                 "it reaches %s at %s s (probe and start-up not counted). nginx's limit_rate lets each "
                 "request send one second's worth at once and then 4 MiB per wall-clock second, so "
                 "each connection runs about one second ahead of the nominal rate: with that head "
                 "start the same ramp takes %s s. curl's single connection in this run: %s s, "
                 "i.e. %s MiB/s."
                 % (size_text(res.size), fmt(ramp_model_time(res.size)),
                    fmt(ramp_model_time(res.size, head=1.0)), fmt(c),
                    fmt(res.size / c / MiB if c else None)))
        L.append("")
    return "\n".join(L).rstrip() + "\n"


def plot_shape(results, path):
    """Bytes received over time for each client in (b), (c) and (d), one panel per
    case, from the first successful run of each client, with the ramp model."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("bench: python3-matplotlib is missing, no picture (bash scripts/setup.sh)", file=sys.stderr)
        return False
    shown = [r for r in results if r.case in PLOT_CASES and r.runs]
    if not shown:
        return False
    fig, axes = plt.subplots(1, len(shown), figsize=(5.5 * len(shown), 4.2), squeeze=False)
    for ax, res in zip(axes[0], shown):
        t_max = 0.0
        top = res.size / MiB
        for client in CLIENTS:
            ok = res.ok_runs(client)
            if not ok:
                continue
            run = ok[0]
            ts = [t for t, _, _ in run.samples]
            bs = [b / MiB for _, b, _ in run.samples]
            t_max = max(t_max, run.last_byte_time() or 0)
            top = max([top] + bs)
            ax.plot(ts, bs, label=NAMES.get(client, client), linewidth=1.4)
        if res.case in "bc":
            steps = [i * 0.05 for i in range(int((t_max or 20) / 0.05) + 2)]
            ax.plot(steps, [min(ramp_bytes(t), res.size) / MiB for t in steps], "k--", linewidth=1,
                    label="ramp model")
        ax.set_title("(%s) %s, %s" % (res.case, size_text(res.size), PLOT_TITLES[res.case]), fontsize=9)
        ax.set_xlabel("seconds since launch")
        ax.set_ylabel("MiB received")
        ax.set_xlim(0, (t_max or 1) * 1.15)
        ax.set_ylim(0, top * 1.05)
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize=8, loc="lower right")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def write_readme(path, body):
    block = BEGIN_MARK + "\n" + body + END_MARK + "\n"
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        text = ""
    if BEGIN_MARK in text and END_MARK in text:
        head, _, rest = text.partition(BEGIN_MARK)
        _, _, tail = rest.partition(END_MARK + "\n") if (END_MARK + "\n") in rest else rest.partition(END_MARK)
        text = head + block + tail
    else:
        if text and not text.endswith("\n"):
            text += "\n"
        text += ("\n" if text else "") + "## Download benchmark\n\n" + block
    with open(path, "w") as f:
        f.write(text)


# --------------------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", help="path of orvane-fetch")
    ap.add_argument("--runs", type=int, default=3, help="runs per client and case (default 3)")
    ap.add_argument("--quick", action="store_true",
                    help="smoke run: 256 MiB for (a), 64 MiB for (b) and (c); one run unless --runs is given")
    ap.add_argument("--cases", default="abcdef", help="cases to run, e.g. 'ab' (default abcdef)")
    ap.add_argument("--plot", default=None, metavar="PNG",
                    help="draw bytes over time per client in (b), (c), (d) into this picture "
                         "(run.sh passes bench/transfer-shape.png when it writes the README)")
    ap.add_argument("--serve-cutting-proxy", default=None, help=argparse.SUPPRESS)
    ap.add_argument("--clients", default=",".join(CLIENTS), help="comma-separated subset of " + ",".join(CLIENTS))
    ap.add_argument("--readme", help="README to write the results into (default: none; run.sh passes bench/README.md)")
    ap.add_argument("--workdir", default=None, help="directory for the served and downloaded files (default /tmp)")
    ap.add_argument("--timeout", type=int, default=0,
                    help="seconds before a run is killed and counted as failed (default 600 for a, 300 for b and c)")
    ap.add_argument("--keep-logs", default=None, help="directory to keep the output of failed runs in")
    ap.add_argument("--raw", default=None,
                    help="file to save every run's figures and samples in (default: orvane-bench-last.json "
                         "in the work directory's parent)")
    ap.add_argument("--render", default=None, metavar="RAW",
                    help="measure nothing: render the table from a file saved by an earlier run")
    ap.add_argument("--command", default=None, help=argparse.SUPPRESS)
    ap.add_argument("--netns", default=None, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.serve_cutting_proxy:
        listen, upstream, cut = (int(x) for x in args.serve_cutting_proxy.split(":"))
        serve_cutting_proxy(listen, upstream, cut)
        return 0
    if args.quick and not any(a.startswith("--runs") for a in sys.argv[1:]):
        args.runs = 1
    args.clients = [c for c in args.clients.split(",") if c]
    if args.render:
        results, data = load_raw(args.render)
        args.runs, args.clients = data["runs"], data["clients"]
        body = render(results, args, data["info"], data["meta"])
        print(body)
        if args.plot and plot_shape(results, args.plot):
            print("bench: transfer shape drawn in " + args.plot)
        if args.readme:
            write_readme(args.readme, body)
            print("bench: results written into " + args.readme)
        return 0
    for c in args.clients:
        if c not in CLIENTS:
            die("unknown client " + c)
    if "aria2c" not in args.clients:
        print("bench: without aria2c the ratio columns stay empty", file=sys.stderr)
    if ("engine" in args.clients or "engine-nr" in args.clients) and not (args.engine and os.access(args.engine, os.X_OK)):
        die("orvane-fetch not found (--engine PATH)")
    cases = [c for c in args.cases if c in CASES]
    if not cases:
        die("no case selected")
    size_a = 256 * MiB if args.quick else 2 * GiB
    size_b = 64 * MiB if args.quick else 256 * MiB
    size_d = 32 * MiB if args.quick else 128 * MiB
    need = (size_a if "a" in cases else size_b) * 2 + size_b + size_d
    work_parent = args.workdir or tempfile.gettempdir()
    free = shutil.disk_usage(work_parent).free
    if free < need + GiB:
        die("not enough free space in %s: %d MiB free, %d MiB needed" % (work_parent, free // MiB, (need + GiB) // MiB))
    if args.keep_logs:
        os.makedirs(args.keep_logs, exist_ok=True)

    info = machine_info()
    meta = {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "load_start": loadavg(),
        "command": args.command or " ".join(sys.argv),
        "netns": args.netns or "Run in the host's network namespace",
        "engine_rev": git_rev(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
        "v_aria2c": first_line(["aria2c", "--version"]),
        "v_axel": first_line(["axel", "--version"]),
        "v_curl": " ".join(first_line(["curl", "--version"]).split()[:2]),
        "v_nginx": first_line(["nginx", "-v"]).split("/")[-1],
    }

    tmp = tempfile.mkdtemp(prefix="orvane-bench-", dir=work_parent)
    os.chmod(tmp, 0o755)  # nginx workers run as an unprivileged user
    nginx = Nginx(tmp)
    proxy = None

    def on_signal(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    results = []
    try:
        www = os.path.join(tmp, "www")
        os.makedirs(www)
        os.chmod(www, 0o755)
        files = {}
        if "a" in cases:
            print("bench: writing %s of random bytes" % size_text(size_a), flush=True)
            make_random_file(os.path.join(www, "big.bin"), size_a)
            files["a"] = "big.bin"
        if "b" in cases or "c" in cases:
            print("bench: writing %s of random bytes" % size_text(size_b), flush=True)
            make_random_file(os.path.join(www, "mid.bin"), size_b)
            files["b"] = files["c"] = "mid.bin"
        small = {"d": ("cut.bin", size_d), "e": ("one.bin", 1), "f": ("small.bin", 100 * 1024)}
        for case, (name, size) in small.items():
            if case in cases:
                make_random_file(os.path.join(www, name), size)
                files[case] = name
        nginx.start()
        print("bench: nginx on 127.0.0.1:%d" % nginx.port, flush=True)
        if "d" in cases:
            proxy = CuttingProxy(nginx.port)
            print("bench: cutting proxy on 127.0.0.1:%d" % proxy.port, flush=True)

        for case in cases:
            name = files[case]
            size = os.path.getsize(os.path.join(www, name))
            port, lo_factor = nginx.port, 1
            if case == "a":
                urls, timeout = [nginx.url("fast", name)], args.timeout or 600
            elif case == "b":
                urls, timeout = [nginx.url("slow", name)], args.timeout or 300
            elif case == "c":
                urls = [nginx.url("missing", name), nginx.url("slow", name), nginx.url("stall", name)]
                timeout = args.timeout or 300
            elif case == "d":
                urls, timeout = [proxy.url("fast", name)], args.timeout or 300
                port, lo_factor = proxy.port, 2
            else:
                urls, timeout = [nginx.url("fast", name)], args.timeout or 60
            res = CaseResult(case, size)
            results.append(res)
            for i in range(args.runs):
                # Each round starts with another client: the first download of a round may find
                # the file in the page cache or find it cold, and no client should always be first.
                shift = i % len(args.clients)
                for client in args.clients[shift:] + args.clients[:shift]:
                    if case not in ONLY_IN.get(client, case):
                        continue
                    r = run_client(client, args.engine, urls, os.path.join(www, name), tmp, timeout,
                                   port, args.keep_logs, case, lo_factor)
                    res.runs.setdefault(client, []).append(r)
                    print("bench: (%s) run %d %-9s %s wall %s s cpu %s s rss %s MiB tail %s conns %d "
                          "requests %s%s" % (
                        case, i + 1, client, "ok  " if r.ok else "FAIL", fmt(r.wall), fmt(r.cpu),
                        fmt(r.rss_mib, 1), fmt(r.tail()), r.max_conns(), r.requests,
                        "" if r.ok else " (" + r.why + ")"), flush=True)
    except KeyboardInterrupt:
        print("bench: interrupted", file=sys.stderr)
        return 130
    finally:
        kill_running()
        if proxy:
            proxy.stop()
        nginx.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    meta["load_end"] = loadavg()
    raw = args.raw or os.path.join(work_parent, "orvane-bench-last.json")
    save_raw(raw, results, args, info, meta)
    print("bench: raw figures saved in " + raw + " (re-render with --render)")
    body = render(results, args, info, meta)
    print()
    print(body)
    if args.plot and plot_shape(results, args.plot):
        print("bench: transfer shape drawn in " + args.plot)
    if args.readme:
        write_readme(args.readme, body)
        print("bench: results written into " + args.readme)
    return 0


if __name__ == "__main__":
    sys.exit(main())
