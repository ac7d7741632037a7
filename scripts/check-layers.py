#!/usr/bin/env python3
"""The layers, checked on the #include "..." lines of every C++ file.

A file may include the files of its own folder and those of the layers
below its own. It fails the check when it includes a folder above its own
or beside it (another folder of the same layer), and when two folders
include each other, however far round. A folder named here that does not
exist yet, or no longer, is simply not met.

    python3 scripts/check-layers.py [ROOT]

Prints each crossing and exits 1 when there is one; prints one line and
exits 0 when there is none.
"""
import os
import re
import subprocess
import sys

# The layers, from the top. A layer is a list of folders (or, where the
# name ends in ".h", one header) that stand side by side; a folder of a
# layer may have layers of its own inside it, which order the folders
# within it the same way ("*/" stands for any other folder there).
LAYERS = [
    # May include anything; nothing includes them.
    ["tests/", "tools/"],
    # The programs' main functions and the process from start-up to exit.
    ["entry/"],
    ["converter/"],
    ["support/"],
    # The interface: the platforms below implement it, and the text core
    # takes its Windows types from it. It includes nothing of ours.
    ["platform/platform.h"],
    # The three platforms.
    [("platform/posix/", [
        # Start-up and shut-down reach every concern.
        ["process/"],
        ["keyboard/"],
        # The concerns, side by side.
        ["console/", "files/", "*/"],
        # The one class whose functions the concerns define.
        ["posix_platform.h"],
        # What every concern shares.
        ["base/"],
     ]),
     "platform/simulated/", "platform/win32/"],
    # Text encoding free of any system: what the platforms share.
    # text_rules/ is what becomes part of encoding/.
    ["platform/encoding/", "platform/text_rules/"],
]

# May include anything, and be included by nothing.
FREE = {"tests/", "tools/"}
# Included from anywhere below it too; includes nothing of ours.
INTERFACES = {"platform/platform.h"}
# The program's logic: of what lies below the interface, it sees nothing.
THROUGH_THE_INTERFACE = {"converter/", "support/"}

SOURCE = re.compile(r"\.(cpp|cc|h|hpp|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def matches(name, path):
    """The folder (or header) of `path` that `name` stands for, or None."""
    if name.endswith("*/"):
        base = name[:-2]
        rest = path[len(base):] if path.startswith(base) else ""
        return base + rest.split("/")[0] + "/" if "/" in rest else None
    if name.endswith("/"):
        return name if path.startswith(name) else None
    return name if path == name else None


def place(path, layers=LAYERS, outer=""):
    """The chain of (level, unit) from the outermost layer in, or []."""
    best = None
    for level, layer in enumerate(layers):
        for entry in layer:
            name, inner = entry if isinstance(entry, tuple) else (entry, None)
            unit = matches(outer + name, path)
            if unit is None:
                continue
            # A name of its own before "*/".
            exact = not name.endswith("*/")
            if best is None or (exact and not best[3]):
                best = (level, unit, inner, exact)
    if best is None:
        return []
    level, unit, inner, _ = best
    if inner is None:
        return [(level, unit)]
    # A folder that orders what it holds places every file in it.
    within = place(path, inner, unit)
    return [(level, unit)] + within if within else []


def crossing(source, target):
    """Why `source` may not include `target`, or None."""
    top_s, top_t = source[0][1], target[0][1]
    if top_s in FREE:
        return None
    if top_t in FREE:
        return "a folder nothing includes"
    if top_s in INTERFACES and top_s != top_t:
        return "the interface includes nothing of ours"
    if top_t in INTERFACES:
        return None
    top_interface = next(i for i, layer in enumerate(LAYERS)
                         if any(e in INTERFACES for e in layer))
    if top_s in THROUGH_THE_INTERFACE and target[0][0] > top_interface:
        return "below the interface, which the program's logic does not see"
    for (level_s, unit_s), (level_t, unit_t) in zip(source, target):
        if unit_s == unit_t:
            continue
        if level_t > level_s:
            return None
        return "a folder above it" if level_t < level_s else "a folder beside it"
    return None


def sources(root):
    try:
        listed = subprocess.run(
            ["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard"],
            capture_output=True, text=True, check=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        listed = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            listed += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return sorted(p for p in listed
                  if SOURCE.search(p) and os.path.isfile(os.path.join(root, p)))


def resolve(root, path, included):
    """The tree path an include names, or None for one not of the tree."""
    if included.split("/")[0] in {"converter", "support", "platform", "entry", "tests", "tools"}:
        return included
    beside = os.path.normpath(os.path.join(os.path.dirname(path), included))
    return beside if os.path.isfile(os.path.join(root, beside)) else None


def strongly_connected(graph):
    """Tarjan's components of more than one folder."""
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = []
    graph = {}
    files = sources(root)
    includes = 0
    for path in files:
        source = place(path)
        if not source:
            problems.append(f"{path}: its folder has no place in the layers")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                found = INCLUDE.match(line)
                if not found:
                    continue
                target_path = resolve(root, path, found.group(1))
                if target_path is None:
                    continue
                includes += 1
                target = place(target_path)
                if not target:
                    problems.append(f"{path}:{number}: includes {target_path}, "
                                    "whose folder has no place in the layers")
                    continue
                why = crossing(source, target)
                if why:
                    problems.append(f"{path}:{number}: includes {target_path}: {why}")
                if source[-1][1] != target[-1][1]:
                    graph.setdefault(source[-1][1], set()).add(target[-1][1])
    # Two folders that include each other, then rings of more than two.
    mutual = sorted((a, b) for a in graph for b in graph[a] if a < b and a in graph.get(b, ()))
    for a, b in mutual:
        problems.append(f"folders that include each other: {a} and {b}")
        graph[a].discard(b)
        graph[b].discard(a)
    for component in strongly_connected(graph):
        problems.append("folders that include each other round a ring: " + ", ".join(component))
    for problem in problems:
        print(problem)
    if problems:
        count = len(problems)
        print(f"{count} crossing{'s' if count != 1 else ''} of the layers (scripts/check-layers.py)")
        return 1
    print(f"{len(files)} files, {includes} includes of our own: no crossing of the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
