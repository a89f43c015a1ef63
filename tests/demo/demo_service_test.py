#!/usr/bin/env python3
"""The demo package service, run for real on a free loopback port."""

import hashlib
import http.client
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import zipfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVICE = os.path.join(REPO, "tools", "demo-service.sh")
BUILDER = os.path.join(REPO, "tools", "demo_packages.py")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie still answers kill(0); it no longer serves anything.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def wait_for(cond, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def parse_reply(text):
    """Sections in order, each a dict of its key=value lines."""
    sections, current = [], None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = {}
            sections.append((line[1:-1], current))
        elif "=" in line and current is not None:
            k, v = line.split("=", 1)
            current[k.strip()] = v.strip()
    return sections


def file_md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


class Service:
    """One run of tools/demo-service.sh."""

    def __init__(self, port, state):
        self.port, self.state = port, state
        self.log = open(os.path.join(os.path.dirname(state), "service-%d.log" % time.monotonic_ns()), "w+")
        self.proc = subprocess.Popen([SERVICE, "--port", str(port), "--state", state],
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.ready_line = self.proc.stdout.readline()
        if "ready" not in self.ready_line:
            self.log.seek(0)
            raise AssertionError("service did not start: %r\n%s" % (self.ready_line, self.log.read()))
        with open(os.path.join(state, "nginx", "nginx.pid")) as f:
            self.nginx_pid = int(f.read())

    def stderr(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def stop(self, sig):
        self.proc.send_signal(sig)
        self.proc.wait(timeout=30)
        self.proc.stdout.close()
        self.log.close()


class DemoServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="orvane-demo-test-")
        cls.state = os.path.join(cls.tmp.name, "state")
        cls.port = free_port()
        cls.service = Service(cls.port, cls.state)

    @classmethod
    def tearDownClass(cls):
        if cls.service.proc.poll() is None:
            cls.service.stop(signal.SIGTERM)
        cls.tmp.cleanup()

    def request(self, method, path, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request(method, path, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def variants(self):
        status, headers, body = self.request("GET", "/Default.ashx?typeid=664&netType=1")
        self.assertEqual(status, 200)
        self.assertIn("gbk", headers.get("Content-Type", "").lower())
        return parse_reply(body.decode("gbk"))

    def archive_path(self, url):
        return os.path.join(self.state, "www", urllib.parse.urlsplit(url).path.lstrip("/"))

    def test_reply_lists_two_variants_in_gbk(self):
        variants = self.variants()
        self.assertEqual([name for name, _ in variants], ["完整版", "精简版"])
        sizes = []
        for name, rec in variants:
            with self.subTest(variant=name):
                self.assertEqual(set(rec), {"Version", "Size", "NeedSpace", "Md5", "Url", "Manifest"})
                self.assertRegex(rec["Md5"], r"^[0-9a-f]{32}$")
                self.assertTrue(rec["Url"].startswith("http://127.0.0.1:%d/" % self.port))
                self.assertGreater(int(rec["NeedSpace"]), int(rec["Size"]))
                sizes.append(int(rec["Size"]))
        self.assertGreater(sizes[0], sizes[1])
        self.assertGreater(sizes[0], 20 << 20)  # a few tens of MiB

    def test_reply_size_and_md5_match_the_archives(self):
        for name, rec in self.variants():
            with self.subTest(variant=name):
                path = self.archive_path(rec["Url"])
                self.assertEqual(os.path.getsize(path), int(rec["Size"]))
                self.assertEqual(file_md5(path), rec["Md5"])

    def test_archives_answer_head_and_byte_ranges(self):
        for name, rec in self.variants():
            with self.subTest(variant=name):
                path = urllib.parse.urlsplit(rec["Url"]).path
                status, headers, body = self.request("HEAD", path + "?f=1700000000")
                self.assertEqual(status, 200)
                self.assertEqual(int(headers["Content-Length"]), int(rec["Size"]))
                self.assertEqual(body, b"")
                size = int(rec["Size"])
                with open(self.archive_path(rec["Url"]), "rb") as f:
                    data = f.read()
                for first, last in [(0, 99), (size // 2, size // 2 + 4095), (size - 10, size - 1)]:
                    status, headers, body = self.request(
                        "GET", path, {"Range": "bytes=%d-%d" % (first, last)})
                    self.assertEqual(status, 206)
                    self.assertEqual(headers["Content-Range"], "bytes %d-%d/%d" % (first, last, size))
                    self.assertEqual(body, data[first:last + 1])

    def test_home_page_and_unknown_paths(self):
        status, headers, body = self.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertIn("Orvane", body.decode("utf-8"))
        self.assertEqual(self.request("GET", "/Default.ashx?typeid=1&netType=1")[0], 404)
        self.assertEqual(self.request("GET", "/nginx/nginx.conf")[0], 404)

    def test_archive_tree_and_start_program(self):
        for name, rec in self.variants():
            with self.subTest(variant=name), zipfile.ZipFile(self.archive_path(rec["Url"])) as zf:
                infos = zf.infolist()
                listed = set()
                for info in infos:
                    parent = info.filename.rstrip("/").rpartition("/")[0]
                    if parent:
                        self.assertIn(parent + "/", listed, "directory entry before " + info.filename)
                    listed.add(info.filename)
                self.assertTrue(any(i.is_dir() for i in infos))
                start = zf.getinfo("StartOrvane.exe")
                self.assertEqual(start.create_system, 3)
                self.assertTrue((start.external_attr >> 16) & 0o111, "exec bit recorded")
                self.assertEqual(zf.testzip(), None)
                self.assertEqual(len({i.date_time for i in infos}), 1)

                game = tempfile.mkdtemp(dir=self.tmp.name)
                zf.extract(start, game)
                prog = os.path.join(game, "StartOrvane.exe")
                os.chmod(prog, 0o755)
                env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
                out = subprocess.run([prog, "StartOrvane.exe"], cwd=game, env=env,
                                     capture_output=True, text=True, timeout=30)
                self.assertEqual(out.returncode, 0)
                self.assertEqual(out.stdout.strip(), "game started in " + game)
                with open(os.path.join(game, "game-started.txt")) as f:
                    self.assertIn("game started in " + game, f.read())

    def test_archives_are_reproducible(self):
        other = os.path.join(self.tmp.name, "rebuild")
        subprocess.run([sys.executable, BUILDER, "--state", other,
                        "--base-url", "http://127.0.0.1:%d" % self.port],
                       check=True, capture_output=True, timeout=300)
        for name, rec in self.variants():
            with self.subTest(variant=name):
                rebuilt = os.path.join(other, "www", urllib.parse.urlsplit(rec["Url"]).path.lstrip("/"))
                self.assertEqual(file_md5(rebuilt), rec["Md5"])
        with open(os.path.join(other, "www", "packages", "Default.ashx"), "rb") as a, \
                open(os.path.join(self.state, "www", "packages", "Default.ashx"), "rb") as b:
            self.assertEqual(a.read(), b.read())


class StopTest(unittest.TestCase):
    """Stopping the service stops nginx; a restart reuses the built archives."""

    def test_stop_by_signal_ends_nginx(self):
        with tempfile.TemporaryDirectory(prefix="orvane-demo-stop-") as tmp:
            state = os.path.join(tmp, "state")
            for i, sig in enumerate([signal.SIGTERM, signal.SIGINT]):
                with self.subTest(signal=sig.name):
                    port = free_port()
                    svc = Service(port, state)
                    if i > 0:
                        self.assertIn("reusing the game folder of OrvaneFull.zip", svc.stderr())
                    self.assertTrue(pid_alive(svc.nginx_pid))
                    svc.stop(sig)
                    wait_for(lambda: not pid_alive(svc.nginx_pid), 30, "nginx to end")
                    self.assertFalse(port_open(port))


class RunDemoPortTest(unittest.TestCase):
    """scripts/run-demo.sh names a chosen port that is taken, and a port that is
    no port, before it sets anything up or builds: stand-ins for the programs it
    would run first record whether they were called."""

    def test_a_taken_or_wrong_port_ends_before_anything_is_built(self):
        with tempfile.TemporaryDirectory(prefix="orvane-run-demo-") as tmp, socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            # A queue of one, never accepted: the later cases meet a listener
            # that no longer answers, which holds the port all the same.
            taken.listen(1)
            port = taken.getsockname()[1]
            stubs = os.path.join(tmp, "bin")
            os.mkdir(stubs)
            called = os.path.join(tmp, "called")
            for prog in ("cmake", "ninja", "dpkg-query", "apt-get", "sudo", "python3"):
                with open(os.path.join(stubs, prog), "w") as f:
                    f.write("#!/bin/sh\necho %s >> %s\nexit 1\n" % (prog, called))
                os.chmod(os.path.join(stubs, prog), 0o755)
            base_env = dict(os.environ, PATH=stubs + ":" + os.environ["PATH"])
            base_env.pop("ORVANE_DEMO_PORT", None)
            taken_text = ("port %d on 127.0.0.1 is in use" % port, "choose another with --port N or ORVANE_DEMO_PORT=N")
            cases = [
                ("--port N", ["--port", str(port)], {}, 1, taken_text),
                ("--port=N", ["--port=%d" % port, "--headless"], {}, 1, taken_text),
                ("ORVANE_DEMO_PORT", [], {"ORVANE_DEMO_PORT": str(port)}, 1, taken_text),
                ("no number", ["--port", "http"], {}, 2, ("--port takes a port number from 1 to 65535",)),
                ("out of range", [], {"ORVANE_DEMO_PORT": "70000"}, 2, ("ORVANE_DEMO_PORT takes a port number",)),
            ]
            for label, args, env, status, words in cases:
                with self.subTest(label):
                    if os.path.exists(called):
                        os.remove(called)
                    r = subprocess.run(["bash", os.path.join(REPO, "scripts", "run-demo.sh")] + args,
                                       env=dict(base_env, **env), capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, status, r.stderr)
                    for w in words:
                        self.assertIn(w, r.stderr)
                    self.assertFalse(os.path.exists(called), "ran before naming the port: " +
                                     (open(called).read() if os.path.exists(called) else ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
