#!/usr/bin/env python3
"""Runs one Windows test program under Wine and takes GoogleTest's verdict.

    wine-verdict.py WINE PROGRAM.exe [ARG...]

The program's standard output and error pass through pipes of this script's
own. Wine starts its system processes (services, device manager, explorer)
from whichever program needs them first, and they inherit its descriptors:
given the caller's, they would keep CTest waiting for the end of the output
long after the test program exited. Through these pipes they hold only this
script's, which close when it exits.

Should the Windows process itself outlive its printed result, it is ended
once the verdict is in, and the verdict is taken: exit 0 when the program
printed "[  PASSED  ]" and no "[  FAILED  ]", else 1. Every test that needed
this is named in the file ORVANE_WINE_CUT_LOG (when set), so that the test
command can list them. A program that prints no verdict (a test list, a crash,
a hang before the result) is left alone: its own exit code, or CTest's time
limit, decides; when it fails so, a last line names its exit code and what
that code means, and says so when it printed nothing at all. A program that
fails without printing anything, not even GoogleTest's first line, was not
started by Wine: it is started once more, and named in the same file.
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
# How long output is still taken once the program has exited (what its own
# last writes left in the pipes).
DRAIN_SECONDS = 1.0

RAN = "[==========]"
PASSED = "[  PASSED  ]"
FAILED = "[  FAILED  ]"


# Exit codes of Windows processes that end without a result of their own.
EXIT_CODES = {
    3: "abort()",
    0x40010004: "ended by the debugger or killed",
    0x80000003: "breakpoint",
    0xC0000005: "access violation",
    0xC000001D: "illegal instruction",
    0xC0000094: "division by zero",
    0xC00000FD: "stack overflow",
    0xC0000135: "a DLL was not found",
    0xC0000139: "an entry point was not found in a DLL",
    0xC0000142: "a DLL failed to initialise",
    0xC0000409: "stack buffer overrun or fail-fast",
}


def exit_reason(code):
    """What a failing exit code tells, for the line printed beside it."""
    if code < 0:
        return "killed by signal %d" % -code
    return "exit code %d (0x%08X, %s)" % (code, code, EXIT_CODES.get(code, "the program's own"))


class Verdict:
    """Follows the program's standard output for GoogleTest's result."""

    def __init__(self):
        self.pending = b""
        self.printed = 0  # bytes of output, both streams
        self.ran = self.passed = self.failed = False
        self.at = None

    def feed(self, chunk):
        self.pending += chunk
        *lines, self.pending = self.pending.split(b"\n")
        for raw in lines:
            line = raw.decode("utf-8", "replace").lstrip("\r")
            if line.startswith(RAN) and " ran." in line:
                self.ran = True
                self.at = time.monotonic()
            elif self.ran and line.startswith(PASSED):
                self.passed = True
            elif self.ran and line.startswith(FAILED):
                self.failed = True

    def code(self):
        return 0 if self.passed and not self.failed else 1


def main(argv):
    if len(argv) < 3:
        print("usage: wine-verdict.py WINE PROGRAM.exe [ARG...]", file=sys.stderr)
        return 64
    code, printed = run(argv)
    if code != 0 and printed == 0:
        print("wine-verdict: %s ended with %s and printed nothing: Wine did not start it; once more"
              % (os.path.basename(argv[2]), exit_reason(code)), file=sys.stderr, flush=True)
        note(argv, "not started by Wine the first time")
        code, printed = run(argv)
    return code if code >= 0 else 128 - code


def run(argv):
    """Runs the program once: (its exit code or verdict, bytes it printed)."""
    child = subprocess.Popen(argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)

    def stop(signum, frame):
        # CTest's time limit or Ctrl-C: the Windows process goes too.
        child.kill()
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    sinks = {child.stdout.fileno(): sys.stdout.buffer, child.stderr.fileno(): sys.stderr.buffer}
    selector = selectors.DefaultSelector()
    for pipe in (child.stdout, child.stderr):
        selector.register(pipe, selectors.EVENT_READ)
    verdict = Verdict()
    exited_at = None
    while True:
        now = time.monotonic()
        if exited_at is None and child.poll() is not None:
            exited_at = now
        if exited_at is not None and (not selector.get_map() or now - exited_at > DRAIN_SECONDS):
            break
        if exited_at is None and verdict.at is not None and now - verdict.at > GRACE_SECONDS:
            return cut(child, argv, verdict.code()), verdict.printed
        if not selector.get_map():
            time.sleep(0.05)
            continue
        for key, _ in selector.select(timeout=0.2):
            chunk = os.read(key.fd, 65536)
            if not chunk:
                selector.unregister(key.fileobj)
                continue
            verdict.printed += len(chunk)
            sink = sinks[key.fd]
            sink.write(chunk)
            sink.flush()
            if sink is sys.stdout.buffer:
                verdict.feed(chunk)
    code = child.wait()
    if code != 0 and not verdict.ran:
        print("wine-verdict: %s ended before any test result: %s%s"
              % (os.path.basename(argv[2]), exit_reason(code),
                 "; it printed nothing (Wine did not start it, or it ended before its first line)"
                 if verdict.printed == 0 else ""),
              file=sys.stderr, flush=True)
    return code, verdict.printed


def note(argv, why=None):
    """Names the test in ORVANE_WINE_CUT_LOG."""
    name = " ".join(a for a in argv[2:] if a.startswith("--gtest_filter=")) or argv[2]
    log = os.environ.get("ORVANE_WINE_CUT_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write("%s %s%s\n" % (os.path.basename(argv[2]), name, " (%s)" % why if why else ""))


def cut(child, argv, verdict):
    """Ends a process that outlived its verdict, and notes the test."""
    print("wine-verdict: %s did not exit %g s after its verdict (%s); ending it"
          % (os.path.basename(argv[2]), GRACE_SECONDS, "passed" if verdict == 0 else "failed"),
          file=sys.stderr, flush=True)
    note(argv)
    child.kill()
    try:
        child.wait(timeout=5)
    except subprocess.TimeoutExpired:
        print("wine-verdict: the process is still there after SIGKILL; leaving it",
              file=sys.stderr, flush=True)
    return verdict


if __name__ == "__main__":
    sys.exit(main(sys.argv))
