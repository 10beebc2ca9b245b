#!/usr/bin/env python3
"""Check the "command -> file" table of docs/ARCHITECTURE.md against the sources.

Every registered command (the page commands with a body, the link's server
messages, the two inline commands, the shell's plugin commands) must have one
row, and the file a row names must define that command:
  - a body or inline command: a function of the command's own name taking
    `AppState &` (and registered as `r.add("name", name)`);
  - a server message: its row in the message table (`{"name", "frame.type", ...}`);
  - a plugin command: its registration (`registry.add("p|c", fn)` with `fn`
    defined in the same file, or `KESTRUM_PLUGIN_COMMAND(ident, "p|c", ...)`).
Every catalogue command must be registered.

  scripts/command-table.py          check (exit 1 on a mismatch)
  scripts/command-table.py --print  print the table built from the sources
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOC = os.path.join(ROOT, "docs", "ARCHITECTURE.md")
FOLDERS = ["core", "desktop", "runtimes", "link", "app", "app/shell"]

CATALOGUE_ENTRY = re.compile(r'^\s*\{"(\w+)",\s*(true|false)\b', re.M)
BODY_ADD = re.compile(r'\br\.add\("([^"]+)",\s*([\w:]+)\)')
MESSAGE_ROW = re.compile(r'^\s*\{"(\w+)",\s*"([\w.]+)",\s*\w+\},?\s*$', re.M)
PLUGIN_ADD = re.compile(r'\bregistry\.add\("([^"]+)",\s*(\w+)\)')
PLUGIN_MACRO = re.compile(r'^KESTRUM_PLUGIN_COMMAND\(\s*\w+\s*,\s*"([^"]+)"', re.M)
COMMENT_LINE = re.compile(r'^\s*//[^\n]*$', re.M)
DOC_ROW = re.compile(r'^\|\s*`([^`]+)`\s*\|\s*`([^`]+)`\s*\|\s*(\w+)\s*\|\s*$', re.M)


def sources():
    for folder in FOLDERS:
        base = os.path.join(ROOT, folder)
        for name in sorted(os.listdir(base)):
            if name.endswith((".cpp", ".h")):
                path = f"{folder}/{name}"
                with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                    yield path, COMMENT_LINE.sub("", f.read())


def defines_function(text, name):
    # A definition (not a declaration) of `name(AppState &...)`.
    pattern = re.compile(r'^\S[^\n;]*\b' + re.escape(name) + r'\(AppState &[^;{]*\)\s*\{', re.M)
    return bool(pattern.search(text))


def defines_plugin(text, command):
    for name, fn in PLUGIN_ADD.findall(text):
        if name == command and re.search(r'^void ' + re.escape(fn) + r'\(PluginHost &', text, re.M):
            return True
    return command in PLUGIN_MACRO.findall(text)


def registered(files, problems):
    """{command: kind} from the registrations in the sources."""
    found = {}
    for path, text in files.items():
        if path == "core/catalogue.cpp":
            for name, inline in CATALOGUE_ENTRY.findall(text):
                if inline == "true":
                    found[name] = "inline"
        for name, fn in BODY_ADD.findall(text):
            if fn != name:
                problems.append(f"{path}: `{name}` is registered with the function `{fn}`; "
                                f"a command's function carries the command's name")
            found[name] = "body"
        for name, _frame in MESSAGE_ROW.findall(text):
            found[name] = "message"
        for name, _fn in PLUGIN_ADD.findall(text):
            found[name] = "plugin"
        for name in PLUGIN_MACRO.findall(text):
            found[name] = "plugin"
    return found


def defining_file(files, command, kind):
    return next((path for path in files if file_defines(files, path, command, kind)), None)


def file_defines(files, path, command, kind):
    text = files.get(path)
    if text is None:
        return False
    if kind in ("body", "inline"):
        return defines_function(text, command)
    if kind == "message":
        return any(n == command for n, _ in MESSAGE_ROW.findall(text))
    return defines_plugin(text, command)


def main():
    files = dict(sources())
    problems = []
    commands = registered(files, problems)
    catalogue = CATALOGUE_ENTRY.findall(files["core/catalogue.cpp"])
    for name, _inline in catalogue:
        if name not in commands:
            problems.append(f"catalogue command `{name}` has no registered body")

    if "--print" in sys.argv:
        print("| command | file | kind |")
        print("|---|---|---|")
        for name in sorted(commands, key=lambda n: (n.count("|"), n)):
            kind = commands[name]
            cell = name.replace("|", "\\|")  # a pipe inside a table cell is escaped
            print(f"| `{cell}` | `{defining_file(files, name, kind) or '?'}` | {kind} |")
        return 0

    with open(DOC, encoding="utf-8") as f:
        rows = DOC_ROW.findall(f.read())
    documented = {}
    for name, path, kind in rows:
        name = name.replace("\\|", "|")
        if name in documented:
            problems.append(f"`{name}` has two rows in the table")
        documented[name] = (path, kind)
    for name in sorted(set(commands) - set(documented)):
        problems.append(f"`{name}` is registered but missing from the table in docs/ARCHITECTURE.md")
    for name in sorted(set(documented) - set(commands)):
        problems.append(f"`{name}` is in the table but not registered")
    for name, (path, kind) in sorted(documented.items()):
        if name in commands and kind != commands[name]:
            problems.append(f"`{name}`: the table says {kind}, the sources register a {commands[name]}")
        elif name in commands and not file_defines(files, path, name, kind):
            problems.append(f"`{name}`: {path} does not define it")

    for p in problems:
        print(p)
    print(f"command table: {len(documented)} rows, {len(commands)} registered commands, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
