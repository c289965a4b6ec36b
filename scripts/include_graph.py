#!/usr/bin/env python3
"""Prints the include graph between the source folders and fails on a cycle.

Each edge "a -> b (n)" says that n files of folder a include a header of folder b.
Tests (*_test.cpp), tests/, fuzz/ and bench/ are left out: they may reach any layer.
Exit status 1 when two folders reach each other through includes, else 0.
"""
import os, re, sys
from collections import defaultdict

root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
skip = {"tests", "fuzz", "bench", "demo", "docs", "man", "scripts", "packaging", "systemd"}
include = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)
edges = defaultdict(lambda: defaultdict(int))
folders = set()
for entry in sorted(os.listdir(root)):
    path = os.path.join(root, entry)
    if not os.path.isdir(path) or entry in skip or entry.startswith(("build", ".")):
        continue
    for name in os.listdir(path):
        if not name.endswith((".cpp", ".h")) or name.endswith("_test.cpp"):
            continue
        folders.add(entry)
        with open(os.path.join(path, name), encoding="utf-8", errors="replace") as f:
            for target in include.findall(f.read()):
                if target != entry:
                    edges[entry][target] += 1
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
    sys.exit(1)
