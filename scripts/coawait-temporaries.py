#!/usr/bin/env python3
"""Fail when a statement that awaits also builds a temporary g++ 12 mishandles.

g++ 12.2 destroys some temporaries twice, or too early, when they are made in
the same full-expression as a `co_await` (tests/coawait/ shows each shape
under AddressSanitizer; docs/ARCHITECTURE.md, "Coroutines and g++ 12"):

- a lambda that captures by copy (its captures are destroyed twice);
- a brace-initialised aggregate temporary (`Pair{a, b}`) whose members have
  destructors;
- a conditional operator `?:`.

Such a statement names the value first (`auto fn = [x] { ... };` then
`co_await run_blocking(std::move(fn))`; `if`/`else` for a choice).

The scan is textual: comments and literals are blanked, then every
statement holding `co_await` is checked. A lambda counts when its capture
list is not empty and not only `&`, `&name` or `this`; an aggregate counts
when a name of a struct of this repository without constructors is followed
by `{`.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Every C++ file of the repository except the build, packages and the table
# of shapes itself (which holds the breaking shapes on purpose).
SKIP = {"build", "node_modules", ".git", "tests/coawait"}


def blank(text):
    """Comments, string and character literals become spaces (lines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2 : j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


BLOCK_BEFORE = re.compile(r"(?:[)\];{}]|\belse|\bdo|\btry|\bmutable|\bnoexcept|\bconst|\boverride|->\s*[\w:<>, ]+)\s*$")


def opens_block(text, brace):
    """Whether the `{` at `brace` opens a block or a function body (rather
    than a braced initialiser)."""
    return BLOCK_BEFORE.search(text[max(0, brace - 80) : brace]) is not None


CONTROL = re.compile(r"\b(?:if|while|for|switch)\s*(?:constexpr\s*)?$")


def matching_open(text, close):
    """Position of the `(` that the `)` at `close` closes."""
    depth = 0
    for i in range(close, -1, -1):
        if text[i] == ")":
            depth += 1
        elif text[i] == "(":
            depth -= 1
            if depth == 0:
                return i
    return 0


def is_control(text, paren):
    """Whether the `(` at `paren` holds the condition of if/while/for/switch."""
    return CONTROL.search(text[max(0, paren - 20) : paren]) is not None


def statement_around(text, pos):
    """The span of the full-expression holding `pos`: back to the `;`, block
    brace or control condition that opens it (leaving enclosing parentheses
    of calls), forward to its `;` or the end of its condition."""
    depth = 0
    start = pos
    while start > 0:
        c = text[start - 1]
        if c == ")" and depth == 0 and is_control(text, matching_open(text, start - 1)):
            break  # `if (...) co_await x;`: the condition is another expression
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth == 0 and c == "(" and is_control(text, start - 1):
                break
            depth = max(0, depth - 1)
        elif c == "}":
            if depth == 0:
                break
            depth += 1
        elif c == "{":
            if depth == 0 and opens_block(text, start - 1):
                break
            depth = max(0, depth - 1)
        elif c == ";" and depth == 0:
            break
        start -= 1
    depth = 0
    end = pos
    while end < len(text):
        c = text[end]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0 and (c == "}" or (c == ")" and is_control(text, matching_open(text, end)))):
                break
            depth = max(0, depth - 1)
        elif c == ";" and depth == 0:
            break
        end += 1
    return start, end


LAMBDA = re.compile(r"(?<![\w\)\]>])\s*\[([^\[\]]*)\]\s*(?:\([^()]*(?:\([^()]*\)[^()]*)*\))?\s*(?:mutable\s*)?(?:->\s*[\w:<>, ]+)?\s*\{")
STRUCT = re.compile(r"\bstruct\s+(\w+)\s*(?:final\s*)?\{")


def harmless_capture(capture):
    parts = [p.strip() for p in capture.split(",") if p.strip()]
    return all(p == "&" or p == "this" or re.fullmatch(r"&\s*\w+", p) for p in parts)


def aggregates(files):
    """Structs of this repository that have no constructor of their own."""
    names = set()
    for text in files.values():
        for m in STRUCT.finditer(text):
            name = m.group(1)
            body_start = m.end()
            depth, j = 1, body_start
            while j < len(text) and depth:
                depth += {"{": 1, "}": -1}.get(text[j], 0)
                j += 1
            body = text[body_start:j]
            if not re.search(r"(?<![~\w])" + name + r"\s*\(", body):
                names.add(name)
    return names


def findings(files):
    structs = aggregates(files)
    aggregate = re.compile(r"(?<![\w:.>])(?:\w+::)*(" + "|".join(sorted(structs)) + r")\s*\{") if structs else None
    out = []
    for path, text in sorted(files.items()):
        seen = set()
        for m in re.finditer(r"\bco_await\b", text):
            start, end = statement_around(text, m.start())
            if (start, end) in seen:
                continue
            seen.add((start, end))
            stmt = text[start:end]
            line = text.count("\n", 0, m.start()) + 1
            for lm in LAMBDA.finditer(stmt):
                if lm.group(1).strip() and not harmless_capture(lm.group(1)):
                    out.append(f"{path}:{line}: a lambda capturing by copy in a statement that awaits")
                    break
            if re.search(r"\?(?![?:])", stmt.replace("?:", "  ")):
                out.append(f"{path}:{line}: a conditional operator in a statement that awaits")
            if aggregate:
                am = aggregate.search(stmt)
                if am:
                    out.append(f"{path}:{line}: an aggregate temporary ({am.group(1)}{{...}}) in a statement that awaits")
    return out


def main():
    files = {}
    for base, dirs, names in os.walk(ROOT):
        rel = os.path.relpath(base, ROOT)
        dirs[:] = sorted(d for d in dirs if d not in SKIP and os.path.normpath(os.path.join(rel, d)) not in SKIP)
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                path = os.path.normpath(os.path.join(rel, name))
                with open(os.path.join(base, name), encoding="utf-8") as f:
                    files[path] = blank(f.read())
    found = findings(files)
    for f in found:
        print(f)
    if found:
        print(f"{len(found)} statement(s) await beside a temporary g++ 12 mishandles; name it first "
              "(docs/ARCHITECTURE.md, \"Coroutines and g++ 12\")")
        return 1
    print("co_await statements: no lambda with copied captures, aggregate temporary or ?: beside an await")
    return 0


if __name__ == "__main__":
    sys.exit(main())
