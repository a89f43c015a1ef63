#!/usr/bin/env python3
"""Summary of a test command's runs, from the JUnit records CTest wrote.

    test-report.py RESULTS_DIR

Lists every skipped test with its reason (GoogleTest's "Skipped" message, or
the last line a script printed before its skip code), the Windows tests whose
Wine process was ended after its verdict or that Wine started only the second
time (RESULTS_DIR/wine-cut.log, written by
scripts/wine-verdict.py), and each run's count of tests, failures and time.
"""
import glob
import os
import re
import sys
import xml.etree.ElementTree as ET

GTEST_SKIP = re.compile(r"^\S+:\d+: Skipped\n(.*?)\n\[  SKIPPED \]", re.M | re.S)


def skip_reason(output):
    found = GTEST_SKIP.search(output)
    if found and found.group(1).strip():
        return " ".join(found.group(1).split())
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return lines[-1] if lines else "(no reason printed)"


def main(argv):
    results = argv[1] if len(argv) > 1 else "build/test-results"
    runs = sorted(glob.glob(os.path.join(results, "*.xml")))
    skipped = []
    print("== test report (%s)" % results)
    for path in runs:
        run = os.path.splitext(os.path.basename(path))[0]
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError as error:
            print("  %-22s unreadable record: %s" % (run, error))
            continue
        cases = list(root.iter("testcase"))
        failed = sum(1 for case in cases if case.get("status") == "fail")
        seconds = float(root.get("time") or 0)
        print("  %-22s %4d tests, %d failed, %d skipped, %4.0f s"
              % (run, len(cases), failed, sum(1 for c in cases if c.get("status") == "notrun"), seconds))
        for case in cases:
            if case.get("status") != "notrun":
                continue
            output = "".join(part.text or "" for part in case.iter("system-out"))
            skipped.append((run, case.get("name"), skip_reason(output)))
    if skipped:
        print("Skipped tests and why:")
        for run, name, reason in skipped:
            print("  [%s] %s: %s" % (run, name, reason))
    else:
        print("No test was skipped.")
    cut_log = os.path.join(results, "wine-cut.log")
    if os.path.exists(cut_log):
        with open(cut_log, encoding="utf-8") as f:
            cut = [line.strip() for line in f if line.strip()]
        print("Windows tests whose Wine process outlived its verdict and was ended, or that Wine "
              "started only the second time (%d):" % len(cut))
        for line in cut:
            print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
