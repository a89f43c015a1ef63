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
# orvane-fetch --no-resolve only where redirect resolution meets a mirror that never answers
ONLY_IN = {"engine-nr": "c"}
NAMES = {"engine-nr": "engine --no-resolve"}
CASES = {
    "a": "2 GiB unthrottled, one mirror",
    "b": "256 MiB, limit_rate 4m per connection, one mirror",
    "c": "256 MiB, mirrors 404 + good (limit_rate 4m) + stalled",
}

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


# --------------------------------------------------------------------------- clients

def client_command(client, engine, urls, out):
    if client == "engine":
        return [engine, "-o", out] + urls
    if client == "engine-nr":
        return [engine, "--no-resolve", "-o", out] + urls
    if client == "aria2c":
        return ["aria2c", "-x10", "-s10", "-k1M", "--quiet=true", "--allow-overwrite=true",
                "--auto-file-renaming=false", "-d", os.path.dirname(out),
                "-o", os.path.basename(out)] + urls
    if client == "axel":
        return ["axel", "-n10", "-q", "-o", out] + urls
    if client == "curl":
        return ["curl", "-sS", "-f", "-o", out, urls[1] if len(urls) > 1 else urls[0]]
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


def run_client(client, engine, urls, src, work, timeout, port, keep_log):
    out_dir = os.path.join(work, "out")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    out = os.path.join(out_dir, "download.bin")
    time_file = os.path.join(work, "time.txt")
    log_path = os.path.join(work, "client.log")
    cmd = ["/usr/bin/time", "-f", "%e %U %S %M", "-o", time_file] + \
        client_command(client, engine, urls, out)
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
            r.samples.append((now, lo_rx_bytes() - rx0, client_connections(port)))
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
    return "%d GiB" % (n // GiB) if n % GiB == 0 else "%d MiB" % (n // MiB)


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
            cpu_gib = cpu / (res.size / GiB) if cpu is not None else None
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
    for res in results:
        e, a = res.median("engine", "cpu"), res.median("aria2c", "cpu")
        if e is not None and a is not None:
            goal("(%s) CPU per GiB at most aria2c's" % res.case,
                 "%s vs %s s/GiB" % (fmt(e / (res.size / GiB)), fmt(a / (res.size / GiB))), e <= a)
    for res in results:
        m = res.median("engine", "rss_mib")
        if m is not None:
            goal("(%s) peak memory under 64 MiB" % res.case, "%s MiB" % fmt(m, 1), m < 64)
    if "a" in byc:
        e, c = byc["a"].median("engine", "wall"), byc["a"].median("curl", "wall")
        if e is not None and c is not None:
            goal("(a) wall at most 1.3 x curl's", "%s s vs %s s (x %s)" % (fmt(e), fmt(c), fmt(e / c)),
                 e <= 1.3 * c)
    if "b" in byc:
        res = byc["b"]
        model = ramp_model_time(res.size)
        e = res.median("engine", "wall")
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
        er, ar = res.median_of("engine", Run.rate_at_cap), res.median_of("aria2c", Run.rate_at_cap)
        if er is not None or ar is not None:
            goal("(b) throughput at ten connections at least aria2c's",
                 "%s vs %s MiB/s" % (fmt(er, 1), fmt(ar, 1)),
                 None if er is None or ar is None else er >= ar)
        t = res.median_of("engine", Run.tail)
        if t is not None:
            goal("(b) last 10 % of the bytes at most 1.5 x the average 10 %", "x %s" % fmt(t), t <= 1.5)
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
    ap.add_argument("--cases", default="abc", help="cases to run, e.g. 'ab' (default abc)")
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
    if args.quick and not any(a.startswith("--runs") for a in sys.argv[1:]):
        args.runs = 1
    args.clients = [c for c in args.clients.split(",") if c]
    if args.render:
        results, data = load_raw(args.render)
        args.runs, args.clients = data["runs"], data["clients"]
        body = render(results, args, data["info"], data["meta"])
        print(body)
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
    need = (size_a if "a" in cases else size_b) * 2 + size_b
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
        nginx.start()
        print("bench: nginx on 127.0.0.1:%d" % nginx.port, flush=True)

        for case in cases:
            name = files[case]
            size = os.path.getsize(os.path.join(www, name))
            if case == "a":
                urls, timeout = [nginx.url("fast", name)], args.timeout or 600
            elif case == "b":
                urls, timeout = [nginx.url("slow", name)], args.timeout or 300
            else:
                urls = [nginx.url("missing", name), nginx.url("slow", name), nginx.url("stall", name)]
                timeout = args.timeout or 300
            res = CaseResult(case, size)
            results.append(res)
            for i in range(args.runs):
                for client in args.clients:
                    if case not in ONLY_IN.get(client, case):
                        continue
                    r = run_client(client, args.engine, urls, os.path.join(www, name), tmp, timeout,
                                   nginx.port, args.keep_logs)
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
        nginx.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    meta["load_end"] = loadavg()
    raw = args.raw or os.path.join(work_parent, "orvane-bench-last.json")
    save_raw(raw, results, args, info, meta)
    print("bench: raw figures saved in " + raw + " (re-render with --render)")
    body = render(results, args, info, meta)
    print()
    print(body)
    if args.readme:
        write_readme(args.readme, body)
        print("bench: results written into " + args.readme)
    return 0


if __name__ == "__main__":
    sys.exit(main())
