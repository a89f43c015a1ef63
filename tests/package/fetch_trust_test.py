#!/usr/bin/env python3
"""orvane-fetch's checks, run for real against loopback mirrors: --metalink
with a manifest signed by minisign itself (a good one downloads the exact
file; a changed manifest, another key's signature or none at all is refused
before any mirror is asked), and --sha256 on a plain download. aria2c -M
takes the same manifest, as any Metalink client must.

ORVANE_FETCH names the program; ORVANE_FETCH_RUNNER, when set, the command
that runs it (scripts/wine-env.sh for orvane-fetch.exe, which gets Windows
paths: Wine shows the Linux file system as drive Z:)."""

import hashlib
import http.server
import os
import shlex
import shutil
import subprocess
import tempfile
import threading
import unittest

FETCH = os.environ.get("ORVANE_FETCH", "")
RUNNER = shlex.split(os.environ.get("ORVANE_FETCH_RUNNER", ""))
PIECE = 65536
NAME = "Orvane1.0.3完整版.zip"


def native(path):
    return "Z:" + path.replace("/", "\\") if RUNNER else path


class Mirror(http.server.ThreadingHTTPServer):
    """Serves `files` (path -> bytes) with byte ranges and counts requests."""

    def __init__(self, files):
        self.files = files
        self.requests = []
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), MirrorHandler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def handle_error(self, request, client_address):
        pass  # a client that drops a connection it no longer needs

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server_address[1], path)

    def stop(self):
        self.shutdown()
        self.server_close()


class MirrorHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)

    def answer(self, body):
        with self.server.lock:
            self.server.requests.append(self.command + " " + self.path)
        data = self.server.files.get(self.path.split("?")[0])
        if data is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        first, last, status = 0, len(data) - 1, 200
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes="):
            a, _, b = rng[6:].partition("-")
            first = int(a)
            last = min(int(b), len(data) - 1) if b else len(data) - 1
            status = 206
        self.send_response(status)
        self.send_header("Content-Length", str(last - first + 1))
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
        self.end_headers()
        if body:
            try:
                self.wfile.write(data[first:last + 1])
            except (BrokenPipeError, ConnectionResetError):
                pass


def manifest_xml(data, urls):
    """A manifest in orvane-publish's form (docs/manifest.md), for `data`."""
    pieces = "".join("      <hash>%s</hash>\n" % hashlib.sha256(data[i:i + PIECE]).hexdigest()
                     for i in range(0, len(data), PIECE))
    mirrors = "".join('    <url priority="%d">%s</url>\n' % (n + 1, u) for n, u in enumerate(urls))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<metalink xmlns="urn:ietf:params:xml:ns:metalink" xmlns:orvane="urn:orvane:package:1">\n'
            '  <file name="%s">\n    <identity>Orvane1.0.3完整版</identity>\n    <version>1.0.3</version>\n'
            '    <size>%d</size>\n    <hash type="sha-256">%s</hash>\n'
            '    <pieces length="%d" type="sha-256">\n%s    </pieces>\n%s'
            '    <orvane:package variant="完整版" start-program="StartOrvane.exe" md5="%s" unpacked-size="0">\n'
            '    </orvane:package>\n  </file>\n</metalink>\n'
            % (NAME, len(data), hashlib.sha256(data).hexdigest(), PIECE, pieces, mirrors,
               hashlib.md5(data).hexdigest())).encode("utf-8")


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, encoding="utf-8", errors="replace",
                          timeout=120, **kw)


def minisign_keys(folder, name):
    pub, key = os.path.join(folder, name + ".pub"), os.path.join(folder, name + ".key")
    r = run(["minisign", "-G", "-W", "-p", pub, "-s", key])
    assert r.returncode == 0, r.stderr
    return pub, key


def last_line(text):
    lines = text.strip().splitlines()
    return lines[-1] if lines else ""


class FetchTrustTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not FETCH:
            raise unittest.SkipTest("ORVANE_FETCH is not set")
        cls.tmp = tempfile.TemporaryDirectory(prefix="orvane-fetch-trust-")
        cls.dir = cls.tmp.name
        cls.data = os.urandom(5 * PIECE + 1234)
        path = "/pkg/Orvane1.0.3%E5%AE%8C%E6%95%B4%E7%89%88.zip"
        cls.mirrors = [Mirror({path: cls.data}), Mirror({path: cls.data})]
        cls.pub, cls.key = minisign_keys(cls.dir, "publisher")
        cls.other_pub, cls.other_key = minisign_keys(cls.dir, "other")
        cls.xml = manifest_xml(cls.data, [m.url(path) for m in cls.mirrors])

    @classmethod
    def tearDownClass(cls):
        for m in cls.mirrors:
            m.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.dir)
        for m in self.mirrors:
            with m.lock:
                m.requests.clear()

    def requests(self):
        return sum(len(m.requests) for m in self.mirrors)

    def signed(self, xml=None, key=None, damage=None):
        """Writes the manifest and its minisign signature; returns its path."""
        path = os.path.join(self.work, "package.meta4")
        with open(path, "wb") as f:
            f.write(xml or self.xml)
        r = run(["minisign", "-S", "-s", key or self.key, "-m", path, "-t", "name:Orvane1.0.3完整版"])
        self.assertEqual(r.returncode, 0, r.stderr)
        if damage:
            damage(path)
        return path

    def fetch(self, *args):
        return run(RUNNER + [FETCH] + list(args), cwd=self.work)

    def test_signed_manifest_downloads_the_exact_file(self):
        meta = self.signed()
        with open(self.pub, encoding="ascii") as f:
            key_line = f.read().splitlines()[1]
        for label, key in (("key file", native(self.pub)), ("key text", key_line)):
            with self.subTest(label):
                target = os.path.join(self.work, label + " " + NAME)
                r = self.fetch("--metalink", native(meta), "--pub", key, "-o", native(target))
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("manifest signed by key", r.stdout)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), self.data)

    def test_target_defaults_to_the_manifests_file_name(self):
        r = self.fetch("--metalink", native(self.signed()))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(os.path.join(self.work, NAME), "rb") as f:
            self.assertEqual(f.read(), self.data)

    def test_untrusted_manifest_is_refused_before_any_download(self):
        def flip(path):  # one byte of the manifest: the last piece's hash
            with open(path, "rb") as f:
                text = f.read()
            at = text.rindex(b"</hash>") - 1
            with open(path, "wb") as f:
                f.write(text[:at] + (b"0" if text[at:at + 1] != b"0" else b"1") + text[at + 1:])

        cases = [
            ("manifest changed by one byte", dict(damage=flip), "does not match"),
            ("signed by another key", dict(key=self.other_key), "was made with key"),
            ("signature missing", dict(damage=lambda p: os.remove(p + ".minisig")), "has no signature"),
            ("trusted comment changed", dict(damage=lambda p: self.edit(p + ".minisig", "name:", "name:x")),
             "trusted comment"),
        ]
        for label, how, reason in cases:
            with self.subTest(label):
                meta = self.signed(**how)
                target = os.path.join(self.work, NAME)
                r = self.fetch("--metalink", native(meta), "--pub", native(self.pub), "-o", native(target))
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(reason, last_line(r.stderr))
                self.assertTrue(last_line(r.stderr).startswith("orvane-fetch: "), r.stderr)
                self.assertEqual(self.requests(), 0)
                self.assertFalse(any(n.startswith(NAME) for n in os.listdir(self.work)), os.listdir(self.work))

    def test_finished_file_must_have_the_manifests_sha256(self):
        # Every piece matches, but the whole file's hash is another: what is on
        # disk at the end is read again (another program may have changed it).
        wrong = hashlib.sha256(b"other").hexdigest()
        xml = self.xml.replace(hashlib.sha256(self.data).hexdigest().encode("ascii"), wrong.encode("ascii"))
        self.assertNotEqual(xml, self.xml)
        target = os.path.join(self.work, NAME)
        r = self.fetch("--metalink", native(self.signed(xml=xml)), "--pub", native(self.pub), "-o", native(target))
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("SHA-256 is %s, not %s as the manifest asks" % (hashlib.sha256(self.data).hexdigest(), wrong),
                      last_line(r.stderr))

    def edit(self, path, old, new):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))

    def test_plain_download_checked_by_sha256(self):
        url = self.mirrors[0].url("/pkg/Orvane1.0.3%E5%AE%8C%E6%95%B4%E7%89%88.zip")
        right = hashlib.sha256(self.data).hexdigest()
        wrong = hashlib.sha256(b"other").hexdigest()
        target = os.path.join(self.work, "plain.zip")
        r = self.fetch("--sha256", right.upper(), "-o", native(target), url)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        os.remove(target)
        r = self.fetch("--sha256", wrong, "-o", native(target), url)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("SHA-256 is %s, not %s" % (right, wrong), last_line(r.stderr))
        r = self.fetch("--sha256", "abc", "-o", native(target), url)
        self.assertEqual(r.returncode, 64, r.stderr)

    @unittest.skipIf(RUNNER or not shutil.which("aria2c"), "aria2c checks the Linux side only")
    def test_aria2c_takes_the_same_manifest(self):
        meta = self.signed()
        out = os.path.join(self.work, "aria2")
        r = run(["aria2c", "-q", "--allow-overwrite=true", "--check-integrity=true", "-d", out, "-M", meta])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(os.path.join(out, NAME), "rb") as f:
            self.assertEqual(f.read(), self.data)


if __name__ == "__main__":
    unittest.main(verbosity=2)
