#!/usr/bin/env python3
"""orvane-publish, run for real: key pairs, packing, verification, refusals,
and the standard tools that must accept what it makes (minisign, unzip,
zipinfo, Python's zipfile, aria2c against nginx).

The program is taken from ORVANE_PUBLISH. LargeFileTest (a sparse file over
4 GiB) runs only with ORVANE_PUBLISH_SLOW=1."""

import calendar
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request
import zipfile

PUBLISH = os.environ.get("ORVANE_PUBLISH", "")
PASSWORD = "correct horse"
NAME = "Orvane1.0.3完整版"
ZIP = NAME + ".zip"
META = NAME + ".meta4"


def run(args, password=None, timeout=300, **kw):
    return subprocess.run(args, input=(password + "\n") if password is not None else "",
                          capture_output=True, text=True, encoding="utf-8", errors="replace", timeout=timeout, **kw)


def publish(*args, password=PASSWORD, **kw):
    return run([PUBLISH] + [str(a) for a in args], password=password, **kw)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_game(root):
    """A small game folder: Chinese names, nested and empty folders, a file
    that deflates well over several blocks, one that does not shrink, an
    empty file."""
    os.makedirs(os.path.join(root, "资料", "空"))
    os.makedirs(os.path.join(root, "bin"))
    files = {
        "StartOrvane.exe": b"#!/bin/sh\necho started\n",
        "资料/说明.txt": "演示客户端。\n".encode("utf-8"),
        "bin/text.pak": b"".join(b"record %08d;" % i for i in range(150000)),
        "bin/noise.pak": os.urandom(1_200_000),
        "empty.flag": b"",
    }
    for path, data in files.items():
        with open(os.path.join(root, path), "wb") as f:
            f.write(data)
    os.chmod(os.path.join(root, "StartOrvane.exe"), 0o644)  # packed executable all the same
    return files


def pack_args(game, out, key, *extra, mirrors=("http://127.0.0.1:1/pkg/",)):
    args = ["pack", game, "--name", NAME, "--version", "1.0.3", "--variant", "完整版", "--key", key, "-o", out]
    for m in mirrors:
        args += ["--mirror", m]
    return args + list(extra)


def read_yaml(text):
    """The document, with Python's yaml when it is installed; else by a strict
    reading of the block style the publisher writes (mappings, lists, plain
    and double-quoted scalars), where any other line is an error."""
    try:
        import yaml
    except ImportError:
        yaml = None
    if yaml:
        return yaml.safe_load(text)
    lines = []
    for n, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        m = re.fullmatch(r"( *)(- )?([A-Za-z0-9]+: ?)?(.*)", line)
        assert m and len(m.group(1)) % 2 == 0 and (m.group(3) or m.group(2)), "line %d: %r" % (n, line)
        lines.append((len(m.group(1)), bool(m.group(2)), m.group(3).rstrip(": ") if m.group(3) else None,
                      m.group(4)))

    def scalar(v):
        if v.startswith('"'):
            assert re.fullmatch(r'"(?:[^"\\]|\\.)*"', v), v
            return re.sub(r"\\(.)", r"\1", v[1:-1])
        assert not re.search(r"[\"'#{}\[\]&*!|>%@`]|: ", v), v
        return int(v) if re.fullmatch(r"-?[0-9]+", v) else {"true": True, "false": False}.get(v, v)

    pos = 0

    def block(indent):
        nonlocal pos
        result = None
        while pos < len(lines):
            at, item, key, value = lines[pos]
            if at < indent:
                break
            assert at == indent, "bad indentation: %r" % (lines[pos],)
            if item:
                result = [] if result is None else result
                assert isinstance(result, list)
                if key is None:
                    pos += 1
                    result.append(scalar(value))
                    continue
                lines[pos] = (at + 2, False, key, value)  # the item's first key opens its mapping
                result.append(block(at + 2))
                continue
            result = {} if result is None else result
            assert isinstance(result, dict) and key not in result, key
            pos += 1
            result[key] = scalar(value) if value else block(indent + 2)
        return result

    doc = block(0)
    assert pos == len(lines), "left over: %r" % (lines[pos:],)
    return doc


class PublishCase(unittest.TestCase):
    # The password's scrypt costs time on every pack, most of all under the
    # sanitizers: only the cases about passwords use an encrypted key.
    encrypted = False

    @classmethod
    def setUpClass(cls):
        if not PUBLISH:
            raise unittest.SkipTest("ORVANE_PUBLISH is not set")
        cls.tmp = tempfile.TemporaryDirectory(prefix="orvane-publish-test-")
        cls.dir = cls.tmp.name
        cls.key = os.path.join(cls.dir, "publisher")
        r = publish("keygen", "-o", cls.key, *([] if cls.encrypted else ["--unencrypted"]))
        assert r.returncode == 0, r.stderr
        cls.game = os.path.join(cls.dir, "game")
        cls.files = make_game(cls.game)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def pack(self, out, *extra, game=None, mirrors=("http://127.0.0.1:1/pkg/",), password=PASSWORD, **kw):
        r = publish(*pack_args(game or self.game, out, self.key + ".key", *extra, mirrors=mirrors),
                    password=password, **kw)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def verify(self, out, *extra):
        return publish("verify", out, "--pub", self.key + ".pub", *extra)


class KeyAndPackTest(PublishCase):
    encrypted = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.out = os.path.join(cls.dir, "out")
        r = publish(*pack_args(cls.game, cls.out, cls.key + ".key"))
        assert r.returncode == 0, r.stderr

    def test_key_files_are_minisigns(self):
        self.assertEqual(os.stat(self.key + ".key").st_mode & 0o777, 0o600)
        with open(self.key + ".pub") as f:
            lines = f.read().splitlines()
        self.assertRegex(lines[0], r"^untrusted comment: minisign public key [0-9A-F]{16}$")
        self.assertEqual(len(lines[1]), 56)
        # minisign itself signs with our encrypted key, and we accept its signature.
        sample = os.path.join(self.dir, "sample.txt")
        with open(sample, "w") as f:
            f.write("sample\n")
        r = run(["minisign", "-S", "-s", self.key + ".key", "-m", sample, "-t", "from minisign"], password=PASSWORD)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run(["minisign", "-V", "-p", self.key + ".pub", "-m", sample])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # keygen refuses to overwrite a key pair.
        r = publish("keygen", "-o", self.key)
        self.assertEqual(r.returncode, 1)
        self.assertIn("exists already", r.stderr)

    def test_outputs_and_their_checks(self):
        self.assertEqual(sorted(os.listdir(self.out)),
                         sorted([ZIP, META, META + ".minisig", NAME + ".info", "Default.ashx", "nginx-server.conf",
                                 NAME + ".winget.yaml"]))
        r = self.verify(self.out)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run(["minisign", "-V", "-p", self.key + ".pub", "-m", os.path.join(self.out, META)])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("name:" + NAME, r.stdout)
        self.assertIn("version:1.0.3", r.stdout)

    def test_winget_template_maps_the_quiet_installs_exit_codes(self):
        with open(os.path.join(self.out, NAME + ".winget.yaml"), encoding="utf-8") as f:
            doc = read_yaml(f.read())
        self.assertEqual((doc["ManifestType"], doc["ManifestVersion"]), ("singleton", "1.6.0"))
        self.assertEqual(doc["PackageVersion"], "1.0.3")
        self.assertEqual(doc["PackageName"], "Orvane")
        self.assertRegex(doc["PackageIdentifier"], r"^[A-Za-z0-9]{1,32}(\.[A-Za-z0-9]{1,32}){1,7}$")
        [installer] = doc["Installers"]
        self.assertEqual(installer["InstallerType"], "exe")
        self.assertEqual(installer["InstallerUrl"], "http://127.0.0.1:1/pkg/orvane-installer.exe")
        self.assertRegex(installer["InstallerSha256"], r"^[0-9A-F]{64}$")
        switches = installer["InstallerSwitches"]
        self.assertIn("--silent", switches["Silent"].split())
        self.assertIn("--silent", switches["SilentWithProgress"].split())
        self.assertEqual(switches["InstallLocation"], '--dir "<INSTALLPATH>"')
        self.assertIs(installer["InstallLocationRequired"], True)
        # The numbers are the quiet install's own, as its header lists them.
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "installer", "flow",
                               "ExitCodes.h")) as f:
            codes = {name: int(number) for name, number in re.findall(r"(kQuiet\w+) = (\d+)", f.read())}
        self.assertEqual({c["InstallerReturnCode"]: c["ReturnResponse"] for c in installer["ExpectedReturnCodes"]},
                         {codes["kQuietNoSpace"]: "diskFull", codes["kQuietDownloadFailed"]: "noNetwork",
                          codes["kQuietNewerInstalled"]: "downgrade", codes["kQuietUsage"]: "invalidParameter",
                          codes["kQuietInterrupted"]: "cancelledByUser"})
        self.assertEqual(installer["InstallerSuccessCodes"], [codes["kQuietNotStarted"]])

    def test_archive_is_read_by_unzip_and_zipfile(self):
        path = os.path.join(self.out, ZIP)
        r = run(["unzip", "-t", path])
        self.assertEqual(r.returncode, 0, r.stdout)
        r = run(["zipinfo", path])
        self.assertEqual(r.returncode, 0)
        listing = {line.split()[-1]: line.split()[0] for line in r.stdout.splitlines()[2:-1]}
        self.assertEqual(listing["StartOrvane.exe"], "-rwxr-xr-x")
        self.assertEqual(listing["资料/空/"], "drwxr-xr-x")
        self.assertEqual(listing["bin/text.pak"], "-rw-r--r--")
        with zipfile.ZipFile(path) as zf:
            names = [i.filename for i in zf.infolist()]
            self.assertEqual(names, ["StartOrvane.exe", "bin/", "bin/noise.pak", "bin/text.pak", "empty.flag",
                                     "资料/", "资料/空/", "资料/说明.txt"])
            self.assertIsNone(zf.testzip())
            for info in zf.infolist():
                self.assertTrue(info.flag_bits & 0x800, info.filename)
                if not info.is_dir():
                    self.assertEqual(zf.read(info), self.files[info.filename], info.filename)
            self.assertEqual(zf.getinfo("bin/text.pak").compress_type, zipfile.ZIP_DEFLATED)
            self.assertEqual(zf.getinfo("bin/noise.pak").compress_type, zipfile.ZIP_STORED)

    def test_package_information_block(self):
        with open(os.path.join(self.out, NAME + ".info"), "rb") as f:
            raw = f.read()
        self.assertIn(b"\r\n", raw)
        self.assertNotIn(b"\n", raw.replace(b"\r\n", b""))
        text = raw.decode("gbk")
        lines = text.split("\r\n")
        self.assertEqual(lines[0], "[完整版]")
        rec = dict(line.split("=", 1) for line in lines[1:] if line)
        size = os.path.getsize(os.path.join(self.out, ZIP))
        with open(os.path.join(self.out, ZIP), "rb") as f:
            md5 = hashlib.md5(f.read()).hexdigest()
        self.assertEqual(rec["Version"], "Orvane1.0.3")
        self.assertEqual(int(rec["Size"]), size)
        self.assertEqual(rec["Md5"], md5)
        self.assertEqual(rec["Url"], "http://127.0.0.1:1/pkg/" + urllib.parse.quote(ZIP))
        self.assertEqual(rec["Manifest"], "http://127.0.0.1:1/pkg/" + urllib.parse.quote(META))
        need = int(rec["NeedSpace"])
        self.assertEqual(need % (1 << 20), 0)
        self.assertGreaterEqual(need, size + sum(len(d) for d in self.files.values()))
        with open(os.path.join(self.out, "Default.ashx"), "rb") as f:
            self.assertEqual(f.read(), raw)

    def test_same_folder_gives_same_bytes(self):
        other = os.path.join(self.dir, "again")
        copy = os.path.join(self.dir, "game-copy")
        shutil.copytree(self.game, copy)  # other times, other inode order
        os.utime(os.path.join(copy, "bin", "text.pak"), (1, 1))
        # The manifest holds its signing time: the same one for both.
        at = dict(os.environ, SOURCE_DATE_EPOCH=str(int(time.time())))
        one = os.path.join(self.dir, "once")
        self.pack(one, env=at)
        self.pack(other, "--threads", "1", game=copy, env=at)
        for name in [ZIP, META, NAME + ".info"]:
            with open(os.path.join(one, name), "rb") as a, open(os.path.join(other, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_pieces_follow_the_piece_size(self):
        out = os.path.join(self.dir, "pieces")
        self.pack(out, "--piece-size", "65536", "--level", "1")
        with open(os.path.join(out, META), encoding="utf-8") as f:
            xml = f.read()
        size = os.path.getsize(os.path.join(out, ZIP))
        self.assertEqual(xml.count("<hash>"), (size + 65535) // 65536)
        self.assertEqual(self.verify(out).returncode, 0)


def manifest_times(out):
    """The manifest's product, signing time and expiry (seconds since 1970)."""
    with open(os.path.join(out, META), encoding="utf-8") as f:
        xml = f.read()
    product = re.search(r'<orvane:package [^>]*product="([^"]*)"', xml)
    times = [calendar.timegm(time.strptime(re.search(r' %s="([^"]*)"' % a, xml).group(1), "%Y-%m-%dT%H:%M:%SZ"))
             for a in ("signed", "expires")]
    return product.group(1) if product else None, times[0], times[1]


class FreshnessTest(PublishCase):
    """The signed manifest names its product and expires; resign renews it."""

    def test_product_and_expiry_are_signed(self):
        out = os.path.join(self.dir, "fresh-default")
        before = int(time.time())
        self.pack(out)
        product, signed, expires = manifest_times(out)
        self.assertEqual(product, "Orvane")
        self.assertTrue(before <= signed <= time.time(), signed)
        self.assertEqual(expires - signed, 30 * 86400)
        self.assertEqual(self.verify(out).returncode, 0)
        out = os.path.join(self.dir, "fresh-other")
        self.pack(out, "--product", "Testbuild9.9", "--expires-in", "7")
        product, signed, expires = manifest_times(out)
        self.assertEqual(product, "Testbuild9.9")
        self.assertEqual(expires - signed, 7 * 86400)
        r = run(["minisign", "-V", "-p", self.key + ".pub", "-m", os.path.join(out, META)])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_expired_is_reported_and_resign_renews_without_repacking(self):
        out = os.path.join(self.dir, "fresh-old")
        old = int(time.time()) - 40 * 86400
        self.pack(out, env=dict(os.environ, SOURCE_DATE_EPOCH=str(old)))
        _, signed, expires = manifest_times(out)
        self.assertEqual(signed, old)
        r = self.verify(out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("the signature expired on " + time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(expires)),
                      r.stderr)
        archive = os.stat(os.path.join(out, ZIP))
        with open(os.path.join(out, META), encoding="utf-8") as f:
            before = f.read()
        now = int(time.time())
        r = publish("resign", out, "--key", self.key + ".key", "--expires-in", "10")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("resigned " + META, r.stdout)
        product, signed, expires = manifest_times(out)
        self.assertEqual(product, "Orvane")
        self.assertTrue(now <= signed <= time.time(), signed)
        self.assertEqual(expires - signed, 10 * 86400)
        # The archive is the same file; the manifest differs in its times alone.
        again = os.stat(os.path.join(out, ZIP))
        self.assertEqual((again.st_ino, again.st_mtime_ns), (archive.st_ino, archive.st_mtime_ns))
        with open(os.path.join(out, META), encoding="utf-8") as f:
            after = f.read()
        times = re.compile(r' (signed|expires)="[^"]*"')
        self.assertEqual(times.sub("", after), times.sub("", before))
        self.assertNotEqual(after, before)
        r = self.verify(out)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run(["minisign", "-V", "-p", self.key + ".pub", "-m", os.path.join(out, META)])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("timestamp:%d" % signed, r.stdout)
        self.assertEqual([n for n in os.listdir(out) if n.startswith(".")], [])

    def test_manifest_without_product_or_expiry_is_reported_and_resign_completes_it(self):
        out = os.path.join(self.dir, "fresh-bare")
        self.pack(out)
        path = os.path.join(out, META)
        with open(path, encoding="utf-8") as f:
            xml = f.read()
        # As a manifest made before these attributes existed.
        with open(path, "w", encoding="utf-8") as f:
            f.write(re.sub(r' (product|signed|expires)="[^"]*"', "", xml))
        r = self.verify(out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("names no product", r.stderr)
        self.assertIn("carries no expiry", r.stderr)
        r = publish("resign", out, "--key", self.key + ".key", "--product", "Orvane")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.verify(out).returncode, 0)

    def test_versions_products_and_expiries_that_cannot_be_used_are_refused(self):
        def pack_with(out, version, *extra):
            args = pack_args(self.game, out, self.key + ".key", *extra)
            args[args.index("--version") + 1] = version
            return publish(*args)

        refused = os.path.join(self.dir, "fresh-refused")
        cases = [
            ("1.0.3b", [], "cannot be ordered"),
            ("1.0.4+build.5", [], "cannot be ordered"),
            ("v1.0", [], "cannot be ordered"),
            ("1..0", [], "cannot be ordered"),
            ("1.0.4-", [], "cannot be ordered"),
            ("1.0.3", ["--expires-in", "0"], "--expires-in"),
            ("1.0.3", ["--expires-in", "-1"], "--expires-in"),
            ("1.0.3", ["--expires-in", "3651"], "--expires-in"),
            ("1.0.3", ["--expires-in", "7d"], "--expires-in"),
            ("1.0.3", ["--product", ""], "--product"),
            ("1.0.3", ["--product", 'Or"vane'], "--product"),
        ]
        for version, extra, reason in cases:
            with self.subTest(version=version, extra=extra):
                r = pack_with(refused, version, *extra)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(reason, r.stderr)
                self.assertFalse(os.path.exists(refused))
        out = os.path.join(self.dir, "fresh-rc")
        r = pack_with(out, "1.0.4-rc.1")
        self.assertEqual(r.returncode, 0, r.stderr)
        for args, reason in [(["--expires-in", "0"], "--expires-in"), (["--product", "a\nb"], "--product")]:
            r = publish("resign", out, "--key", self.key + ".key", *args)
            self.assertEqual(r.returncode, 1, r.stdout)
            self.assertIn(reason, r.stderr)
        empty = os.path.join(self.dir, "fresh-empty")
        os.mkdir(empty)
        r = publish("resign", empty, "--key", self.key + ".key")
        self.assertEqual(r.returncode, 1)
        self.assertIn("no manifest", r.stderr)


class DamageTest(PublishCase):
    """Each kind of damage is found and named."""

    def fresh(self, label):
        out = os.path.join(self.dir, label)
        self.pack(out)
        return out

    def test_damage_is_reported(self):
        def flip(path, offset):
            with open(path, "r+b") as f:
                f.seek(offset)
                b = f.read(1)
                f.seek(offset)
                f.write(bytes([b[0] ^ 0xFF]))

        def edit(path, old, new):
            with open(path, "rb") as f:
                data = f.read()
            self.assertIn(old, data)
            with open(path, "wb") as f:
                f.write(data.replace(old, new, 1))

        def entry_offset(out, name):
            with zipfile.ZipFile(os.path.join(out, ZIP)) as zf:
                return zf.getinfo(name).header_offset

        def trusted(out):
            path = os.path.join(out, META + ".minisig")
            with open(path, encoding="utf-8") as f:
                lines = f.read().split("\n")
            lines[2] = lines[2].replace("version:1.0.3", "version:9.9.9")
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))

        cases = [
            ("archive byte", lambda o: flip(os.path.join(o, ZIP), entry_offset(o, "bin/text.pak") + 100),
             ["SHA-256 does not match the manifest", "piece 0", "entry \"bin/text.pak\""]),
            ("manifest text", lambda o: edit(os.path.join(o, META), b"<version>1.0.3", b"<version>1.0.4"),
             ["signature in"]),
            ("trusted comment", trusted, ["trusted comment"]),
            ("signature gone", lambda o: os.remove(os.path.join(o, META + ".minisig")), ["no signature"]),
            ("package block", lambda o: edit(os.path.join(o, NAME + ".info"), b"Size=", b"Size=1"),
             [NAME + ".info: Size is"]),
            ("service reply", lambda o: edit(os.path.join(o, "Default.ashx"), b"Manifest=http", b"Manifest=ftp"),
             ["Default.ashx: Manifest is"]),
            ("archive cut", lambda o: os.truncate(os.path.join(o, ZIP), 1000),
             ["the archive has 1000 bytes"]),
        ]
        for label, damage, reasons in cases:
            with self.subTest(label):
                out = self.fresh(label.replace(" ", "-"))
                damage(out)
                r = self.verify(out)
                self.assertEqual(r.returncode, 1, r.stderr)
                for reason in reasons:
                    self.assertIn(reason, r.stderr)

    def test_other_key_is_named(self):
        other = os.path.join(self.dir, "other")
        self.assertEqual(publish("keygen", "-o", other, "--unencrypted").returncode, 0)
        out = self.fresh("other-key")
        r = publish("verify", out, "--pub", other + ".pub")
        self.assertEqual(r.returncode, 1)
        self.assertIn("was made with key", r.stderr)

    def test_minisign_signature_is_accepted(self):
        # A manifest re-signed with minisign's own key and tool passes our check.
        mk = os.path.join(self.dir, "mk")
        r = run(["minisign", "-G", "-W", "-p", mk + ".pub", "-s", mk + ".key"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        out = self.fresh("minisign-signed")
        os.remove(os.path.join(out, META + ".minisig"))
        r = run(["minisign", "-S", "-s", mk + ".key", "-m", os.path.join(out, META),
                 "-t", "timestamp:1\tfile:%s\tname:%s\tversion:1.0.3\thashed" % (META, NAME)])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = publish("verify", out, "--pub", mk + ".pub")
        self.assertEqual(r.returncode, 0, r.stderr)
        # minisign's key packs as well.
        out2 = os.path.join(self.dir, "minisign-key")
        r = publish(*pack_args(self.game, out2, mk + ".key"), password=None)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(publish("verify", out2, "--pub", mk + ".pub").returncode, 0)


class RefusalTest(PublishCase):
    """Bad input is refused with a reason and leaves nothing in OUT."""

    def test_bad_input_is_refused(self):
        def game_with(label, change):
            root = os.path.join(self.dir, "bad-" + label)
            shutil.copytree(self.game, root, symlinks=True)
            change(root)
            return root

        def write(root, rel, data=b"x"):
            with open(os.path.join(os.fsencode(root), rel if isinstance(rel, bytes) else rel.encode()), "wb") as f:
                f.write(data)

        outside = os.path.join(self.dir, "outside.txt")
        with open(outside, "w") as f:
            f.write("secret")
        cases = [
            ("no start program", lambda r: os.remove(os.path.join(r, "StartOrvane.exe")), PASSWORD,
             "no start program \"StartOrvane.exe\""),
            ("empty folder", lambda r: [shutil.rmtree(r), os.mkdir(r)], PASSWORD, "no start program"),
            ("backslash", lambda r: write(r, "a\\b.txt"), PASSWORD, "cannot store \"a\\b.txt\""),
            ("not utf-8", lambda r: write(r, b"bin/\xff\xfe.dat"), PASSWORD, "not valid UTF-8"),
            ("long name", lambda r: [os.mkdir(os.path.join(r, "长" * 60)), write(r, "长" * 60 + "/" + "长" * 25 + ".txt")],
             PASSWORD, "longer than 255 bytes"),
            ("device name", lambda r: write(r, "NUL"), PASSWORD, "cannot store \"NUL\": Windows takes it for a device"),
            ("device name with extension", lambda r: write(r, "bin/nul.txt"), PASSWORD, "cannot store \"bin/nul.txt\""),
            ("device name before spaces", lambda r: write(r, "Com1 .log"), PASSWORD, "cannot store \"Com1 .log\""),
            ("printer port", lambda r: write(r, "资料/lpt9.dat"), PASSWORD, "cannot store \"资料/lpt9.dat\""),
            ("port with superscript", lambda r: write(r, "COM\u00b9"), PASSWORD, "cannot store \"COM\u00b9\""),
            ("device folder", lambda r: os.mkdir(os.path.join(r, "Aux")), PASSWORD, "cannot store \"Aux\""),
            ("trailing dot", lambda r: write(r, "bin/end."), PASSWORD, "ends with a space or dot"),
            ("trailing space", lambda r: write(r, "bin/end "), PASSWORD, "ends with a space or dot"),
            ("control character", lambda r: write(r, "bin/a\x01b"), PASSWORD, "holds a control character"),
        ] + [("character " + c, lambda r, c=c: write(r, "x" + c + "y"), PASSWORD, "holds '" + c + "'")
             for c in '<>:"|?*'] + [
            ("files differing in case", lambda r: write(r, "bin/TEXT.pak"), PASSWORD,
             "differ only in case are one name on Windows, where the game must install too: "
             "\"bin/TEXT.pak\" and \"bin/text.pak\""),
            ("folders differing in case", lambda r: [os.mkdir(os.path.join(r, "Bin")), write(r, "Bin/noise.pak")],
             PASSWORD, "\"Bin/\" and \"bin/\""),
            ("file and folder differing in case", lambda r: write(r, "BIN"), PASSWORD, "\"BIN\" and \"bin/\""),
            ("Unicode letters differing in case", lambda r: [write(r, "Ä.txt"), write(r, "ä.txt")], PASSWORD,
             "\"Ä.txt\" and \"ä.txt\""),
            ("link out", lambda r: os.symlink(outside, os.path.join(r, "bin", "link.txt")), PASSWORD,
             "leads out of the game folder"),
            ("link to folder", lambda r: os.symlink("资料", os.path.join(r, "more")), PASSWORD, "names a folder"),
            ("fifo", lambda r: os.mkfifo(os.path.join(r, "pipe")), PASSWORD, "neither a file nor a folder"),
            ("wrong password", lambda r: None, "not the password", "wrong password"),
        ]
        locked = os.path.join(self.dir, "locked")
        self.assertEqual(publish("keygen", "-o", locked).returncode, 0)
        for label, change, password, reason in cases:
            with self.subTest(label):
                game = game_with(label.replace(" ", "-"), change)
                out = os.path.join(self.dir, "refused-" + label.replace(" ", "-"))
                os.mkdir(out)
                key = locked if password != PASSWORD else self.key
                r = publish(*pack_args(game, out, key + ".key"), password=password)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(reason, r.stderr)
                self.assertEqual(os.listdir(out), [])
        # Names near the refused ones stay packable, and a file's case alone is kept.
        near = ["CONFIG.txt", "nul_x", "COM10", "LPT0.dat", "auxiliary/", "com.txt", ".hidden", "Ab.TXT"]
        game = game_with("near-names", lambda r: [os.mkdir(os.path.join(r, n)) if n.endswith("/") else write(r, n)
                                                  for n in near])
        out = os.path.join(self.dir, "near-names-out")
        self.pack(out, game=game)
        with zipfile.ZipFile(os.path.join(out, ZIP)) as zf:
            self.assertTrue(set(near) <= set(zf.namelist()), zf.namelist())
        # A link inside the folder is packed as a copy of its file.
        game = game_with("link-in", lambda r: os.symlink("说明.txt", os.path.join(r, "资料", "readme.txt")))
        out = os.path.join(self.dir, "link-in-out")
        self.pack(out, game=game)
        with zipfile.ZipFile(os.path.join(out, ZIP)) as zf:
            self.assertEqual(zf.read("资料/readme.txt"), self.files["资料/说明.txt"])
        # An output folder that did not exist is not left behind.
        missing = os.path.join(self.dir, "never-made")
        r = publish(*pack_args(game_with("x", lambda r: os.remove(os.path.join(r, "StartOrvane.exe"))), missing,
                               self.key + ".key"))
        self.assertEqual(r.returncode, 1)
        self.assertFalse(os.path.exists(missing))

    def test_player_file_patterns_go_into_the_manifest(self):
        out = os.path.join(self.dir, "player-files")
        self.pack(out, "--player-file", "资料/*.txt", "--player-file", "saves/**")
        with open(os.path.join(out, META), encoding="utf-8") as f:
            meta = f.read()
        self.assertIn('<orvane:player-file pattern="资料/*.txt"/>', meta)
        self.assertIn('<orvane:player-file pattern="saves/**"/>', meta)
        r = self.verify(out)
        self.assertEqual(r.returncode, 0, r.stderr)
        for bad in ["../x.ini", "/etc/*.conf", "a\\b.ini", "a//b", ""]:
            with self.subTest(bad):
                refused = os.path.join(self.dir, "player-refused")
                r = publish(*pack_args(self.game, refused, self.key + ".key", "--player-file", bad))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("--player-file", r.stderr)
                self.assertFalse(os.path.exists(refused))

    def test_unreadable_file_is_refused(self):
        game = os.path.join(self.dir, "unreadable")
        shutil.copytree(self.game, game)
        os.chmod(os.path.join(game, "bin", "text.pak"), 0)
        out = os.path.join(self.dir, "unreadable-out")
        os.mkdir(out)
        args = [PUBLISH] + pack_args(game, out, self.key + ".key")
        if os.geteuid() == 0:
            # root reads everything: run as nobody, who may read the rest.
            for d in [self.dir, game, out] + [os.path.join(game, x) for x in ["bin", "资料", "资料/空"]]:
                os.chmod(d, 0o777)
            os.chmod(self.key + ".key", 0o644)
            args = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + args
        try:
            r = run(args, password=PASSWORD)
        finally:
            os.chmod(self.key + ".key", 0o600)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("cannot read bin/text.pak: Permission denied", r.stderr)
        self.assertEqual(os.listdir(out), [])


class LinkRaceTest(PublishCase):
    """pack stores only what the scan saw in the folder: a file swapped for a
    link to an outside secret while pack runs never brings the secret into
    the signed archive."""

    def test_swapped_files_never_bring_outside_bytes(self):
        game = os.path.join(self.dir, "race")
        os.makedirs(os.path.join(game, "data"))
        with open(os.path.join(game, "StartOrvane.exe"), "wb") as f:
            f.write(b"#!/bin/sh\n")
        secret = b"SECRET-" * 512
        outside = os.path.join(self.dir, "race-secret.bin")
        with open(outside, "wb") as f:
            f.write(secret)
        honest = b"h" * len(secret)  # the same size: size checks alone cannot tell them apart
        victims = [os.path.join(game, "data", "file%02d.bin" % i) for i in range(16)]
        for v in victims:
            with open(v, "wb") as f:
                f.write(honest)
        stop = threading.Event()

        def swap():
            # Each victim in turn becomes a link to the secret and then a new
            # honest file, each put in place by one rename: at most one is a
            # link at a time, so the scan mostly sees files.
            while not stop.is_set():
                for i, v in enumerate(victims):
                    tmp = os.path.join(self.dir, "race-next-%02d" % i)  # outside the scan's sight
                    os.symlink(outside, tmp)
                    os.replace(tmp, v)
                    with open(tmp, "wb") as f:
                        f.write(honest)
                    os.replace(tmp, v)

        swapper = threading.Thread(target=swap)
        swapper.start()
        try:
            for i in range(40):
                out = os.path.join(self.dir, "race-out-%d" % i)
                r = publish(*pack_args(game, out, self.key + ".key", "--level", "0"))
                if r.returncode != 0:
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertRegex(r.stderr, r"data/file\d\d\.bin", r.stderr)
                    self.assertRegex(r.stderr, "leads out of the game folder|became a link|changed", r.stderr)
                    continue
                with open(os.path.join(out, ZIP), "rb") as f:
                    self.assertFalse(b"SECRET-" in f.read(), "pack %d stored the outside file" % i)
        finally:
            stop.set()
            swapper.join()


class Nginx:
    def __init__(self, root, conf_include):
        self.root = root
        os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
        conf = os.path.join(root, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""daemon off; master_process off; worker_processes 1; pid {r}/nginx.pid;
error_log {r}/error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log {r}/access.log;
  client_body_temp_path {r}/tmp/body; proxy_temp_path {r}/tmp/proxy; fastcgi_temp_path {r}/tmp/fcgi;
  uwsgi_temp_path {r}/tmp/uwsgi; scgi_temp_path {r}/tmp/scgi;
  include {inc};
}}
""".format(r=root, inc=conf_include))
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.proc = subprocess.Popen([nginx, "-p", root + "/", "-c", conf, "-e", root + "/error.log"])

    def wait_ready(self, url):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                urllib.request.urlopen(url, timeout=2).read()
                return
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
        raise AssertionError("nginx did not answer " + url)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)


class ServedTest(PublishCase):
    """The nginx block serves OUT as the installer and Metalink clients need."""

    def test_aria2c_downloads_from_the_manifest_and_mirrors_check(self):
        port = free_port()
        base = "http://127.0.0.1:%d" % port
        out = os.path.join(self.dir, "served")
        self.pack(out, "--listen", "127.0.0.1:%d" % port, "--url-prefix", "/pkg/",
                  mirrors=(base + "/pkg/", base + "/gone/"))
        server = Nginx(os.path.join(self.dir, "nginx"), os.path.join(out, "nginx-server.conf"))
        try:
            server.wait_ready(base + "/Default.ashx?typeid=664&netType=1")
            reply = urllib.request.urlopen(base + "/Default.ashx?typeid=664&netType=1")
            self.assertIn("charset=gbk", reply.headers["Content-Type"])
            with open(os.path.join(out, "Default.ashx"), "rb") as f:
                self.assertEqual(reply.read(), f.read())
            zip_url = base + "/pkg/" + urllib.parse.quote(ZIP)
            req = urllib.request.Request(zip_url, headers={"Range": "bytes=10-19", "Accept-Encoding": "gzip"})
            resp = urllib.request.urlopen(req)
            self.assertEqual(resp.status, 206)
            self.assertIsNone(resp.headers["Content-Encoding"])
            self.assertTrue(resp.headers["ETag"])
            with self.assertRaises(urllib.error.HTTPError):
                urllib.request.urlopen(base + "/pkg/nginx-server.conf")

            dl = os.path.join(self.dir, "aria2")
            os.mkdir(dl)
            r = run(["aria2c", "--check-integrity=true", "--max-tries=1", "--connect-timeout=5",
                     "--console-log-level=warn", "--summary-interval=0", "-d", dl,
                     "-M", os.path.join(out, META)], timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(os.path.join(dl, ZIP), "rb") as a, open(os.path.join(out, ZIP), "rb") as b:
                self.assertEqual(a.read(), b.read())

            r = self.verify(out, "--mirror-check")
            self.assertEqual(r.returncode, 1)
            self.assertIn("mirror %s/gone/" % base, r.stderr)
            self.assertIn("answers HEAD with status 404", r.stderr)
            self.assertNotIn("/pkg/", r.stderr)
        finally:
            server.stop()


    def test_the_block_serves_at_the_mirrors_folder_unless_told(self):
        """Without --url-prefix the block serves OUT where the mirror address
        puts it, so every address the package information and the manifest
        announce for this server answers, as the installer asks for them."""
        def url_of(info, key):
            with open(info, "rb") as f:
                lines = f.read().decode("gbk").split("\r\n")
            return dict(line.split("=", 1) for line in lines[1:] if "=" in line)[key]

        cases = [
            # label, mirrors ({base} is this server), extra options, folder served
            ("the first mirror's folder", ["{base}/orvane/", "http://dl2.example.invalid/x/"], [], "/orvane/"),
            ("a mirror without its final slash", ["{base}/games/orvane"], [], "/games/orvane/"),
            ("a mirror at the root", ["{base}"], [], "/"),
            ("the mirror --server-name names", ["http://dl1.example.invalid/cn/", "{base}/us/"],
             ["--server-name", "127.0.0.1"], "/us/"),
            ("an escaped folder", ["{base}/%E6%B8%B8%E6%88%8F/"], [], "/游戏/"),
            ("--url-prefix given (a proxy before this server)", ["http://cdn.example.invalid/orvane/"],
             ["--url-prefix", "/pkg/"], "/pkg/"),
        ]
        for label, mirrors, extra, folder in cases:
            with self.subTest(label):
                port = free_port()
                base = "http://127.0.0.1:%d" % port
                out = os.path.join(self.dir, "at-" + str(port))
                self.pack(out, "--listen", "127.0.0.1:%d" % port, *extra,
                          mirrors=[m.format(base=base) for m in mirrors])
                info = os.path.join(out, NAME + ".info")
                server = Nginx(os.path.join(self.dir, "nginx-" + str(port)), os.path.join(out, "nginx-server.conf"))
                try:
                    server.wait_ready(base + "/Default.ashx?typeid=664&netType=1")
                    served = [url_of(info, "Url"), url_of(info, "Manifest")]
                    served.append(served[1] + ".minisig")
                    for url, name in zip(served, (ZIP, META, META + ".minisig")):
                        if not url.startswith(base):  # the proxy's address
                            url = base + folder + urllib.parse.quote(name)
                        with urllib.request.urlopen(url) as resp, open(os.path.join(out, name), "rb") as f:
                            self.assertEqual(resp.read(), f.read(), url)
                finally:
                    server.stop()

        # A folder nginx cannot hold as it is names the way out.
        for label, mirror in [("space", "http://h/a%20b/"), ("line break", "http://h/a%0Ab/"),
                              ("brace", "http://h/a%7Bb/")]:
            with self.subTest(label):
                out = os.path.join(self.dir, "refused-" + label.replace(" ", "-"))
                r = publish(*pack_args(self.game, out, self.key + ".key", mirrors=(mirror,)))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("give --url-prefix", r.stderr)
                self.assertFalse(os.path.exists(out))


class MergeTest(PublishCase):
    def test_two_variants_share_the_reply_in_order(self):
        out = os.path.join(self.dir, "two")
        self.pack(out, "--file-name", "Full")
        lite = os.path.join(self.dir, "game-lite")
        shutil.copytree(self.game, lite)
        os.remove(os.path.join(lite, "bin", "noise.pak"))
        r = publish("pack", lite, "--name", "Orvane1.0.3精简版", "--version", "1.0.3", "--variant", "精简版",
                    "--key", self.key + ".key", "-o", out, "--file-name", "Lite", "--mirror", "http://h/")
        self.assertEqual(r.returncode, 0, r.stderr)
        # Packing the first again keeps its place.
        self.pack(out, "--file-name", "Full")
        with open(os.path.join(out, "Default.ashx"), "rb") as f:
            reply = f.read().decode("gbk")
        self.assertLess(reply.index("[完整版]"), reply.index("[精简版]"))
        self.assertEqual(reply.count("[完整版]"), 1)
        r = self.verify(out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("ok: Full.meta4", r.stdout)
        self.assertIn("ok: Lite.meta4", r.stdout)


class DemoKeyTest(PublishCase):
    """tools/demo_key.py: the demo's key pair, made without any program of ours,
    is a minisign key pair that minisign and orvane-publish both sign with."""

    def test_demo_key_pair_signs_for_minisign_and_us(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "demo_key.py")
        folder = os.path.join(self.dir, "demo-key")
        r = run([sys.executable, script, folder])
        self.assertEqual(r.returncode, 0, r.stderr)
        key, pub = os.path.join(folder, "publisher.key"), os.path.join(folder, "publisher.pub")
        self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)
        with open(pub, encoding="ascii") as f:
            first = f.read()
        # A second run keeps the pair: one per checkout.
        self.assertEqual(run([sys.executable, script, folder]).returncode, 0)
        with open(pub, encoding="ascii") as f:
            self.assertEqual(f.read(), first)

        sample = os.path.join(self.dir, "demo-sample.txt")
        with open(sample, "w", encoding="utf-8") as f:
            f.write("演示\n")
        r = run(["minisign", "-S", "-s", key, "-m", sample, "-t", "by minisign"])
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run(["minisign", "-V", "-p", pub, "-m", sample])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("by minisign", r.stdout)

        out = os.path.join(self.dir, "demo-signed")
        r = publish(*pack_args(self.game, out, key, "--level", "1"))
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run(["minisign", "-V", "-p", pub, "-m", os.path.join(out, META)])
        self.assertEqual(r.returncode, 0, r.stderr)
        r = publish("verify", out, "--pub", pub)
        self.assertEqual(r.returncode, 0, r.stderr)


@unittest.skipUnless(os.environ.get("ORVANE_PUBLISH_SLOW") == "1", "slow: set ORVANE_PUBLISH_SLOW=1")
class LargeFileTest(PublishCase):
    def test_file_over_4_gib_gets_zip64(self):
        game = os.path.join(self.dir, "big")
        os.mkdir(game)
        with open(os.path.join(game, "StartOrvane.exe"), "wb") as f:
            f.write(b"#!/bin/sh\n")
        big = (4 << 30) + 12345
        with open(os.path.join(game, "huge.pak"), "wb") as f:
            f.truncate(big)  # sparse
            f.seek(big - 5)
            f.write(b"tail!")
        out = os.path.join(self.dir, "big-out")
        self.pack(out, "--level", "1", game=game)
        with zipfile.ZipFile(os.path.join(out, ZIP)) as zf:
            info = zf.getinfo("huge.pak")
            self.assertEqual(info.file_size, big)
            with zf.open(info) as f:
                f.seek(big - 5)
                self.assertEqual(f.read(), b"tail!")
        r = self.verify(out)
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
