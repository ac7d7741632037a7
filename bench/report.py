#!/usr/bin/env python3
"""Prints the benchmark's table from hyperfine's JSON files and the peak
resident sizes measured beside them.

    report.py RESULTS_DIR [--no-targets]
RESULTS_DIR holds, per input, NAME.json (hyperfine --export-json), NAME.rss
(lines "tool kilobytes") and NAME.size (the input's length in bytes); `ways`,
the line that says which ways the program has, and `way`, the prefix of the
one it took (whose targets apply)."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_inputs import SINGLE_BYTE  # noqa: E402

ORDER = ["wexlor", "baseline", "newfile", "iconv", "uconv", "python3", "floor"]


def load(folder, name):
    with open(os.path.join(folder, name + ".json")) as f:
        results = {r["command"]: r for r in json.load(f)["results"]}
    rss = {}
    with open(os.path.join(folder, name + ".rss")) as f:
        for line in f:
            tool, kilobytes = line.split()
            rss[tool] = int(kilobytes)
    with open(os.path.join(folder, name + ".size")) as f:
        size = int(f.read())
    return results, rss, size


def read(folder, name, default=""):
    try:
        with open(os.path.join(folder, name)) as f:
            return f.read().strip()
    except FileNotFoundError:
        return default


def main():
    folder = sys.argv[1]
    names = read(folder, "inputs").split()
    way = read(folder, "way")
    print(read(folder, "ways", "Ways: not known"))
    print("%-14s %-8s %10s %9s %9s %10s" % ("input", "tool", "median s", "MB/s", "/wexlor",
                                           "peak RSS"))
    summary = []
    for name in names:
        results, rss, size = load(folder, name)
        wexlor = results["wexlor"]["median"]
        for tool in ORDER:
            if tool not in results:
                continue
            median = results[tool]["median"]
            rate = size / median / 1e6 if median > 0 else float("inf")
            peak = "%.1f MiB" % (rss[tool] / 1024) if tool in rss else "-"
            print("%-14s %-8s %10.4f %9.0f %8.2fx %10s" % (name, tool, median, rate,
                                                          median / wexlor, peak))
        line = "%-14s wexlor/iconv %s" % (name, ratio(wexlor, results["iconv"]["median"]))
        line += ", wexlor/best peer %.2fx" % (wexlor / best_peer(results))
        if "newfile" in results:
            line += ", wexlor/new file %.2fx" % (wexlor / results["newfile"]["median"])
        if "floor" in results:
            line += ", wexlor/floor %s" % ratio(wexlor, results["floor"]["median"])
        line += ", peak RSS %.2f MiB" % (rss["wexlor"] / 1024)
        summary.append(line)
        print()
    print("\n".join(summary))
    if "--no-targets" in sys.argv:
        return
    print()
    print("Targets (set for inputs of 256 MiB) of the way taken, %s:" % (way or "not known"))
    for text, met in targets(folder, names, way):
        print("  %-58s %s" % (text, "met" if met else "NOT met"))


PEERS = ["iconv", "uconv", "python3"]


# A ratio of medians; a median of 0 (hyperfine's correction for the shell's
# start-up can take a very short run to nothing) gives none.
def ratio(time, to):
    return "%.2fx" % (time / to) if to > 0 else "-"


def best_peer(results):
    return min(results[tool]["median"] for tool in PEERS if tool in results)


SINGLE_BYTE_ROWS = {"cp1252", "crlf"} | {row[0] for row in SINGLE_BYTE}
DOUBLE_BYTE_ROWS = {"cp932", "cp936", "cp949", "cp950"}
# The ways of vector instructions; below them, the portable ways.
VECTOR_WAYS = {"avx512", "avx2", "baseline"}
# The floor a double-byte code page must keep within, by way.
DOUBLE_BYTE_FLOOR = {"avx512": 2, "avx2": 2.5}


# The goals the program is measured against, for the way it took.
def targets(folder, names, way):
    out = []
    vector = way in VECTOR_WAYS

    def within(name, what, time, to, limit):
        share = time / to if to > 0 else float("inf")
        out.append(("%s: at most %gx %s (%.2fx)" % (name, limit, what, share), share <= limit))

    for name in names:
        results, rss, _ = load(folder, name)
        wexlor = results["wexlor"]["median"]
        iconv = results["iconv"]["median"]
        floor = results["floor"]["median"] if "floor" in results else None
        peer = best_peer(results)
        out.append(("%s: faster than every peer (%.2fx the best)" % (name, wexlor / peer),
                    wexlor < peer))
        if name in SINGLE_BYTE_ROWS:
            within(name, "the floor", wexlor, floor, 1.5)
        if name in ("utf8-latin", "utf8-cjk", "utf8-emoji"):
            within(name, "the floor", wexlor, floor, 2 if vector else 3)
        if name == "utf8-random":
            if vector:
                within(name, "the floor", wexlor, floor, 2)
            else:
                within(name, "iconv", wexlor, iconv, 0.25)
        if name in DOUBLE_BYTE_ROWS and way in DOUBLE_BYTE_FLOOR:
            within(name, "the floor", wexlor, floor, DOUBLE_BYTE_FLOOR[way])
        if name in ("gb18030", "eucjp"):
            within(name, "the floor", wexlor, floor, 3)
            within(name, "iconv", wexlor, iconv, 0.25)
        if name.startswith(("small-", "files-")):
            out.append(("%s: no slower than iconv (%.2fx)" % (name, wexlor / iconv),
                        wexlor <= iconv))
        if name.startswith("devnull-"):
            within(name, "the new file", wexlor, results["newfile"]["median"], 2)
        out.append(("%s: peak RSS at most 4 MiB (%.2f MiB)" % (name, rss["wexlor"] / 1024),
                    rss["wexlor"] <= 4096))
    return out


if __name__ == "__main__":
    main()
