#!/usr/bin/env python3
"""The tests of one stage of scripts/test.sh, read from its log.

    test_results.py KIND LOG STATUS OUTPUTS

KIND is how the stage's runner reports: ctest, gtest, rows (lines "ok ...",
"FAIL ..." and "skip ..." of our scripts) or one (the stage as a whole).
Prints "PASSED FAILED SKIPPED" on the first line, then one line per named
test: "failed NAME", "retried NAME" (failed, then passed when run again: it
counts as passed) or "skipped NAME". The own output of each failed test goes
to the file OUTPUTS, each under a line "----- NAME:".

Beside ctest's own results, a ctest stage may name checks of its own that
failed, in blocks from "== FAIL NAME" to "== end".
"""
import re
import sys

# "  3/266 Test  #12: Suite.Name ......   Passed    0.01 sec"; a test run
# again by --repeat until-pass is shown without the "3/266". A test of a
# parameterised suite has "  # GetParam() = VALUE" after its name.
CTEST_RESULT = re.compile(
    r"^\s*(?:\d+/\d+ )?Test\s+#(\d+): (\S+)(?:\s+# GetParam\(\) = .*?(?= \.| {2,}\S))? ?\.*\s*"
    r"(.*?)\s+[\d.]+ sec\s*$")
CTEST_START = re.compile(r"^\s*Start\s+\d+: ")
CTEST_SUMMARY = re.compile(r"^\d+% tests passed, (\d+) tests? failed out of (\d+)")
GTEST_LINE = re.compile(r"^\[ *(PASSED|FAILED|SKIPPED|OK|RUN) *\] (.*)$")
MAX_OUTPUT_LINES = 60


def ctest_outcome(text):
    if "***" not in text and text.startswith("Passed"):
        return "passed"
    if "***Skipped" in text or "Disabled" in text:
        return "skipped"
    return "failed"


def own_checks(lines, failed, outputs):
    """The stage's own "== FAIL NAME" ... "== end" blocks."""
    name = None
    for line in lines:
        if name is None:
            if line.startswith("== FAIL "):
                name = line[len("== FAIL "):].strip()
                failed.append(name)
                outputs[name] = []
        elif line.strip() == "== end":
            name = None
        else:
            outputs[name].append(line)


def read_ctest(lines):
    results = {}  # number -> (name, [outcomes], index of the last result line)
    summary = None
    for index, line in enumerate(lines):
        match = CTEST_RESULT.match(line)
        if match:
            number, name, text = match.groups()
            entry = results.setdefault(number, [name, [], index])
            entry[1].append(ctest_outcome(text))
            entry[2] = index
        elif CTEST_SUMMARY.match(line):
            summary = CTEST_SUMMARY.match(line)
    passed, failed, retried, skipped, outputs = 0, [], [], [], {}
    for number in sorted(results, key=int):
        name, outcomes, last = results[number]
        final = outcomes[-1]
        if final == "passed":
            passed += 1
            if "failed" in outcomes:
                retried.append(name)
        elif final == "skipped":
            skipped.append(name)
        else:
            failed.append(name)
            # Its output, as --output-on-failure prints it below its result.
            block = []
            for line in lines[last + 1:]:
                if CTEST_RESULT.match(line) or CTEST_START.match(line) or CTEST_SUMMARY.match(line):
                    break
                block.append(line)
            outputs[name] = block
    if summary is None:
        failed.append("ctest: no summary (it did not finish)")
        outputs[failed[-1]] = lines[-20:]
    elif int(summary.group(2)) != len(results):
        failed.append(f"ctest: {summary.group(2)} tests, {len(results)} results in the log")
    own_checks(lines, failed, outputs)
    return passed, failed, retried, skipped, outputs


def read_gtest(lines):
    passed, failed, skipped, outputs = 0, [], [], {}
    block = []
    for line in lines:
        match = GTEST_LINE.match(line)
        if not match:
            block.append(line)
            continue
        what, rest = match.groups()
        count = re.match(r"(\d+) tests?[,.]", rest)
        if what == "PASSED" and count:
            passed += int(count.group(1))
        elif what in ("FAILED", "SKIPPED") and not count:
            name = re.sub(r" \(\d+ ms\)$", "", rest).split(",")[0].strip()
            into = failed if what == "FAILED" else skipped
            if name not in into:
                into.append(name)
            if what == "FAILED" and rest.endswith(" ms)"):
                outputs[name] = block
        block = [] if what in ("OK", "FAILED", "RUN", "SKIPPED") else block
    return passed, failed, [], skipped, outputs


def read_rows(lines):
    passed, failed, skipped, outputs = 0, [], [], {}
    name = None
    for line in lines:
        if line.startswith("ok "):
            passed += 1
            name = None
        elif line.startswith("skip "):
            skipped.append(line[5:].strip())
            name = None
        elif line.startswith("FAIL "):
            name = line[5:].strip()
            failed.append(name)
            outputs[name] = [line]
        elif name is not None and line.startswith((" ", "\t")):
            outputs[name].append(line)
        else:
            name = None
    return passed, failed, [], skipped, outputs


def main():
    kind, log, status, outputs_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    with open(log, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    if kind == "one":
        passed, failed, retried, skipped, outputs = (1 if status == 0 else 0), [], [], [], {}
        if status != 0:
            failed.append(f"the stage (exit status {status})")
    else:
        passed, failed, retried, skipped, outputs = {
            "ctest": read_ctest, "gtest": read_gtest, "rows": read_rows}[kind](lines)
        # A runner that failed without naming a failure (a crash, a build
        # error), or that ran nothing, fails as one more.
        if status != 0 and not failed:
            failed.append(f"the stage ended with exit status {status} and no failed test named")
        elif passed + len(failed) + len(skipped) == 0:
            failed.append("the stage ran no test")
    print(passed, len(failed), len(skipped))
    for name in failed:
        print("failed", name)
    for name in retried:
        print("retried", name)
    for name in skipped:
        print("skipped", name)
    with open(outputs_path, "w", encoding="utf-8") as f:
        for name in failed:
            block = outputs.get(name)
            if not block:
                continue
            while block and not block[-1].strip():
                block = block[:-1]
            f.write(f"----- {name}:\n")
            if len(block) > MAX_OUTPUT_LINES:
                f.write(f"  | ... ({len(block) - MAX_OUTPUT_LINES} lines before these)\n")
                block = block[-MAX_OUTPUT_LINES:]
            for line in block:
                f.write(f"  | {line}\n")


if __name__ == "__main__":
    main()
