#!/usr/bin/env python3
"""Print which source folder includes which, and fail when the folders form a cycle.

A folder is the directory of a file relative to the repository root
(`app/shell` counts as its own folder). Only quoted includes that name a file
of this repository count; generated headers and system headers do not.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["core", "net", "update", "app", "app/shell", "actions", "link", "processes", "runtimes", "desktop"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    return os.path.dirname(path)


def edges():
    graph = {f: {} for f in FOLDERS}
    for folder in FOLDERS:
        base = os.path.join(ROOT, folder)
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(base, name), encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if not os.path.isfile(os.path.join(ROOT, target)):
                    continue
                dest = folder_of(target)
                if dest != folder and dest in graph:
                    graph[folder].setdefault(dest, []).append(f"{folder}/{name} -> {target}")
    return graph


def find_cycle(graph):
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for dest in sorted(graph[node]):
            if state.get(dest) == 1:
                return stack[stack.index(dest):] + [dest]
            if dest not in state:
                found = visit(dest)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in FOLDERS:
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    graph = edges()
    for folder in FOLDERS:
        deps = sorted(graph[folder])
        print(f"{folder}: {' '.join(deps) if deps else '(nothing)'}")
    cycle = find_cycle(graph)
    if cycle:
        print("cycle: " + " -> ".join(cycle))
        for a, b in zip(cycle, cycle[1:]):
            for line in graph[a][b][:5]:
                print("  " + line)
        return 1
    print("no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
