#!/usr/bin/env python3
"""Runs the installer against the demo package service.

  demo_walk.py [--installer PATH | --windows] [--headless | --interactive] [options]

--interactive (the default when DISPLAY is set): starts the demo package
service and the installer on the current display and waits until the player
has finished; the service is stopped afterwards.

--headless: starts a private X server (Xvfb) and walks through the whole
installation as a player would, with xdotool: types an install directory,
answers the question to create it, watches the download (pausing and resuming
it once), the verification and the extraction, and waits for the game to
start. A screenshot of every stage is saved. HOME and the XDG folders point
into the demo folder, so the real desktop is not touched.

--windows (or an installer that is an .exe): the Windows installer under Wine
(scripts/wine-env.sh), in a Wine prefix of the demo folder's own whose desktop
is a folder of the prefix; the game is installed in C:\\Games\\Orvane of that
prefix, and the demo service packs the Windows demo client
(build/windows/tools/orvane-demo-game.exe) as StartOrvane.exe.

The service listens on the port the installer was built for when that port is
free, else on a free one; the installer is told which (--package-host,
--home-page), so a walk can run beside a demo that is already running.
--port N (or ORVANE_DEMO_PORT=N) takes port N or none: a port in use ends the
walk before anything starts, naming it.

Everything is stopped on the way out, also on Ctrl-C or SIGTERM.
"""

import argparse
import mmap
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"

# Window sizes from the layouts: the shell window (its outline picture), the
# stage windows and the question window.
SHELL_SIZE = (640, 401)
STAGE_SIZE = (465, 267)
ASK_SIZE = (395, 200)

# Control rectangles (left, top, right, bottom) inside the stage and question windows.
DIR_EDIT = (25, 75, 367, 108)
VERSION_CK = [(280, 145, 306, 171), (280, 173, 306, 199)]
START_BTN = (155, 210, 311, 259)
STOP_BTN = START_BTN
CONTINUE_BTN = START_BTN
CONFIRM_BTN = (75, 140, 183, 177)

# Section name, option position and file on the demo mirror of each variant.
VARIANTS = {"full": ("完整版", 0, "OrvaneFull.zip"), "lite": ("精简版", 1, "OrvaneLite.zip")}


class WalkError(Exception):
    pass


def log(msg):
    print("demo: " + msg, flush=True)


def centre(rect):
    l, t, r, b = rect
    return (l + r) // 2, (t + b) // 2


def package_host_of(installer):
    """host:port the installer was built for, from its build folder's CMake cache."""
    cache = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(installer))), "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8") as f:
            for line in f:
                if line.startswith("PackageInfoHost:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return "127.0.0.1:47664"


class Processes:
    """Children started by the walk; all are stopped by stop_all, newest first."""

    def __init__(self):
        self.items = []

    def start(self, name, argv, **kw):
        proc = subprocess.Popen(argv, **kw)
        self.items.append((name, proc))
        return proc

    def stop(self, proc, timeout=15):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def stop_all(self):
        for _, proc in reversed(self.items):
            try:
                self.stop(proc)
            except Exception:  # keep stopping the others
                pass


def read_line(proc, timeout, what):
    """First line of a child's stdout, or an error after timeout seconds."""
    box = []
    t = threading.Thread(target=lambda: box.append(proc.stdout.readline()), daemon=True)
    t.start()
    t.join(timeout)
    if not box or not box[0]:
        raise WalkError("%s did not start" % what)
    return box[0].strip()


def start_service(procs, port, state, rate, log_path, start_program=None):
    argv = [os.path.join(HERE, "demo-service.sh"), "--port", str(port), "--state", state]
    if rate:
        argv += ["--rate", rate]
    if start_program:
        argv += ["--start-program", start_program]
    logf = open(log_path, "a")
    proc = procs.start("service", argv, stdout=subprocess.PIPE, stderr=logf, text=True)
    line = read_line(proc, 600, "the demo package service (see %s)" % log_path)
    if "ready" not in line:
        raise WalkError("the demo package service did not start: %s (see %s)" % (line, log_path))
    log(line)
    return proc


def port_busy(port):
    import socket
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def port_in_use_text(port):
    """What a player reads when the port asked for is taken."""
    return ("demo: port %d on 127.0.0.1 is in use (another program, or a demo that is still running); "
            "choose another with --port N or ORVANE_DEMO_PORT=N" % port)


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def service_args(port):
    """The installer's options that point it at the demo service on `port`."""
    return ["--package-host", "127.0.0.1:%d" % port, "--home-page", "http://127.0.0.1:%d/" % port]


def start_service_anywhere(procs, preferred, state, rate, log_path, start_program=None):
    """Starts the demo service on `preferred` when that port is free, else on a
    free one, so that a second walk or test run beside a running demo does not
    collide with it. A port that another program takes between the choice and
    nginx's start is left for another. Returns (process, port)."""
    for attempt in range(8):
        port = preferred if attempt == 0 and preferred and not port_busy(preferred) else free_port()
        try:
            return start_service(procs, port, state, rate, log_path, start_program), port
        except WalkError:
            if not port_busy(port) or attempt == 7:
                raise
            log("port %d was taken meanwhile; trying another" % port)


def count_range_requests(access_log, start, wanted):
    """Partial-content answers for the mirror file named, logged after offset start."""
    try:
        with open(access_log, "rb") as f:
            f.seek(start)
            lines = f.read().decode("utf-8", "replace").splitlines()
    except OSError:
        return 0
    return sum(1 for line in lines if '"GET /packages/%s' % wanted in line and '" 206 ' in line)


def prepare_demo_home(demo):
    """A fresh home folder of its own for the installer, with desktop and download
    folders; launchers left by an earlier walk would hide what this one wrote."""
    home = os.path.join(demo, "home")
    shutil.rmtree(home, ignore_errors=True)
    for sub in ("Desktop", "Downloads", ".config", ".cache", ".local/share"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    return home


class Installer:
    """One installer program: the Linux one, or the Windows one (an .exe) under
    Wine in a prefix of its own below `work` (scripts/wine-env.sh gives the
    prefix user folders of its own, so its desktop is a folder of the prefix and
    no program touches the real home folder)."""

    def __init__(self, path, work):
        self.path = os.path.abspath(path)
        self.windows = self.path.lower().endswith(".exe")
        self.start_program = None
        self.wine_env = {}
        if self.windows:
            build = os.path.dirname(os.path.dirname(self.path))
            # Packed as the demo client's StartOrvane.exe: the Windows side
            # extracts no Unix permission bits, so it cannot start a script.
            self.start_program = os.path.join(build, "tools", "orvane-demo-game.exe")
            self.prefix = os.path.join(work, "wine-prefix")
            self.wine_env = {"WINEPREFIX": self.prefix}

    def prepare(self):
        """Creates the Wine prefix once (about half a minute)."""
        if not self.windows:
            return
        if not os.path.exists(self.start_program):
            raise WalkError("no Windows demo client at %s (build the Windows programs first)" % self.start_program)
        env = dict(os.environ, **self.wine_env)
        env.pop("DISPLAY", None)
        subprocess.run(["bash", os.path.join(REPO, "scripts", "wine-env.sh"), "cmd", "/c", "exit"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
        if os.path.islink(self.desktop(None)):
            raise WalkError("the Wine prefix %s links its desktop into a home folder" % self.prefix)
        # The set-up ran without a display, and so does the desktop process it
        # left running: a program started while it lives would get no windows
        # on the X server. Everything goes, so the next program starts afresh.
        self.stop()

    def program_name(self):
        return os.path.basename(self.path)

    def command(self, prog):
        return ["bash", os.path.join(REPO, "scripts", "wine-env.sh"), prog] if self.windows else [prog]

    def env(self, base, home):
        """The program's environment: the Linux one gets `home` and its XDG folders."""
        env = dict(base, NO_AT_BRIDGE="1", GTK_THEME="Adwaita", LANG=os.environ.get("LANG", "C.UTF-8"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if self.windows:
            env.update(self.wine_env)
        else:
            env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_CACHE_HOME=os.path.join(home, ".cache"),
                       XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        return env

    def desktop(self, home):
        if not self.windows:
            return os.path.join(home, "Desktop")
        users = os.path.join(self.prefix, "drive_c", "users")
        user = next(u for u in sorted(os.listdir(users)) if u != "Public")
        return os.path.join(users, user, "Desktop")

    def shortcut(self):
        """The desktop shortcut's file name: a shell link on Windows, a launcher on Linux."""
        return "Orvane.lnk" if self.windows else "Orvane.desktop"

    def folder(self, linux_folder, name):
        """A folder for install directories: the given one on Linux, one of drive C: for Wine."""
        return os.path.join(self.prefix, "drive_c", name) if self.windows else linux_folder

    def dir_text(self, path):
        """What a player types for a folder."""
        if not self.windows:
            return path
        return "C:\\" + os.path.relpath(path, os.path.join(self.prefix, "drive_c")).replace("/", "\\")

    def stop(self):
        """Ends what Wine keeps running for the prefix (its server, the desktop's tray)."""
        if self.windows and os.path.isdir(self.prefix):
            subprocess.run([os.path.join(os.path.dirname(os.environ.get("ORVANE_WINE", "/usr/lib/wine/wine64")),
                                         "wineserver"), "-k"],
                           env=dict(os.environ, **self.wine_env), timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Display:
    """A private X server whose screen is also a file we can copy at any moment."""

    def __init__(self, procs, demo, size=(1280, 800)):
        self.fbdir = os.path.join(demo, "xvfb")
        shutil.rmtree(self.fbdir, ignore_errors=True)
        os.makedirs(self.fbdir)
        r, w = os.pipe()
        self.proc = procs.start("Xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0",
                                         "%dx%dx24" % size, "-fbdir", self.fbdir, "-nolisten", "tcp", "-noreset"],
                                pass_fds=(w,), stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(demo, "xvfb.log"), "w"))
        os.close(w)
        with os.fdopen(r) as f:
            box = []
            t = threading.Thread(target=lambda: box.append(f.readline()), daemon=True)
            t.start()
            t.join(30)
        if not box or not box[0].strip():
            raise WalkError("Xvfb did not start (see %s)" % os.path.join(demo, "xvfb.log"))
        self.name = ":" + box[0].strip()
        self.size = size
        self.fb = os.path.join(self.fbdir, "Xvfb_screen0")
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        # A desktop-like backdrop instead of black, so the shaped window reads well.
        bg = os.path.join(demo, "backdrop.png")
        subprocess.run([CONVERT, "-size", "%dx%d" % size, "gradient:#6f8fb0-#2b4560", bg], check=True)
        subprocess.run(["display", "-window", "root", bg], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

    def grab(self):
        """The whole screen as it is now (XWD bytes)."""
        with open(self.fb, "rb") as f:
            return f.read()


class StageRows:
    """Three rows of pixels of a stage window on the screen image, raw bytes."""

    ROWS = [(10, 180, 140),   # background below the texts
            (22, 112, 418),   # the progress trough's frame, above the bar
            (160, 234, 146)]  # across the start / pause / continue button

    def __init__(self, display, win):
        hdr = struct.unpack(">25I", display.grab()[:100])
        header_size, bpp, self.stride, ncolors = hdr[0], hdr[11], hdr[12], hdr[19]
        if bpp != 32:
            raise WalkError("unexpected screen format (%d bits per pixel)" % bpp)
        self.offsets = [(header_size + ncolors * 12 + (win[1] + y) * self.stride + (win[0] + x) * 4, n * 4)
                        for x, y, n in self.ROWS]

    def read(self, image):
        return [bytes(image[o:o + n]) for o, n in self.offsets]


def similar(a, b):
    """True when at least 90 % of the pixels of two rows are the same."""
    n = len(a) // 4
    same = sum(1 for k in range(0, len(a), 4) if a[k:k + 3] == b[k:k + 3])
    return n > 0 and same >= 0.9 * n


class Walker:
    def __init__(self, display, shots, crop_margin=24):
        self.d = display
        self.shots = shots
        self.margin = crop_margin
        self.saved = []
        self.shell = None  # (x, y, w, h)

    def xdo(self, *args, check=True):
        out = subprocess.run(["xdotool"] + list(args), env=self.d.env, capture_output=True,
                             text=True, timeout=30)
        if check and out.returncode != 0:
            raise WalkError("xdotool %s failed: %s" % (" ".join(args), out.stderr.strip()))
        return out.stdout

    def windows(self):
        """Visible windows of the installer and the game: {id: (x, y, w, h)}."""
        out = self.xdo("search", "--onlyvisible", "--name", "Orvane",
                       "getwindowgeometry", "--shell", "%@", check=False)
        wins, cur = {}, {}
        for line in out.splitlines():
            k, _, v = line.partition("=")
            if k in ("WINDOW", "X", "Y", "WIDTH", "HEIGHT"):
                cur[k] = int(v)
            if k == "SCREEN" and "WINDOW" in cur:
                wins[cur["WINDOW"]] = (cur["X"], cur["Y"], cur["WIDTH"], cur["HEIGHT"])
                cur = {}
        return wins

    def of_size(self, size, wins=None):
        wins = self.windows() if wins is None else wins
        return {w: g for w, g in wins.items() if (g[2], g[3]) == size}

    def wait(self, what, cond, timeout, poll=0.1):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            got = cond()
            if got:
                return got
            time.sleep(poll)
        raise WalkError("timed out after %d s waiting for %s" % (timeout, what))

    def click(self, win_geom, rect):
        x, y = centre(rect)
        self.xdo("mousemove", str(win_geom[0] + x), str(win_geom[1] + y), "sleep", "0.15", "click", "1",
                 "sleep", "0.1", "mousemove", "0", "0")  # the pointer out of the pictures

    def crop(self):
        if self.shell:
            x, y, w, h = self.shell
        else:  # centred like the shell window
            w, h = SHELL_SIZE
            x, y = (self.d.size[0] - w) // 2, (self.d.size[1] - h) // 2
        m = self.margin
        x0, y0 = max(0, x - m), max(0, y - m)
        x1, y1 = min(self.d.size[0], x + w + m), min(self.d.size[1], y + h + m)
        return "%dx%d+%d+%d" % (x1 - x0, y1 - y0, x0, y0)

    def save(self, name, frame=None):
        """Writes a screenshot of the installer's area as <name>.png."""
        if frame is None:
            time.sleep(0.2)
            frame = self.d.grab()
        path = os.path.join(self.shots, name + ".png")
        subprocess.run([CONVERT, "xwd:-", "-crop", self.crop(), "+repage", "-strip", path],
                       input=frame, check=True, timeout=60)
        self.saved.append(path)
        log("screenshot %s" % path)
        return path


def walk(args, procs, demo):
    os.makedirs(args.screenshots, exist_ok=True)
    for old in os.listdir(args.screenshots):
        if re.match(r"^\d\d-.*\.png$", old):
            os.remove(os.path.join(args.screenshots, old))

    target = args.target
    target.prepare()
    display = Display(procs, demo)
    log("private X server on display %s" % display.name)
    home = prepare_demo_home(demo)
    games = os.path.join(target.folder(demo, ""), "Games")
    install_dir = os.path.join(games, "Orvane")
    shutil.rmtree(games, ignore_errors=True)
    desktop = target.desktop(home)
    for old in os.listdir(desktop):
        if old.startswith("Orvane."):
            os.remove(os.path.join(desktop, old))

    # A copy of the program in the demo folder, so that its settings file
    # (beside the program) and its log (in the working folder) land there too.
    prog_dir = os.path.join(demo, "program")
    os.makedirs(prog_dir, exist_ok=True)
    prog = os.path.join(prog_dir, target.program_name())
    shutil.copy2(target.path, prog)
    settings = os.path.splitext(prog)[0] + ".dat"
    for stale in (settings, os.path.join(prog_dir, "InstallOrvaneLog.txt")):
        if os.path.exists(stale):
            os.remove(stale)

    env = target.env(display.env, home)
    installer = procs.start("installer", target.command(prog) + service_args(args.port) + ["--lang", args.lang],
                            cwd=prog_dir, env=env,
                            stdout=open(os.path.join(demo, "installer.out"), "w"),
                            stderr=subprocess.STDOUT)
    w = Walker(display, args.screenshots)

    def alive():
        if installer.poll() is not None:
            raise WalkError("the installer ended early (exit %s); see %s"
                            % (installer.returncode, os.path.join(demo, "installer.out")))

    # 1. Directory and variant.
    def first_window():
        alive()
        wins = w.windows()
        shells, stages = w.of_size(SHELL_SIZE, wins), w.of_size(STAGE_SIZE, wins)
        return (list(shells.values())[0], list(stages.items())[0]) if shells and stages else None
    w.shell, (dir_id, dir_win) = w.wait("the directory window", first_window, 90)
    time.sleep(1.0)
    w.xdo("windowfocus", "--sync", str(dir_id), check=False)
    w.click(dir_win, DIR_EDIT)
    w.xdo("key", "--clearmodifiers", "ctrl+a")
    w.xdo("type", "--delay", "20", target.dir_text(install_dir))
    section, index, mirror_file = VARIANTS[args.variant]
    w.click(dir_win, VERSION_CK[index])
    time.sleep(0.8)
    w.save("01-directory")

    # 2. Start; the folder does not exist yet, so the installer asks to create it.
    w.click(dir_win, START_BTN)
    ask = w.wait("the question to create the folder",
                 lambda: (alive(), w.of_size(ASK_SIZE))[1], 20)
    ask_id, ask_win = list(ask.items())[0]
    time.sleep(0.6)
    w.save("02-create-folder")
    # A click that lands before the question takes input (a loaded machine)
    # leaves it open: click again while it is still there after a while.
    def question_closed():
        return ask_id not in w.of_size(ASK_SIZE)
    for attempt in range(4):
        w.click(ask_win, CONFIRM_BTN)
        try:
            w.wait("the question to close", question_closed, 5)
            break
        except WalkError:
            if attempt == 3:
                raise

    # 3. Download.
    def stage_other_than(*ids):
        def cond():
            alive()
            stages = w.of_size(STAGE_SIZE)
            return next(((i, g) for i, g in stages.items() if i not in ids), None)
        return cond
    dl_id, dl_win = w.wait("the download window", stage_other_than(dir_id), 30)
    archive = os.path.join(install_dir, "Orvane1.0.3" + section + ".zip")
    log("downloading into %s" % archive)
    w.wait("the download to begin", lambda: (alive(), os.path.exists(archive + ".at"))[1], 60)
    time.sleep(args.shot_after)
    dl_frame = display.grab()
    w.save("03-download", dl_frame)

    rows = StageRows(display, dl_win)
    ref = rows.read(dl_frame)
    if args.pause:
        # The button row of the screen shows which of the two buttons is up.
        def button_is_stop():
            alive()
            return rows.read(display.grab())[2] == ref[2]
        w.click(dl_win, STOP_BTN)
        w.wait("the download to pause", lambda: not button_is_stop(), 60)
        time.sleep(1.5)
        w.save("04-paused")
        w.click(dl_win, CONTINUE_BTN)
        w.wait("the download to continue", button_is_stop, 60)
        log("paused and resumed")

    # 4. Verification and 5. extraction can pass within a fraction of a second,
    # too fast to ask the X server which window is shown. Instead the screen
    # itself is watched (the X server keeps it in a file): three rows of the
    # stage area tell the windows apart. The background row is the same in all
    # stage windows; the progress trough is in the download and extraction
    # windows only; the pause button in the download window only.
    check_frames, unzip_frames = [], []
    deadline = time.monotonic() + args.timeout
    with open(display.fb, "rb") as fb:
        screen = mmap.mmap(fb.fileno(), 0, access=mmap.ACCESS_READ)
        try:
            while installer.poll() is None and time.monotonic() < deadline:
                bg, trough, button = (similar(x, y) for x, y in zip(rows.read(screen), ref))
                if bg and not button:
                    frame = screen[:]
                    if trough:
                        unzip_frames.append(frame)
                        if len(unzip_frames) > 40:
                            del unzip_frames[1::2]
                    elif not unzip_frames:  # later frames may show the game's window over it
                        check_frames = (check_frames + [frame])[-3:]
                time.sleep(0.002)
        finally:
            screen.close()
    if installer.poll() is None:
        raise WalkError("the installation did not finish within %d s" % args.timeout)
    if check_frames:
        w.save("05-verify", check_frames[-1])
    else:
        log("the verification window was too brief to capture")
    if unzip_frames:
        w.save("06-extract", unzip_frames[len(unzip_frames) // 2])
    else:
        log("the extraction window was too brief to capture")

    # 6. The game: its start program leaves a line in its working folder and
    # shows a small window.
    started = os.path.join(install_dir, "game-started.txt")
    w.wait("the game to start", lambda: os.path.exists(started), 30)
    try:
        w.wait("the game's window", lambda: w.windows(), 10)
        time.sleep(0.5)
    except WalkError:
        pass
    w.save("07-game-started")

    ranges = count_range_requests(args.access_log, args.access_log_start, mirror_file)

    report = {
        "installed game": install_dir,
        "game start record": started,
        "desktop shortcuts": ", ".join(os.path.join(desktop, n) for n in sorted(os.listdir(desktop))) or "(none)",
        "screenshots": args.screenshots,
        "download": "%d range requests to the demo mirror" % ranges,
    }
    if os.path.exists(os.path.join(prog_dir, "InstallOrvaneLog.txt")):
        report["installer log"] = os.path.join(prog_dir, "InstallOrvaneLog.txt")
    if target.windows:
        report["Wine prefix"] = "%s (drive C: is its drive_c)" % target.prefix
    problems = []
    if installer.returncode != 0:
        problems.append("the installer exited with status %s (see %s)"
                        % (installer.returncode, os.path.join(demo, "installer.out")))
    if os.path.exists(archive):
        problems.append("the archive was not deleted: " + archive)
    if not os.path.exists(os.path.join(desktop, target.shortcut())):
        problems.append("no %s on the desktop" % target.shortcut())
    if not target.windows:
        if not os.path.exists(os.path.join(home, ".local", "share", "applications", "Orvane.desktop")):
            problems.append("no Orvane.desktop in the application menu")
        if not os.access(os.path.join(install_dir, "StartOrvane.exe"), os.X_OK):
            problems.append("StartOrvane.exe is not executable")
    with open(started, encoding="utf-8", errors="replace") as f:
        where = re.escape(target.dir_text(install_dir))
        if not re.search(r"game started in %s[\\/]? " % where, f.read()):
            problems.append("the game did not start in its own folder (see %s)" % started)
    if os.path.exists(settings):
        problems.append("the settings file was not deleted")
    return report, problems


def interactive(args, procs, demo):
    env = dict(os.environ)
    prog_dir = os.path.join(demo, "program")
    os.makedirs(prog_dir, exist_ok=True)
    log("starting the installer on display %s; close it or finish the installation to stop"
        % env.get("DISPLAY", "?"))
    args.target.prepare()
    if args.target.windows:
        env.update(args.target.wine_env)
    installer = procs.start("installer",
                            args.target.command(args.target.path) + service_args(args.port) + ["--lang", args.lang],
                            cwd=prog_dir, env=env)
    installer.wait()
    report = {"launchers": "Orvane.desktop on your desktop and in your application menu, if the installation ran"}
    if os.path.exists(os.path.join(prog_dir, "InstallOrvaneLog.txt")):
        report["installer log"] = os.path.join(prog_dir, "InstallOrvaneLog.txt")
    return report, []


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[1],
                                 formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    ap.add_argument("--installer", help="the installer program; an .exe runs under Wine "
                    "(default: build/release/installer/orvane-installer, or with --windows "
                    "build/windows/installer/orvane-installer.exe)")
    ap.add_argument("--windows", action="store_true",
                    help="walk with the Windows installer under Wine; its own demo, state and Wine folders")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--headless", action="store_true")
    mode.add_argument("--interactive", action="store_true")
    ap.add_argument("--demo", help="folder for the demo home, the installed game and the logs "
                    "(default: build/demo-walk, with --windows build/demo-walk-windows)")
    ap.add_argument("--screenshots", help="folder for the screenshots (default: <demo>/screenshots)")
    ap.add_argument("--state", help="state folder of the demo package service "
                    "(default: build/demo-service, with --windows build/demo-service-windows)")
    ap.add_argument("--port", type=int, dest="service_port",
                    help="port of the demo package service on 127.0.0.1, that one or none "
                    "(default: $ORVANE_DEMO_PORT, else the installer's built-in port when free, else a free one)")
    ap.add_argument("--variant", choices=sorted(VARIANTS), default="full")
    ap.add_argument("--lang", choices=["zh", "en"], default="zh",
                    help="the installer's language (default: zh, whatever the machine's locale)")
    ap.add_argument("--rate", help="per-connection rate of the demo mirror, as nginx writes it (150k)")
    ap.add_argument("--no-pause", dest="pause", action="store_false",
                    help="do not pause and resume the download")
    ap.add_argument("--shot-after", type=float, default=8.0,
                    help="seconds of download before its screenshot")
    ap.add_argument("--timeout", type=float, default=300.0,
                    help="seconds allowed for download, verification and extraction")
    args = ap.parse_args()
    suffix = "-windows" if args.windows else ""
    if not args.installer:
        args.installer = os.path.join(REPO, "build", "windows", "installer", "orvane-installer.exe") if args.windows \
            else os.path.join(REPO, "build", "release", "installer", "orvane-installer")
    args.demo = args.demo or os.path.join(REPO, "build", "demo-walk" + suffix)
    args.state = args.state or os.path.join(REPO, "build", "demo-service" + suffix)
    if args.windows and not args.installer.lower().endswith(".exe"):
        print("demo: --windows needs the Windows installer (an .exe), not %s" % args.installer, file=sys.stderr)
        return 2

    env_port = os.environ.get("ORVANE_DEMO_PORT", "")
    if args.service_port is None and env_port:
        if not env_port.isdigit():
            print("demo: ORVANE_DEMO_PORT takes a port number, not %r" % env_port, file=sys.stderr)
            return 2
        args.service_port = int(env_port)
    if args.service_port is not None:
        if not 0 < args.service_port < 65536:
            print("demo: --port takes a port number from 1 to 65535, not %d" % args.service_port, file=sys.stderr)
            return 2
        if port_busy(args.service_port):
            print(port_in_use_text(args.service_port), file=sys.stderr)
            return 1
    if not os.access(args.installer, os.X_OK):
        print("demo: no installer at %s" % args.installer, file=sys.stderr)
        return 2
    headless = args.headless or (not args.interactive and not os.environ.get("DISPLAY"))
    demo = os.path.abspath(args.demo)
    os.makedirs(demo, exist_ok=True)
    args.screenshots = os.path.abspath(args.screenshots or os.path.join(demo, "screenshots"))
    args.target = Installer(args.installer, demo)

    host = package_host_of(args.installer)
    m = re.fullmatch(r"(127\.0\.0\.1|localhost)(?::(\d+))?", host)
    if not m:
        print("demo: this installer was built for the package service at %s, not the demo "
              "service on loopback; configure a build with the default PackageInfoHost" % host,
              file=sys.stderr)
        return 2
    built_in_port = int(m.group(2) or 80)

    procs = Processes()
    args.access_log = os.path.join(os.path.abspath(args.state), "nginx", "access.log")
    try:
        args.access_log_start = os.path.getsize(args.access_log)
    except OSError:
        args.access_log_start = 0

    def on_signal(signum, frame):
        raise KeyboardInterrupt
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)
    try:
        if args.service_port is not None:
            args.port = args.service_port
            start_service(procs, args.port, os.path.abspath(args.state), args.rate,
                          os.path.join(demo, "service.log"), args.target.start_program)
        else:
            _, args.port = start_service_anywhere(procs, built_in_port, os.path.abspath(args.state), args.rate,
                                                  os.path.join(demo, "service.log"), args.target.start_program)
        if headless:
            report, problems = walk(args, procs, demo)
        else:
            report, problems = interactive(args, procs, demo)
    except WalkError as e:
        print("demo: " + str(e), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("demo: interrupted", file=sys.stderr)
        return 130
    finally:
        # Wine first: its programs go with its server, before their display does.
        args.target.stop()
        procs.stop_all()

    width = max(len(k) for k in report)
    for k, v in report.items():
        print("%-*s  %s" % (width, k, v))
    for p in problems:
        print("demo: problem: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
