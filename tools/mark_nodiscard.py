#!/usr/bin/env python3
"""Marks [[nodiscard]] every function under src/ that returns std::expected.

With the mark the compiler warns (-Wunused-result, an error under -Werror)
about every call whose result is dropped, so no error goes unseen.

A function counts when its return type is
  * std::expected<...>,
  * a project alias of it (`using Status = std::expected<void, Error>;`,
    alias templates and aliases of aliases too) that the file can see, or
  * `auto` with a trailing `-> std::expected<...>` (or such an alias).
Leading static, inline, virtual, constexpr, template headers and attributes
are kept after the mark; a declaration may run over several lines as long
as its first line starts with the return type.

Only namespace and class scopes are read: nothing inside a function body
(local variables, lambdas) is touched, and a variable is never taken for a
function because the declarator must be followed by a parameter list.
Lines already marked are left alone, so a second run changes nothing.
Friend declarations are skipped: an attribute may not sit on a friend
declaration that is no definition, and the function's own declaration
carries the mark.

An alias counts in the file that defines it and in files including the
header that defines it (directly or through other project headers).
Written unqualified it counts only where no other namespace-scope type of
that name is visible; written qualified, the qualifier must end the
alias's scope (`sqlite::Status` for zendrik::sqlite::Status).

Usage: tools/mark_nodiscard.py [--check] [--no-format] [source_root]
  source_root   the tree to mark, also the root of `#include "..."` paths
                (default: src/ of this checkout)
  --check       change nothing; list what would be marked and exit 1 if
                anything would be
  --no-format   skip running clang-format over the files changed (the tree
                is kept clang-formatted, and a mark can push a line past
                the column limit)
"""

import argparse
import re
import shutil
import subprocess
import sys
from pathlib import Path

MARK = "[[nodiscard]] "
SOURCE_SUFFIXES = (".h", ".cpp")
WINDOW_LINES = 12  # how far a declaration may run on after its first line

RAW_STRING = re.compile(r'(?:u8|[uUL])?R"([^()\\\s]{0,16})\(')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
QUALIFIED_NAME = re.compile(r"(?:::)?(?:\w+::)*\w+")
SPECIFIER = re.compile(r"(?:static|inline|virtual|constexpr|consteval|extern|explicit)\b\s*")
DECLARATOR = re.compile(
    r"\s+((?:\w+(?:<[^<>()]*>)?::)*(?:operator\s*(?:\(\)|[^\s(]+)|~?\w+))\s*\(")
AFTER_PARAMETERS = re.compile(r"\s*(?:(?:const|volatile|noexcept|&&?)\s*)*->\s*")
ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*(?:typename\s+)?((?:::)?(?:\w+::)*\w+)\s*[<;]")
TYPE_DEFINITION = re.compile(r"\b(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(\w+)")
STD_EXPECTED = ("std::expected", "::std::expected")


def blank(chars, start, end):
    for k in range(start, min(end, len(chars))):
        if chars[k] != "\n":
            chars[k] = " "


def code_only(text):
    """The text with comments, literals' contents and preprocessor lines
    turned to spaces; line breaks and columns are kept."""
    chars = list(text)
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if line_start and c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while j < n and not (text[j] == "\n" and text[j - 1] != "\\"):
                j += 1
            blank(chars, i, j)
            i = j
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(chars, i, j)
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(chars, i, j)
            i = j
            continue
        raw = RAW_STRING.match(text, i)
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            j = text.find(close, raw.end())
            j = n if j < 0 else j + len(close)
            blank(chars, i + 1, j - 1)
            i = j
            continue
        if c == "'" and re.search(r"(?:^|[^\w'])\d[\w']*$", text[max(0, i - 40) : i]):
            i += 1  # a digit separator (1'000), not a character literal
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(chars, i + 1, j)
            i = j + 1
            continue
        i += 1
    return "".join(chars)


def balanced_angles(s, p):
    """Index just past the '>' closing the '<' at s[p], or None."""
    depth = 0
    for j in range(p, len(s)):
        if s[j] == "<":
            depth += 1
        elif s[j] == ">":
            depth -= 1
            if depth == 0:
                return j + 1
        elif s[j] in ";{}":
            return None
    return None


def skip_blanks(s, p):
    while p < len(s) and s[p].isspace():
        p += 1
    return p


def strip_template_headers(s):
    while True:
        m = re.search(r"\btemplate\s*<", s)
        if not m:
            return s
        end = balanced_angles(s, m.end() - 1)
        if end is None:
            return s
        s = s[: m.start()] + " " + s[end:]


def classify_opening(statement):
    """Kind and name of the scope a '{' opens after `statement`: namespace
    (also extern "C"), class, or code (function bodies, lambdas, enums,
    initialisers, anything else)."""
    s = strip_template_headers(statement)
    s = re.sub(r"\[\[.*?\]\]", " ", s)
    s = re.sub(r"^\s*(?:(?:public|private|protected)\s*:\s*)+", "", s).strip()
    s = re.sub(r"^requires\b.*?(?=\b(?:class|struct|union)\b)", "", s)
    m = re.fullmatch(r"(?:inline\s+)?namespace\b\s*([\w:]*)", s)
    if m:
        return "namespace", m.group(1)
    if re.fullmatch(r'extern\s*"\s*"', s):
        return "namespace", ""
    m = re.fullmatch(
        r"(?:class|struct|union)\s+(?:alignas\s*\([^()]*\)\s*)?((?:\w+::)*\w+)?"
        r"\s*(?:<[^(){}]*>)?\s*(?:final\s*)?(?::[^(){}]*)?",
        s,
    )
    if m:
        return "class", (m.group(1) or "").split("::")[-1]
    return "code", ""


def scopes_by_line(clean):
    """For each line: the kind of the innermost scope open at its start
    ('namespace' at file scope) and the names of the enclosing namespaces
    and classes."""
    result = []
    stack = []  # (kind, name)
    statement = []

    def here():
        kind = stack[-1][0] if stack else "namespace"
        path = [part for k, name in stack if k != "code" for part in name.split("::") if part]
        return kind, tuple(path)

    result.append(here())
    for ch in clean:
        if ch == "\n":
            result.append(here())
            statement.append(" ")
        elif ch == "{":
            stack.append(classify_opening("".join(statement)))
            statement = []
        elif ch == "}":
            if stack:
                stack.pop()
            statement = []
        elif ch == ";":
            statement = []
        else:
            statement.append(ch)
    return result


class SourceFile:
    def __init__(self, path, root):
        self.path = path
        self.text = path.read_text()
        self.clean = code_only(self.text)
        self.clean_lines = self.clean.split("\n")
        self.scopes = scopes_by_line(self.clean)
        self.includes = []
        for name in INCLUDE.findall(self.text):
            for base in (root, path.parent):
                if (base / name).is_file():
                    self.includes.append((base / name).resolve())
                    break
        # Aliases to resolve later: (name, right-hand side, scope path, kind).
        self.alias_candidates = []
        # Names of classes, enums and aliases defined at namespace scope.
        self.type_names = []
        for number, line in enumerate(self.clean_lines):
            kind, path_names = self.scopes[number]
            if kind == "code":
                continue
            for m in ALIAS.finditer(line):
                self.alias_candidates.append((m.group(1), m.group(2), path_names, kind))
            if kind == "namespace":
                self.type_names += TYPE_DEFINITION.findall(line)
                self.type_names += [m.group(1) for m in ALIAS.finditer(line)]
        self.visible = [self]  # filled by Project: self and every file it includes
        self.aliases = {}  # name -> scope paths of the aliases of std::expected defined here
        self.namespace_aliases = []  # names of those defined at namespace scope


class Project:
    def __init__(self, root):
        self.root = root.resolve()
        paths = sorted(p for p in self.root.rglob("*") if p.suffix in SOURCE_SUFFIXES)
        self.files = {p.resolve(): SourceFile(p, self.root) for p in paths}
        for f in self.files.values():
            f.visible = self.closure(f)
        self.find_aliases()

    def closure(self, start):
        seen, todo = {start.path.resolve()}, [start]
        while todo:
            for name in todo.pop().includes:
                if name not in seen and name in self.files:
                    seen.add(name)
                    todo.append(self.files[name])
        return [self.files[p] for p in seen]

    def find_aliases(self):
        """Records every alias of std::expected, following aliases of
        aliases until nothing new turns up."""
        changed = True
        while changed:
            changed = False
            for f in self.files.values():
                for name, target, scope, kind in f.alias_candidates:
                    if scope in f.aliases.get(name, []):
                        continue
                    if self.is_expected(f, target):
                        f.aliases.setdefault(name, []).append(scope)
                        if kind == "namespace":
                            f.namespace_aliases.append(name)
                        changed = True

    def is_expected(self, f, type_name):
        """Whether `type_name` (no template arguments) written in file f
        names std::expected or an alias of it."""
        if type_name in STD_EXPECTED:
            return True
        parts = type_name.lstrip(":").split("::")
        name, qualifier = parts[-1], tuple(parts[:-1])
        if qualifier:
            return any(
                scope[len(scope) - len(qualifier) :] == qualifier
                for other in f.visible
                for scope in other.aliases.get(name, [])
                if len(scope) >= len(qualifier)
            )
        if name in f.aliases:
            return True
        if not any(name in other.aliases for other in f.visible):
            return False
        # Another type of that name in sight makes the plain name ambiguous.
        expected_definitions = sum(other.namespace_aliases.count(name) for other in f.visible)
        all_definitions = sum(other.type_names.count(name) for other in f.visible)
        return all_definitions <= expected_definitions


def mark_position(project, f, number):
    """Column where the mark goes on line `number` of f, or None when that
    line does not start a function returning std::expected."""
    if f.scopes[number][0] == "code":
        return None
    previous = next((l for l in reversed(f.clean_lines[:number]) if l.strip()), "")
    if previous.rstrip().endswith("]]") and "nodiscard" in previous:
        return None
    s = " ".join(f.clean_lines[number : number + WINDOW_LINES])
    p = skip_blanks(s, 0)
    at = p
    while True:
        if s.startswith("[[", p):
            end = s.find("]]", p)
            if end < 0 or "nodiscard" in s[p:end]:
                return None
            p = at = skip_blanks(s, end + 2)
        elif re.match(r"template\s*<", s[p:]):
            end = balanced_angles(s, s.index("<", p))
            if end is None:
                return None
            p = at = skip_blanks(s, end)
        else:
            break
    while m := SPECIFIER.match(s, p):
        p = m.end()
    if re.match(r"friend\b", s[p:]):
        return None
    m = QUALIFIED_NAME.match(s, p)
    if not m:
        return None
    type_name, p = m.group(), m.end()
    if s[skip_blanks(s, p) : skip_blanks(s, p) + 1] == "<":
        p = balanced_angles(s, skip_blanks(s, p))
        if p is None:
            return None
    declarator = DECLARATOR.match(s, p)
    if not declarator:
        return None
    if type_name == "auto":
        close = matching_parenthesis(s, declarator.end() - 1)
        arrow = close is not None and AFTER_PARAMETERS.match(s, close + 1)
        trailing = arrow and QUALIFIED_NAME.match(s, arrow.end())
        if not trailing or not project.is_expected(f, trailing.group()):
            return None
    elif not project.is_expected(f, type_name):
        return None
    return at if at < len(f.clean_lines[number]) else None


def matching_parenthesis(s, p):
    depth = 0
    for j in range(p, len(s)):
        if s[j] == "(":
            depth += 1
        elif s[j] == ")":
            depth -= 1
            if depth == 0:
                return j
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument(
        "source_root", nargs="?", type=Path, default=Path(__file__).resolve().parent.parent / "src"
    )
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--no-format", action="store_true")
    args = parser.parse_args()

    project = Project(args.source_root)
    changed = []
    total = 0
    for path, f in sorted(project.files.items()):
        lines = f.text.split("\n")
        columns = [mark_position(project, f, n) for n in range(len(lines))]
        marks = [(n, column) for n, column in enumerate(columns) if column is not None]
        for n, column in marks:
            if args.check:
                print(f"{f.path}:{n + 1}: {lines[n].strip()}")
            lines[n] = lines[n][:column] + MARK + lines[n][column:]
        if marks and not args.check:
            path.write_text("\n".join(lines))
            changed.append(path)
        total += len(marks)

    if args.check:
        return 1 if total else 0
    if changed and not args.no_format:
        if shutil.which("clang-format"):
            subprocess.run(["clang-format", "-i", *map(str, changed)], check=True)
        else:
            print("clang-format not found: the changed files are not formatted", file=sys.stderr)
    print(f"marked {total} function(s) in {len(changed)} file(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
