#!/usr/bin/env python3
"""Check the page's command map (ui/src/native/commands.ts) against the
native catalogue (core/catalogue.cpp), so the two cannot drift apart.

The page lists the commands it calls, a subset of the catalogue. For each:
  - the name is a catalogue command, or `plugin:P|cmd` with a row in the
    plugin catalogue;
  - every argument the page sends is one of that command's arguments, of a
    type the native reader takes;
  - every argument the native side requires, the page requires too
    (an optional one may be required by the page, never the other way).

  scripts/page-commands.py          check (exit 1 on a mismatch)
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CATALOGUE = os.path.join(ROOT, "core", "catalogue.cpp")
COMMANDS_TS = os.path.join(ROOT, "ui", "src", "native", "commands.ts")

# The page's type of each native argument type (`Opt<T>` stands for "T, or
# null, or left out").
PAGE_TYPE = {
    "Text": "string",
    "Bool": "boolean",
    "TextList": "string[]",
    "ChatMessageList": "HistoryMessage[]",
    "JsonValue": "unknown",
    "OptText": "Opt<string>",
    "OptBool": "Opt<boolean>",
    "OptPort": "Opt<number>",
    "OptCount": "Opt<number>",
    "OptJsonList": None,  # a list of any values: the page names what it sends
    "ChannelRef": "ChannelRef",
    "OptJsonValue": None,
    "OptChannelRef": "ChannelRef",
    "Int32": "number",
    "Uint32": "number",
    "UpdateId": "number",
}
OPTIONAL = {"OptText", "OptBool", "OptPort", "OptCount", "OptJsonList", "OptJsonValue", "OptChannelRef"}

ARG = re.compile(r'\{"(\w+)",\s*T::(\w+)\}')


def balanced(text, start, open_ch, close_ch):
    """The text from `start` (an `open_ch`) to its matching `close_ch`."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == open_ch:
            depth += 1
        elif text[i] == close_ch:
            depth -= 1
            if depth == 0:
                return text[start:i + 1]
    raise ValueError("unbalanced text")


def catalogue():
    """{name: [(key, type)]} for the page's commands and `plugin:P|cmd`."""
    with open(CATALOGUE, encoding="utf-8") as f:
        text = f.read()
    commands, plugins = text.split("kPluginCatalogue", 1)
    found = {}
    for m in re.finditer(r'^\s*\{"(\w+)",\s*(?:true|false),', commands, re.M):
        found[m.group(1)] = ARG.findall(balanced(commands, m.start(0) + m.group(0).index("{"), "{", "}"))
    for m in re.finditer(r'^\s*\{"(\w+\|\w+)",', plugins, re.M):
        row = balanced(plugins, m.start(0) + m.group(0).index("{"), "{", "}")
        found["plugin:" + m.group(1)] = ARG.findall(row)
    return found


def split_members(body):
    """`key?: Type;` members of a `{ ... }` type, at its top level."""
    members, depth, current = [], 0, ""
    for ch in body:
        if ch in "{<([":
            depth += 1
        elif ch in "}>)]":
            depth -= 1
        if ch in ";," and depth == 0:
            members.append(current)
            current = ""
        else:
            current += ch
    members.append(current)
    result = []
    for m in members:
        m = m.strip()
        if not m:
            continue
        key, _, type_text = m.partition(":")
        key = key.strip()
        result.append((key.rstrip("?"), key.endswith("?"), " ".join(type_text.split())))
    return result


def page_commands():
    """{name: [(key, optional, type)]} from the `NativeCommands` interface."""
    with open(COMMANDS_TS, encoding="utf-8") as f:
        text = f.read()
    start = text.index("export interface NativeCommands")
    body = balanced(text, text.index("{", start), "{", "}")[1:-1]
    body = re.sub(r"//[^\n]*|/\*.*?\*/", "", body, flags=re.S)
    found = {}
    for m in re.finditer(r"(?:'([^']+)'|(\w+)):\s*Command<", body):
        name = m.group(1) or m.group(2)
        args_start = m.end()
        rest = body[args_start:].lstrip()
        if rest.startswith("NoArgs"):
            found[name] = []
        elif rest.startswith("{"):
            offset = body.index("{", args_start)
            found[name] = split_members(balanced(body, offset, "{", "}")[1:-1])
        else:
            found[name] = None  # a type the check cannot read
    return found


def main():
    native = catalogue()
    page = page_commands()
    problems = []
    for name, args in sorted(page.items()):
        if name not in native:
            problems.append(f"commands.ts: `{name}` is not a native command")
            continue
        if args is None:
            problems.append(f"commands.ts: `{name}`: its arguments are not written as `NoArgs` or `{{ ... }}`")
            continue
        spec = dict(native[name])
        for key, optional, type_text in args:
            if key not in spec:
                problems.append(f"commands.ts: `{name}` sends `{key}`, which the native command does not take")
                continue
            native_type = spec[key]
            if optional and native_type not in OPTIONAL:
                problems.append(f"commands.ts: `{name}`: `{key}` is required by the native side")
            expected = PAGE_TYPE[native_type]
            if expected is not None and type_text != expected:
                problems.append(f"commands.ts: `{name}`: `{key}` is `{type_text}`, the native {native_type} "
                                f"is `{expected}` on the page")
        sent = {key for key, _, _ in args}
        for key, native_type in native[name]:
            if native_type not in OPTIONAL and key not in sent:
                problems.append(f"commands.ts: `{name}` leaves out `{key}`, which the native side requires")
    for p in problems:
        print(p)
    print(f"page commands: {len(page)} in commands.ts, {len(native)} native, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
