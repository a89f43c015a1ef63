#!/usr/bin/env python3
"""The installer program driven from outside as a player drives it, against
the demo package service: the same scenarios for the Linux program and for the
Windows program under Wine.

  scenarios_test.py --installer PATH [--work DIR] [unittest options]

PATH is the Linux orvane-installer or orvane-installer.exe; an .exe runs under
Wine (scripts/wine-env.sh) in a prefix of the suite's own, whose desktop folder
is a plain folder inside the prefix. All windows live on a private Xvfb; the
service runs on a free port, which each scenario's installer is given
(--package-host), so the suite runs beside a demo or another run of itself.
Exits 77 (skipped) when the installer does not exist.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools"))
import demo_walk as dw  # noqa: E402

SKIPPED = 77
CLOSE_BTN = (415, 10, 435, 30)  # of a stage window
MIN_BTN = (394, 10, 414, 30)
ASK_CANCEL = (223, 140, 331, 177)
ASK_NOTICE_CLOSE = (149, 140, 257, 177)  # the only button of a notice; a gap between a question's two
LITE_SECTION, LITE_INDEX, LITE_FILE = dw.VARIANTS["lite"]
ARCHIVE_NAME = "Orvane1.0.3" + LITE_SECTION + ".zip"

OPTIONS = None  # the command line's settings, read in main()


class Run:
    """The installer started for one scenario, in a folder of its own."""

    def __init__(self, suite, name):
        self.suite = suite
        self.t = t = suite.target
        self.dir = os.path.join(suite.work, "runs", name)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.prog_dir = os.path.join(self.dir, "program")
        os.makedirs(self.prog_dir)
        self.prog = os.path.join(self.prog_dir, self.t.program_name())
        shutil.copy2(t.path, self.prog)
        self.settings = os.path.splitext(self.prog)[0] + ".dat"
        self.root = os.path.join(t.folder(os.path.join(suite.work, "cases"), "scenarios"), name)
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        self.install_dir = os.path.join(self.root, "Games", "Orvane")
        self.archive = os.path.join(self.install_dir, ARCHIVE_NAME)
        home = dw.prepare_demo_home(self.dir)
        self.desktop = t.desktop(home)
        for old in os.listdir(self.desktop):
            os.remove(os.path.join(self.desktop, old))
        # A runtime folder of its own: installers of other runs are not "the first".
        env = dict(t.env(suite.display.env, home), XDG_RUNTIME_DIR=self.dir)
        self.output = os.path.join(self.dir, "output.txt")
        with open(self.output, "w") as out:
            self.proc = suite.procs.start("installer", t.command(self.prog) + dw.service_args(suite.port),
                                          cwd=self.prog_dir, env=env,
                                          stdout=out, stderr=subprocess.STDOUT)
        self.w = suite.walker

    # Windows of the program.
    def alive(self):
        if self.proc.poll() is not None:
            raise AssertionError("the installer ended early (exit %s): %s" % (self.proc.returncode, self.out()))

    def out(self):
        with open(self.output, errors="replace") as f:
            return f.read()[-2000:]

    def group(self):
        """(shell, stage) of the visible group, each (id, (x, y, w, h)), or None."""
        wins = self.w.windows()
        shells, stages = self.w.of_size(dw.SHELL_SIZE, wins), self.w.of_size(dw.STAGE_SIZE, wins)
        if len(shells) == 1 and len(stages) == 1:
            return list(shells.items())[0], list(stages.items())[0]
        return None

    def wait_group(self, timeout=90):
        return self.w.wait("the shell window and a stage window", lambda: (self.alive(), self.group())[1], timeout)

    def wait_ask(self, timeout=30):
        asks = self.w.wait("the question window", lambda: (self.alive(), self.w.of_size(dw.ASK_SIZE))[1], timeout)
        time.sleep(0.5)
        return list(asks.values())[0]

    def wait_no_ask(self, timeout=15):
        self.w.wait("the question window to go", lambda: not self.w.of_size(dw.ASK_SIZE), timeout)

    def wait_exit(self, timeout):
        end = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < end:
            time.sleep(0.2)
        if self.proc.poll() is None:
            raise AssertionError("the installer did not end within %d s" % timeout)
        return self.proc.returncode

    # Input.
    def type_dir(self, stage, text, then=None):
        """Types into the directory box of stage (id, geometry). Without a window
        manager nothing gives the window the keyboard back after a question
        closed: the focus is set as a window manager would on the click."""
        self.w.xdo("windowfocus", "--sync", str(stage[0]), check=False)
        self.w.click(stage[1], dw.DIR_EDIT)
        # Select all as every edit box does, Windows' EDIT control included.
        self.w.xdo("key", "--clearmodifiers", "End", "shift+Home", "BackSpace")
        if text:
            self.w.xdo("type", "--delay", "15", text)
        if then:
            self.w.xdo("key", "--clearmodifiers", then)
        time.sleep(0.4)

    def choose_lite_and_start(self, stage, directory):
        self.type_dir(stage, self.t.dir_text(directory))
        self.w.click(stage[1], dw.VERSION_CK[LITE_INDEX])
        time.sleep(0.4)
        self.w.click(stage[1], dw.START_BTN)

    # Outcome.
    def game_record(self):
        path = os.path.join(self.install_dir, "game-started.txt")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def check_installed(self, test, players_own=()):
        """The end of the road: the client extracted byte for byte (but for the
        player's own files named), the game started in its folder, the shortcut
        on the desktop, archive and settings file gone."""
        test.assertTrue(test.wait_true(lambda: self.game_record(), 30), "the game did not start")
        where = re.escape(self.t.dir_text(self.install_dir))
        test.assertRegex(self.game_record(), r"game started in %s[\\/]? " % where)
        with zipfile.ZipFile(os.path.join(self.suite.mirror, LITE_FILE)) as zf:
            for info in zf.infolist():
                if info.is_dir() or info.filename in players_own:
                    continue
                with open(os.path.join(self.install_dir, info.filename), "rb") as f:
                    test.assertEqual(f.read(), zf.read(info), info.filename)
        # A shell link on Windows; a launcher the desktop can start on Linux.
        test.assertIn(self.t.shortcut(), os.listdir(self.desktop))
        test.assertFalse(os.path.exists(self.archive), "the archive was not deleted")
        test.assertFalse(os.path.exists(self.settings), "the settings file was not deleted")


class ScenarioTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.target = OPTIONS.target
        cls.work = OPTIONS.work
        cls.procs = dw.Processes()
        try:
            cls.target.prepare()
            cls.display = dw.Display(cls.procs, cls.work, size=(1280, 1024))
            cls.walker = dw.Walker(cls.display, os.path.join(cls.work, "screens"))
        except Exception:
            cls.procs.stop_all()
            raise
        cls.port = 0  # the service's, chosen free at its first start
        cls.state = os.path.join(cls.work, "service-windows" if cls.target.windows else "service")
        cls.mirror = os.path.join(cls.state, "www", "packages")
        cls.access_log = os.path.join(cls.state, "nginx", "access.log")

    @classmethod
    def tearDownClass(cls):
        cls.target.stop()
        cls.procs.stop_all()

    def setUp(self):
        self.case_procs = dw.Processes()
        self.service = self.start_service()
        self.log_start = os.path.getsize(self.access_log) if os.path.exists(self.access_log) else 0

    def tearDown(self):
        # The screen as the scenario left it, to see what a failure looked like.
        self.screen(self.id().rpartition(".")[2])
        # Wine's server and tray go with each scenario, so that none sees the last one's.
        self.target.stop()
        self.case_procs.stop_all()
        dw.Processes().stop(self.service)

    def screen(self, name):
        """Saves the screen as screens/NAME.png in the work folder."""
        try:
            shot = os.path.join(self.work, "screens", name + ".png")
            os.makedirs(os.path.dirname(shot), exist_ok=True)
            subprocess.run([dw.CONVERT, "xwd:-", shot], input=self.display.grab(), timeout=60)
        except (OSError, subprocess.SubprocessError):
            pass

    def start_service(self, rate="512k"):
        # The port of the last scenario while it stays free: the installer of
        # each scenario is told which one (a run beside the demo, or beside
        # another test run, takes another).
        proc, port = dw.start_service_anywhere(dw.Processes(), self.port, self.state, rate,
                                               os.path.join(self.work, "service.log"), self.target.start_program)
        type(self).port = port
        return proc

    def start(self):
        run = Run(self, self.id().rpartition(".")[2])
        self.case_procs.items.append(("installer", run.proc))
        return run

    def wait_true(self, cond, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if cond():
                return True
            time.sleep(0.1)
        return False

    def archive_gets(self):
        """Requests for the light variant's archive that the mirror answered since the scenario began."""
        try:
            with open(self.access_log, "rb") as f:
                f.seek(self.log_start)
                lines = f.read().decode("utf-8", "replace").splitlines()
        except OSError:
            return 0
        return sum(1 for line in lines if '"GET /packages/%s' % LITE_FILE in line
                   and re.search(r'" (200|206) ', line))

    def archive_bytes(self):
        """Body bytes the mirror sent of the light variant's archive since the scenario began."""
        with open(self.access_log, "rb") as f:
            f.seek(self.log_start)
            lines = f.read().decode("utf-8", "replace").splitlines()
        return sum(int(m.group(1)) for line in lines if '"GET /packages/%s' % LITE_FILE in line
                   for m in [re.search(r'" (?:200|206) (\d+)', line)] if m)

    def same_place(self, a, b):
        return a[1][:2] == b[1][:2]

    # The scenarios.

    def test_shape_and_drag(self):
        run = self.start()
        (_, shell), (_, stage) = run.wait_group()
        time.sleep(1.0)
        xdo, sx, sy = run.w.xdo, shell[0], shell[1]
        # A press in a transparent corner of the outline is not a press on the
        # window: dragging from there moves nothing.
        xdo("mousemove", str(sx + 1), str(sy + 1), "mousedown", "1")
        for k in (10, 40, 80):
            xdo("mousemove", str(sx + 1 + k), str(sy + 1 + k))
            time.sleep(0.15)
        xdo("mouseup", "1")
        time.sleep(0.8)
        same = run.wait_group()
        self.assertEqual(same[0][1][:2], shell[:2])
        # A press on the opaque scroll starts a drag; the group moves once, at
        # the release, by the distance from the first move.
        ox = opaque_x(200)
        px, py = sx + ox + 5, sy + 200
        xdo("mousemove", str(px), str(py), "mousedown", "1")
        time.sleep(0.1)
        xdo("mousemove", str(px + 2), str(py + 2))
        time.sleep(0.15)
        for k in (40, 90, 152):
            xdo("mousemove", str(px + k), str(py + k * 2 // 3))
            time.sleep(0.15)
        time.sleep(0.3)
        self.assertEqual(run.wait_group()[0][1][:2], shell[:2], "the group moved before the release")
        xdo("mouseup", "1")
        # The stage window follows the shell window on its own: wait for both.
        moved = run.w.wait("the group to move", lambda: (
            lambda g: g if g and g[0][1][0] != sx and g[1][1][0] != stage[0] else None)(run.group()), 15)
        self.assertEqual(moved[0][1][:2], (sx + 150, sy + 99))
        self.assertEqual(moved[1][1][:2], (sx + 150 + 78, sy + 99 + 78))
        self.assertIsNone(run.proc.poll())

    def test_minimise_to_tray_and_restore(self):
        tray = start_tray(self.case_procs, self.work, self.display.env)
        run = self.start()
        shell, stage = run.wait_group()
        time.sleep(1.0)
        run.w.click(stage[1], MIN_BTN)
        run.w.wait("the group to leave the screen", lambda: (run.alive(), not any(
            g[2:] in (dw.SHELL_SIZE, dw.STAGE_SIZE) for g in run.w.windows().values()))[1], 20)
        icon = run.w.wait("the tray icon", lambda: tray_icon(self.display.env, tray), 20)
        time.sleep(0.5)
        run.w.xdo("mousemove", str(icon[0]), str(icon[1]), "sleep", "0.15", "click", "1")
        back = run.wait_group(20)
        self.assertEqual(back[0][1][:2], shell[1][:2])
        self.assertEqual(back[1][1][:2], stage[1][:2])
        self.assertIsNone(run.proc.poll())

    def test_close_question(self):
        run = self.start()
        shell, stage = run.wait_group()
        time.sleep(1.0)
        run.w.click(stage[1], CLOSE_BTN)
        ask = run.wait_ask()
        run.w.click(ask, ASK_CANCEL)
        run.wait_no_ask()
        time.sleep(0.5)
        self.assertTrue(self.same_place(run.wait_group()[1], stage))
        self.assertIsNone(run.proc.poll())
        run.w.click(stage[1], CLOSE_BTN)
        ask = run.wait_ask()
        run.w.click(ask, dw.CONFIRM_BTN)
        self.assertEqual(run.wait_exit(30), 0)

    def test_directory_checks(self):
        run = self.start()
        shell, stage = run.wait_group()
        time.sleep(1.0)
        # Enter on a relative path: the notice that the path is wrong.
        run.type_dir(stage, "games" + ("\\" if self.target.windows else "/") + "orvane", then="Return")
        ask = run.wait_ask()
        run.w.click(ask, ASK_NOTICE_CLOSE)
        run.wait_no_ask()
        # Start without a directory: the notice asking for one.
        run.type_dir(stage, "")
        run.w.click(stage[1], dw.START_BTN)
        ask = run.wait_ask()
        run.w.click(ask, ASK_NOTICE_CLOSE)
        run.wait_no_ask()
        # Start with a missing directory: the question to create it; cancel
        # creates nothing and stays.
        run.choose_lite_and_start(stage, run.install_dir)
        ask = run.wait_ask()
        run.w.click(ask, ASK_CANCEL)
        run.wait_no_ask()
        time.sleep(0.5)
        self.assertEqual(run.wait_group()[1][0], stage[0])
        self.assertFalse(os.path.exists(os.path.join(run.root, "Games")))
        self.assertFalse(os.path.exists(os.path.join(run.prog_dir, "games")))
        self.assertEqual(self.archive_gets(), 0)
        self.assertIsNone(run.proc.poll())

    def test_installing_over_an_installed_game_asks_first(self):
        run = self.start()
        # The game is installed there, and the player changed one of its files.
        with zipfile.ZipFile(os.path.join(self.mirror, LITE_FILE)) as zf:
            zf.extractall(run.install_dir)
            edited = next(i.filename for i in zf.infolist() if not i.is_dir())
        edited_path = os.path.join(run.install_dir, edited)
        with open(edited_path, "wb") as f:
            f.write(b"the player's own settings")
        shell, stage = run.wait_group()
        time.sleep(1.0)
        run.choose_lite_and_start(stage, run.install_dir)
        # The question that game files will be replaced; cancel keeps them.
        ask = run.wait_ask()
        run.w.click(ask, ASK_CANCEL)
        run.wait_no_ask()
        time.sleep(0.5)
        self.assertEqual(run.wait_group()[1][0], stage[0])
        with open(edited_path, "rb") as f:
            self.assertEqual(f.read(), b"the player's own settings")
        self.assertFalse(os.path.exists(run.archive))
        self.assertEqual(self.archive_gets(), 0)
        self.assertIsNone(run.proc.poll())

    def test_a_damaged_installation_is_repaired_from_the_bytes_it_lacks(self):
        # The game as an installation leaves it (its files and the signed
        # manifest it came with), then one file damaged, one removed, the
        # player's own settings edited, and a save of the player's beside them.
        run = self.start()
        with zipfile.ZipFile(os.path.join(self.mirror, LITE_FILE)) as zf:
            zf.extractall(run.install_dir)
            for info in zf.infolist():
                os.chmod(os.path.join(run.install_dir, info.filename), (info.external_attr >> 16) & 0o777 or 0o644)
        record = os.path.join(run.install_dir, ".orvane")
        os.makedirs(record)
        manifest = os.path.splitext(LITE_FILE)[0] + ".meta4"
        for name, kept in ((manifest, "manifest.meta4"), (manifest + ".minisig", "manifest.meta4.minisig")):
            shutil.copyfile(os.path.join(self.mirror, name), os.path.join(record, kept))
        damaged = os.path.join(run.install_dir, "data", "ui", "interface.pak")
        with open(damaged, "r+b") as f:
            f.seek(1000)
            f.write(b"\0damaged")
        os.remove(os.path.join(run.install_dir, "readme.txt"))
        settings = os.path.join(run.install_dir, "config", "client.ini")
        with open(settings, "ab") as f:
            f.write(b"\r\n[Player]\r\nFullscreen=1\r\n")
        with open(settings, "rb") as f:
            edited_settings = f.read()
        save = os.path.join(run.install_dir, "saves", "slot1.sav")
        os.makedirs(os.path.dirname(save))
        with open(save, "wb") as f:
            f.write(b"the player's save")
        shell, stage = run.wait_group()
        time.sleep(1.0)
        run.choose_lite_and_start(stage, run.install_dir)
        # The question to check and repair, then the result; the game starts.
        run.w.click(run.wait_ask(), dw.CONFIRM_BTN)
        run.wait_no_ask()
        result = run.wait_ask(120)
        self.screen("repair-result")
        run.w.click(result, ASK_NOTICE_CLOSE)
        self.assertEqual(run.wait_exit(60), 0, run.out())
        run.check_installed(self, players_own={"config/client.ini"})
        with open(save, "rb") as f:
            self.assertEqual(f.read(), b"the player's save")
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), edited_settings, "the player's settings were replaced")
        # The two entries' bytes came, not the archive.
        fetched = self.archive_bytes()
        self.assertGreater(fetched, 0)
        self.assertLess(fetched, os.path.getsize(os.path.join(self.mirror, LITE_FILE)) // 3)

    def test_stop_continue_and_the_whole_installation(self):
        run = self.start()
        shell, stage = run.wait_group()
        dir_id = stage[0]
        time.sleep(1.0)
        run.choose_lite_and_start(stage, run.install_dir)
        ask = run.wait_ask()
        run.w.click(ask, dw.CONFIRM_BTN)
        run.wait_no_ask()
        dl_id, dl = run.w.wait("the download window", lambda: (run.alive(), next(
            ((i, g) for i, g in run.w.of_size(dw.STAGE_SIZE).items() if i != dir_id), None))[1], 30)
        run.w.wait("the download to begin", lambda: os.path.exists(run.archive + ".at"), 60)
        time.sleep(1.0)
        rows = dw.StageRows(self.display, dl)
        ref = rows.read(self.display.grab())
        run.w.click(dl, dw.STOP_BTN)
        run.w.wait("the download to pause", lambda: rows.read(self.display.grab())[2] != ref[2], 20)
        run.w.click(dl, dw.CONTINUE_BTN)
        # The pause button is back, or the download already finished.
        run.w.wait("the download to continue", lambda: rows.read(self.display.grab())[2] == ref[2]
                   or not os.path.exists(run.archive + ".at"), 20)
        self.assertEqual(run.wait_exit(180), 0, run.out())
        run.check_installed(self)

    def test_archive_on_disk_that_matches_is_reused(self):
        run = self.start()
        shell, stage = run.wait_group()
        os.makedirs(run.install_dir)
        shutil.copyfile(os.path.join(self.mirror, LITE_FILE), run.archive)
        time.sleep(1.0)
        run.choose_lite_and_start(stage, run.install_dir)  # the folder exists: no question
        self.assertEqual(run.wait_exit(120), 0, run.out())
        run.check_installed(self)
        self.assertEqual(self.archive_gets(), 0, "the archive was downloaded although it was there")

    def test_archive_on_disk_that_does_not_match_is_downloaded_again(self):
        run = self.start()
        shell, stage = run.wait_group()
        os.makedirs(run.install_dir)
        with open(os.path.join(self.mirror, LITE_FILE), "rb") as f:
            good = f.read()
        with open(run.archive, "wb") as f:
            f.write(good[: len(good) // 2] + bytes(len(good) - len(good) // 2))
        time.sleep(1.0)
        run.choose_lite_and_start(stage, run.install_dir)
        self.assertEqual(run.wait_exit(180), 0, run.out())
        run.check_installed(self)
        self.assertGreater(self.archive_gets(), 0)

    def test_package_information_the_signed_manifest_does_not_vouch_for_is_refused(self):
        # The package information announces another digest for the light
        # variant than its signed manifest: refused before anything is downloaded.
        reply_path = os.path.join(self.state, "www", "packages", "Default.ashx")
        with open(reply_path, "rb") as f:
            reply = f.read()
        section = ("[" + LITE_SECTION + "]").encode("gbk")
        head, _, tail = reply.partition(section)
        tail = re.sub(rb"Md5=[0-9a-f]{32}", b"Md5=" + b"0" * 32, tail, count=1)
        with open(reply_path, "wb") as f:
            f.write(head + section + tail)
        run = self.start()
        shell, stage = run.wait_group()
        dir_id = stage[0]
        time.sleep(1.0)
        run.choose_lite_and_start(stage, run.install_dir)
        asks = run.w.wait("the question to create the folder", lambda: run.w.of_size(dw.ASK_SIZE), 30)
        time.sleep(0.5)
        first, geometry = next(iter(asks.items()))
        run.w.click(geometry, dw.CONFIRM_BTN)
        # The reason follows at once in a question window of its own, maybe
        # before the first is gone: the one that is not the first.
        notices = run.w.wait("the refusal notice",
                             lambda: {w: g for w, g in run.w.of_size(dw.ASK_SIZE).items() if w != first}, 60)
        time.sleep(0.5)
        # The reason, and the directory window stays.
        run.w.click(next(iter(notices.values())), ASK_NOTICE_CLOSE)
        run.wait_no_ask()
        time.sleep(0.5)
        self.assertEqual(run.wait_group()[1][0], dir_id)
        self.assertIsNone(run.proc.poll())
        self.assertFalse(os.path.exists(run.archive))
        self.assertIsNone(run.game_record())
        self.assertEqual(self.archive_gets(), 0)


def opaque_x(y):
    """First x of the outline picture's row y, left of the stage windows, whose alpha is 255."""
    raw = subprocess.run([dw.CONVERT, os.path.join(REPO, "skin", "Outline.png"), "-alpha", "extract",
                          "-crop", "78x1+0+%d" % y, "+repage", "gray:-"],
                         capture_output=True, check=True, timeout=30).stdout
    return next(x for x, a in enumerate(raw) if a == 255)


def start_tray(procs, work, env):
    """An X11 system tray (XEmbed) at the bottom of the screen: tint2 with its tray only."""
    rc = os.path.join(work, "tint2rc")
    with open(rc, "w") as f:
        f.write("panel_items = S\npanel_position = bottom right horizontal\npanel_size = 200 34\n"
                "panel_background_id = 0\nsystray_icon_size = 24\nsystray_padding = 4 2 4\n")
    proc = procs.start("tint2", ["tint2", "-c", rc], env=env, stdout=subprocess.DEVNULL,
                       stderr=open(os.path.join(work, "tint2.log"), "w"))
    end = time.monotonic() + 20
    while time.monotonic() < end:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "tint2"], env=env,
                             capture_output=True, text=True).stdout
        if out.strip():
            time.sleep(0.5)
            return proc
        time.sleep(0.1)
    raise AssertionError("tint2 did not start")


def tray_icon(env, tray):
    """Centre on the screen of an icon docked in the tray (a small square in the
    panel at the bottom of the screen; the tray gives it its size), or None."""
    if tray.poll() is not None:
        raise AssertionError("the tray ended")
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    for line in tree.splitlines():
        m = re.search(r"\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$", line)
        w, h, x, y = (int(g) for g in m.groups()) if m else (0, 0, 0, 0)
        if w == h and 12 <= w <= 32 and y >= 1024 - 34:
            return x + w // 2, y + h // 2
    return None


def main():
    global OPTIONS
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--installer", required=True)
    ap.add_argument("--work", default=os.path.join(REPO, "build", "scenarios"))
    args, rest = ap.parse_known_args()
    if not os.path.exists(args.installer):
        print("scenarios: no installer at %s: skipped" % args.installer)
        return SKIPPED
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    args.work = work
    args.target = dw.Installer(args.installer, work)
    OPTIONS = args
    prog = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2, warnings="ignore")
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
