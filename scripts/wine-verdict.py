#!/usr/bin/env python3
"""Runs one Windows test program under Wine and takes GoogleTest's verdict.

    wine-verdict.py WINE PROGRAM.exe [ARG...]

Now and then a Windows process under Wine does not exit after its test program
has printed its result (seen only with tests running side by side). Such a
process is ended here once its verdict is in, and the verdict is taken: exit 0
when the program printed "[  PASSED  ]" and no "[  FAILED  ]", else 1. Every
test that needed this is named in the file ORVANE_WINE_CUT_LOG (when set), so
that the test command can list them. A program that prints no verdict (a test
list, a crash, a hang before the result) is left alone: its own exit code, or
CTest's time limit, decides.
"""
import os
import selectors
import signal
import subprocess
import sys
import time

# How long a process may take to exit after its verdict: Wine's own process
# teardown takes well under a second, even with other tests running.
GRACE_SECONDS = float(os.environ.get("ORVANE_WINE_VERDICT_GRACE", "20"))

RAN = "[==========]"
PASSED = "[  PASSED  ]"
FAILED = "[  FAILED  ]"


def main(argv):
    if len(argv) < 3:
        print("usage: wine-verdict.py WINE PROGRAM.exe [ARG...]", file=sys.stderr)
        return 64
    child = subprocess.Popen(argv[1:], stdout=subprocess.PIPE)

    def stop(signum, frame):
        # CTest's time limit or Ctrl-C: the Windows process goes too.
        child.kill()
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    out = sys.stdout.buffer
    selector = selectors.DefaultSelector()
    selector.register(child.stdout, selectors.EVENT_READ)
    pending = b""
    ran = passed = failed = False
    verdict_at = exited_at = None
    while True:
        now = time.monotonic()
        if exited_at is None and child.poll() is not None:
            exited_at = now
        # A program that has exited is done once its output is drained (a
        # program it started may hold the pipe: a second is enough to drain).
        if exited_at is not None and (not selector.get_map() or now - exited_at > 1):
            break
        if exited_at is None and verdict_at is not None and now - verdict_at > GRACE_SECONDS:
            return cut(child, argv, 0 if passed and not failed else 1)
        if not selector.get_map():
            time.sleep(0.05)
            continue
        if not selector.select(timeout=0.2):
            continue
        chunk = os.read(child.stdout.fileno(), 65536)
        if not chunk:
            selector.unregister(child.stdout)
            continue
        out.write(chunk)
        out.flush()
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for raw in lines:
            line = raw.decode("utf-8", "replace").lstrip("\r")
            if line.startswith(RAN) and " ran." in line:
                ran = True
                verdict_at = time.monotonic()
            elif ran and line.startswith(PASSED):
                passed = True
            elif ran and line.startswith(FAILED):
                failed = True
    if pending:
        out.write(pending)
        out.flush()
    code = child.wait()
    return code if code >= 0 else 128 - code


def cut(child, argv, verdict):
    """Ends a process that outlived its verdict, and notes the test."""
    name = " ".join(a for a in argv[2:] if a.startswith("--gtest_filter=")) or argv[2]
    print("wine-verdict: %s did not exit %g s after its verdict (%s); ending it"
          % (os.path.basename(argv[2]), GRACE_SECONDS, "passed" if verdict == 0 else "failed"),
          file=sys.stderr, flush=True)
    log = os.environ.get("ORVANE_WINE_CUT_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write("%s %s\n" % (os.path.basename(argv[2]), name))
    child.kill()
    try:
        child.wait(timeout=5)
    except subprocess.TimeoutExpired:
        print("wine-verdict: the process is still there after SIGKILL; leaving it",
              file=sys.stderr, flush=True)
    return verdict

if __name__ == "__main__":
    sys.exit(main(sys.argv))
