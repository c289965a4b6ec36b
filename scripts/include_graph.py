#!/usr/bin/env python3
"""Prints the include graph between the source folders; fails on a cycle or a path out of a folder.

Each edge "a -> b (n)" says that n files of folder a include a header of folder b.
Tests (*_test.cpp), tests/, fuzz/ and bench/ are left out of the graph: they may reach
any layer. An include by a path ("../files/file_system.h", "/usr/...") is refused in every
folder: it would find a header past the links that the build holds the folders to.
Exit status 1 on either, else 0.

  include_graph.py [ROOT]                prints the graph
  include_graph.py --levels [ROOT]       prints the level table the CMake link lists give
  include_graph.py --check-readme [ROOT] fails when README.md's level table differs from it
"""
import os, re, sys
from collections import defaultdict

args = [a for a in sys.argv[1:] if not a.startswith("--")]
mode = next((a for a in sys.argv[1:] if a.startswith("--")), "")
root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
skip = {"tests", "fuzz", "bench", "demo", "docs", "man", "scripts", "packaging", "systemd"}
top = "main.cpp (the door)   admin/ (ballotrix-admin)"


def levels():
    """Each folder's level from the ballotrix_layer() calls: one above the highest it links."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    below = {}
    for name, rest in re.findall(r"^\s*ballotrix_layer\((\w+)([^)]*)\)", text, re.M):
        words = rest.split()
        links = words[words.index("BELOW") + 1:] if "BELOW" in words else []
        below[name] = links[:links.index("LIBS")] if "LIBS" in links else links
    level = {}
    def of(name):
        if name not in level:
            level[name] = 1 + max((of(b) for b in below[name]), default=-1)
        return level[name]
    for name in below:
        of(name)
    return level


def table(level):
    rows = defaultdict(list)
    for name in level:  # in the order CMakeLists.txt makes them
        rows[level[name]].append(name + "/")
    high = max(rows) + 1
    lines = [f"    {high}  {top}"]
    lines += [f"    {n}  " + "   ".join(rows[n]) for n in range(high - 1, -1, -1)]
    return lines


if mode == "--levels":
    print("\n".join(table(levels())))
    sys.exit(0)
def rows(lines):
    """The table's rows, each level with the set of what it draws."""
    drawn = {}
    for line in lines:
        m = re.fullmatch(r"    (\d+)  (.*)", line)
        if m:
            drawn[int(m.group(1))] = set(m.group(2).split("   "))
    return drawn


if mode == "--check-readme":
    expected = table(levels())
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        drawn = rows(f.read().splitlines())
    if drawn != rows(expected):
        print("README.md's level table differs from the links in CMakeLists.txt"
              " (include_graph.py --levels draws it); the links give:", file=sys.stderr)
        print("\n".join(expected), file=sys.stderr)
        sys.exit(1)
    sys.exit(0)

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
path_out = re.compile(r"^/|(^|/)\.\.?(/|$)")
edges = defaultdict(lambda: defaultdict(int))
folders = set()
paths = []
for entry in sorted(os.listdir(root)):
    path = os.path.join(root, entry)
    if not os.path.isdir(path) or entry in skip or entry.startswith(("build", ".")):
        continue
    for name in sorted(os.listdir(path)):
        if not name.endswith((".cpp", ".h")):
            continue
        with open(os.path.join(path, name), encoding="utf-8", errors="replace") as f:
            targets = include.findall(f.read())
        paths += [f"{entry}/{name}: #include \"{t}\"" for t in targets if path_out.search(t)]
        if name.endswith("_test.cpp"):
            continue
        folders.add(entry)
        for target in targets:
            if "/" in target and not path_out.search(target) and target.split("/")[0] != entry:
                edges[entry][target.split("/")[0]] += 1
for a in sorted(folders):
    for b, n in sorted(edges[a].items()):
        print(f"{a} -> {b} ({n})")
# Cycles: any folder that reaches itself.
def reaches(a):
    seen, todo = set(), list(edges[a])
    while todo:
        x = todo.pop()
        if x not in seen:
            seen.add(x)
            todo.extend(edges[x])
    return seen
cycles = sorted(a for a in folders if a in reaches(a))
if cycles:
    print("cycle: " + ", ".join(cycles) + " reach themselves through includes", file=sys.stderr)
if paths:
    print("an include leaves its folder by a path (include another folder's header by the"
          " folder's name):\n  " + "\n  ".join(paths), file=sys.stderr)
sys.exit(1 if cycles or paths else 0)
