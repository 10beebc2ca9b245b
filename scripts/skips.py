#!/usr/bin/env python3
"""Counts the skipped tests of a run and checks each against
scripts/expected-skips.txt.

    skips.py [--ctest LOG] [--vitest JSON] [--tap FILE]

LOG is CTest's output, JSON Vitest's JSON report, FILE the TAP of
`node --test`. Prints each skip (runner, name, reason where the runner
gives one), each unexpected one marked, and as its last line
"skipped N unexpected M". Exits 1 when a skip is unexpected.
"""
import argparse
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def allowed_names(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            name, sep, reason = line.partition(" :: ")
            if not sep or not name.strip() or not reason.strip():
                sys.exit(f"{path}: a line without ' :: ' and a reason: {line}")
            names.append(name.strip())
    return names


def matches(pattern, name):
    """`*` in the pattern stands for any text; every other character for itself."""
    return re.fullmatch(".*".join(re.escape(part) for part in pattern.split("*")), name, re.S) is not None


def ctest_skips(path):
    # "The following tests did not run:" then lines "  12 - Name (Skipped)".
    out = []
    listing = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("The following tests did not run:"):
                listing = True
                continue
            if listing:
                m = re.match(r"\s*\d+ - (.+) \((Skipped|Disabled)\)\s*$", line)
                if m:
                    out.append(("ctest", m.group(1), m.group(2)))
                else:
                    listing = False
    return out


def vitest_skips(path):
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    out = []
    for file in report.get("testResults", []):
        for t in file.get("assertionResults", []):
            if t.get("status") in ("skipped", "pending", "todo", "disabled"):
                out.append(("vitest", t.get("fullName") or t.get("title", ""), t["status"]))
    return out


def unescape_tap(text):
    return re.sub(r"\\(.)", r"\1", text)


def tap_skips(path):
    out = []
    pat = re.compile(r"^\s*(?:not )?ok \d+ - (.*?) # (SKIP|TODO)\b ?(.*)$")
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = pat.match(line.rstrip("\n"))
            if m:
                out.append(("node", unescape_tap(m.group(1)), f"{m.group(2).lower()}: {m.group(3)}".rstrip(": ")))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ctest")
    ap.add_argument("--vitest")
    ap.add_argument("--tap")
    ap.add_argument("--allowed", default=os.path.join(HERE, "expected-skips.txt"))
    args = ap.parse_args()
    allowed = allowed_names(args.allowed)
    skips = []
    for path, read in ((args.ctest, ctest_skips), (args.vitest, vitest_skips), (args.tap, tap_skips)):
        if path and os.path.exists(path):
            skips += read(path)
    unexpected = 0
    for runner, name, reason in skips:
        ok = any(matches(pattern, name) for pattern in allowed)
        if not ok:
            unexpected += 1
        mark = "" if ok else "UNEXPECTED "
        print(f"{mark}skipped ({runner}): {name} [{reason}]")
    print(f"skipped {len(skips)} unexpected {unexpected}")
    return 1 if unexpected else 0


if __name__ == "__main__":
    sys.exit(main())
