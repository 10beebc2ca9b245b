#!/usr/bin/env python3
"""Check the "command -> file" table of docs/ARCHITECTURE.md against the sources.

Every registered name (the page commands with a body, the link's server
messages, the two inline commands, the shell's plugin commands, the server's
actions) must have one row, and the file a row names must define it:
  - a body or inline command: a function of the command's own name taking
    `AppState &` (registered as `r.add("name", name)`, or
    `r.add_inline("name", name)` for an inline one);
  - a server message: its row in the message table (`{"name", "frame.type", ...}`);
  - a plugin command: its registration (`registry.add("p|c", fn)` with `fn`
    defined in the same file);
  - a server action: a function of the action's own name taking `json args`
    (a row `{"name", name}` of the action table, `kActions`);
  - a frame from the server: its row `{"type", handler}` of the frame table
    (`kFrames`, link/read_loop.cpp) with `handler` defined in the same file.
Every catalogue command must be registered, the inline ones as inline, and
every plugin command has one row of the plugin catalogue (its arguments).

  scripts/command-table.py          check (exit 1 on a mismatch)
  scripts/command-table.py --print  print the table built from the sources
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOC = os.path.join(ROOT, "docs", "ARCHITECTURE.md")
FOLDERS = ["core", "net", "desktop", "processes", "runtimes", "actions", "link", "app", "app/shell"]

CATALOGUE_ENTRY = re.compile(r'^\s*\{"(\w+)",\s*(true|false)\b', re.M)
PLUGIN_CATALOGUE_ENTRY = re.compile(r'^\s*\{"(\w+\|\w+)",\s*\{"(\w+)",', re.M)
BODY_ADD = re.compile(r'\br\.add\("([^"]+)",\s*([\w:]+)\)')
INLINE_ADD = re.compile(r'\br\.add_inline\("([^"]+)",\s*([\w:]+)\)')
ACTION_TABLE = re.compile(r'\bkActions\[\]\s*=\s*\{(.*?)\n\};', re.S)
ACTION_ROW = re.compile(r'^\s*\{"(\w+)",\s*(\w+)\},?\s*$', re.M)
FRAME_TABLE = re.compile(r'\bkFrames\[\]\s*=\s*\{(.*?)\n\};', re.S)
FRAME_ROW = re.compile(r'^\s*\{"([\w.]+)",\s*(\w+)\},?\s*$', re.M)
MESSAGE_ROW = re.compile(r'^\s*\{"(\w+)",\s*"([\w.]+)",\s*\w+\},?\s*$', re.M)
PLUGIN_ADD = re.compile(r'\bregistry\.add\("([^"]+)",\s*(\w+)\)')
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
    return False


def defines_action(text, name):
    # A definition of `QCoro::Task<Result<json>> name(json args...)`.
    pattern = re.compile(r'^QCoro::Task<Result<json>> ' + re.escape(name) + r'\(json args[^;{]*\)\s*\{', re.M)
    return bool(pattern.search(text))


def action_rows(text):
    return [row for table in ACTION_TABLE.findall(text) for row in ACTION_ROW.findall(table)]


def frame_rows(text):
    return [row for table in FRAME_TABLE.findall(text) for row in FRAME_ROW.findall(table)]


def defines_frame(text, frame_type):
    # Its row in the frame table, with the handler defined in the same file.
    for name, fn in frame_rows(text):
        if name == frame_type and re.search(r'^QCoro::Task<AfterFrame> ' + re.escape(fn) + r'\(FrameTurn &',
                                            text, re.M):
            return True
    return False


def registered(files, problems):
    """{command: kind} from the registrations in the sources."""
    found = {}

    def note(path, name, kind):
        if name in found and found[name] != kind:
            problems.append(f"{path}: `{name}` is registered both as {found[name]} and as {kind}")
        found[name] = kind

    for path, text in files.items():
        for adds, kind in ((BODY_ADD, "body"), (INLINE_ADD, "inline"), (None, "action")):
            pairs = adds.findall(text) if adds else action_rows(text)
            for name, fn in pairs:
                if fn != name:
                    problems.append(f"{path}: `{name}` is registered with the function `{fn}`; "
                                    f"a function carries the name it is registered under")
                note(path, name, kind)
        for name, _frame in MESSAGE_ROW.findall(text):
            note(path, name, "message")
        for name, _fn in PLUGIN_ADD.findall(text):
            note(path, name, "plugin")
        for name, _fn in frame_rows(text):
            note(path, name, "frame")
    return found


def defining_file(files, command, kind):
    return next((path for path in files if file_defines(files, path, command, kind)), None)


def file_defines(files, path, command, kind):
    text = files.get(path)
    if text is None:
        return False
    if kind in ("body", "inline"):
        return defines_function(text, command)
    if kind == "action":
        return defines_action(text, command)
    if kind == "message":
        return any(n == command for n, _ in MESSAGE_ROW.findall(text))
    if kind == "frame":
        return defines_frame(text, command)
    return defines_plugin(text, command)


def main():
    files = dict(sources())
    problems = []
    commands = registered(files, problems)
    # The page's commands come before the plugin catalogue in the file.
    catalogue = CATALOGUE_ENTRY.findall(files["core/catalogue.cpp"].split("kPluginCatalogue", 1)[0])
    for name, inline in catalogue:
        if name not in commands:
            problems.append(f"catalogue command `{name}` has no registered body")
        elif (inline == "true") != (commands[name] == "inline"):
            problems.append(f"catalogue command `{name}` is registered as {commands[name]}")

    plugin_rows = PLUGIN_CATALOGUE_ENTRY.findall(files["core/catalogue.cpp"])
    plugins = {name for name, kind in commands.items() if kind == "plugin"}
    for name, short in plugin_rows:
        if name not in plugins:
            problems.append(f"plugin catalogue row `{name}` has no registered body")
        if short != name.split("|", 1)[1]:
            problems.append(f"plugin catalogue row `{name}` names its command `{short}`")
    for name in sorted(plugins - {name for name, _ in plugin_rows}):
        problems.append(f"plugin command `{name}` has no row in the plugin catalogue (core/catalogue.cpp)")

    if "--print" in sys.argv:
        print("| command | file | kind |")
        print("|---|---|---|")
        order = {"frame": 3, "action": 2, "plugin": 1}
        for name in sorted(commands, key=lambda n: (order.get(commands[n], 0), n)):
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
