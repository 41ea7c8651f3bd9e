#!/usr/bin/env python3
"""The coverage gate of tools/coverage.sh: reads llvm-cov's report of extension/src (its
TOTAL row: the figures the script prints), the lcov export of the same run and the list of
lines that no test can reach, and fails when fewer lines or branches than the floors were
reached.

Usage: coverage_gate.py REPO REPORT LCOV EXEMPTIONS --lines PERCENT --branches PERCENT

An exemption is a line "FILE:LINE: TEXT" (FILE relative to REPO, TEXT the line with its
leading blanks dropped), under a comment that says why no test reaches it. An exempt line
counts as reached, and so do the branches on it (as the lcov export places them). An entry whose TEXT is not what FILE
holds at LINE fails the gate: the list must follow the code. An exempt line that a test
did reach is named (a race may reach a line now and then) but does not fail it.
"""

import argparse
import os
import sys
from collections import defaultdict


def read_lcov(path):
    """Gives {file: {line: count}} and {file: {line: [taken, ...]}} of an lcov export."""
    lines = defaultdict(dict)
    branches = defaultdict(lambda: defaultdict(list))
    current = None
    with open(path, encoding="utf-8") as lcov:
        for record in lcov:
            record = record.rstrip("\n")
            if record.startswith("SF:"):
                current = record[3:]
            elif record.startswith("DA:"):
                line, count = record[3:].split(",")[:2]
                line = int(line)
                lines[current][line] = max(lines[current].get(line, 0), int(count))
            elif record.startswith("BRDA:"):
                line, _block, _branch, taken = record[5:].split(",")
                branches[current][int(line)].append(0 if taken == "-" else int(taken))
    return lines, branches


def read_exemptions(repo, path):
    """Gives the set of (absolute file, line) exempted, and the problems of the list."""
    exempt = set()
    problems = []
    with open(path, encoding="utf-8") as entries:
        for number, entry in enumerate(entries, 1):
            entry = entry.rstrip("\n")
            if not entry.strip() or entry.lstrip().startswith("#"):
                continue
            try:
                file, line, text = entry.split(":", 2)
                line = int(line)
            except ValueError:
                problems.append(f"{path}:{number}: not FILE:LINE: TEXT: {entry}")
                continue
            text = text.strip()
            absolute = os.path.join(repo, file)
            try:
                with open(absolute, encoding="utf-8") as source:
                    held = source.read().split("\n")
            except OSError as error:
                problems.append(f"{path}:{number}: {file}: {error.strerror}")
                continue
            if line < 1 or line > len(held) or held[line - 1].strip() != text:
                now = held[line - 1].strip() if 1 <= line <= len(held) else "(no such line)"
                problems.append(
                    f"{path}:{number}: {file}:{line} holds '{now}', not '{text}'")
                continue
            exempt.add((absolute, line))
    return exempt, problems


def report_totals(path):
    """Gives (lines, lines missed, branches, branches missed) of the report's TOTAL row."""
    with open(path, encoding="utf-8") as report:
        for row in report:
            fields = row.split()
            if fields and fields[0] == "TOTAL":
                # regions, missed, cover, functions, missed, executed, lines, missed, cover,
                # branches, missed, cover
                return int(fields[7]), int(fields[8]), int(fields[10]), int(fields[11])
    raise SystemExit(f"coverage gate: no TOTAL row in {path}")


def percent(part, whole):
    return 100.0 * part / whole if whole else 100.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("repo")
    parser.add_argument("report")
    parser.add_argument("lcov")
    parser.add_argument("exemptions")
    parser.add_argument("--lines", type=float, required=True)
    parser.add_argument("--branches", type=float, required=True)
    args = parser.parse_args()

    lines, branches = read_lcov(args.lcov)
    exempt, problems = read_exemptions(args.repo, args.exemptions)

    line_total, line_missed, branch_total, branch_missed = report_totals(args.report)
    exempt_lines = exempt_branches = 0
    for file, line in sorted(exempt):
        count = lines.get(file, {}).get(line)
        if count is None or count > 0:
            shown = os.path.relpath(file, args.repo)
            print(f"coverage gate: note: {shown}:{line} is exempt, but a test reached it")
            continue
        exempt_lines += 1
        exempt_branches += sum(1 for taken in branches.get(file, {}).get(line, []) if taken == 0)
    line_reached = line_total - line_missed + min(exempt_lines, line_missed)
    branch_reached = branch_total - branch_missed + min(exempt_branches, branch_missed)

    line_cover = percent(line_reached, line_total)
    branch_cover = percent(branch_reached, branch_total)
    print(f"Coverage gate, exempt lines counted as reached ({len(exempt)} exempt): "
          f"lines {line_cover:.2f} % ({line_reached} of {line_total}; floor {args.lines} %), "
          f"branches {branch_cover:.2f} % ({branch_reached} of {branch_total}; "
          f"floor {args.branches} %)")
    failed = False
    for problem in problems:
        print(f"coverage gate: {problem}", file=sys.stderr)
        failed = True
    if line_cover < args.lines:
        print(f"coverage gate: lines {line_cover:.2f} % are below {args.lines} %",
              file=sys.stderr)
        failed = True
    if branch_cover < args.branches:
        print(f"coverage gate: branches {branch_cover:.2f} % are below {args.branches} %",
              file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
