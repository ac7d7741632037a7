#!/usr/bin/env python3
"""Prints the benchmark's table from hyperfine's JSON files and the peak
resident sizes measured beside them.

    report.py RESULTS_DIR [--no-targets]
RESULTS_DIR holds, per input, NAME.json (hyperfine --export-json), NAME.rss
(lines "tool kilobytes") and NAME.size (the input's length in bytes)."""
import json
import os
import sys

ORDER = ["wexlor", "baseline", "iconv", "uconv", "python3", "floor"]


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


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "inputs")) as f:
        names = f.read().split()
    print("%-12s %-8s %10s %9s %9s %10s" % ("input", "tool", "median s", "MB/s", "/wexlor",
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
            print("%-12s %-8s %10.4f %9.0f %8.2fx %10s" % (name, tool, median, rate,
                                                          median / wexlor, peak))
        line = "%-12s wexlor/iconv %.2fx" % (name, wexlor / results["iconv"]["median"])
        line += ", wexlor/best peer %.2fx" % (wexlor / best_peer(results))
        if "floor" in results:
            line += ", wexlor/floor %.2fx" % (wexlor / results["floor"]["median"])
        line += ", peak RSS %.2f MiB" % (rss["wexlor"] / 1024)
        summary.append(line)
        print()
    print("\n".join(summary))
    if "--no-targets" in sys.argv:
        return
    print()
    print("Targets (set for inputs of 256 MiB):")
    for text, met in targets(folder, names):
        print("  %-58s %s" % (text, "met" if met else "NOT met"))


PEERS = ["iconv", "uconv", "python3"]


def best_peer(results):
    return min(results[tool]["median"] for tool in PEERS if tool in results)


# The inputs the targets are set for; GB18030 and EUC-JP are measured
# beside them.
MEASURED = ["cp1252", "utf8-latin", "utf8-cjk", "utf8-emoji", "utf8-random", "cp932", "cp936",
            "cp949", "cp950", "crlf"]


# The goals the program is measured against.
def targets(folder, names):
    out = []
    for name in names:
        results, rss, _ = load(folder, name)
        wexlor = results["wexlor"]["median"]
        iconv = results["iconv"]["median"]
        floor = results["floor"]["median"] if "floor" in results else None
        if name in MEASURED:
            peer = best_peer(results)
            out.append(("%s: faster than every peer (%.2fx the best)" % (name, wexlor / peer),
                        wexlor < peer))
            out.append(("%s: at most 3x the floor (%.2fx)" % (name, wexlor / floor),
                        wexlor <= 3 * floor))
        if name in ("cp932", "cp936", "cp949", "cp950"):
            out.append(("%s: at most 0.33x iconv (%.2fx)" % (name, wexlor / iconv),
                        wexlor <= 0.33 * iconv))
        if name in ("utf8-latin", "utf8-cjk"):
            out.append(("%s: at most 2x the floor (%.2fx)" % (name, wexlor / floor),
                        wexlor <= 2 * floor))
        if name in ("cp1252", "crlf"):
            out.append(("%s: at most 1.8x the floor (%.2fx)" % (name, wexlor / floor),
                        wexlor <= 1.8 * floor))
        if name == "small":
            out.append(("small: no slower than iconv (%.2fx)" % (wexlor / iconv), wexlor <= iconv))
        out.append(("%s: peak RSS at most 4 MiB (%.2f MiB)" % (name, rss["wexlor"] / 1024),
                    rss["wexlor"] <= 4096))
    return out


if __name__ == "__main__":
    main()
