#!/usr/bin/env python3
"""Finds names that two sources of one target both define for themselves.

The unity build (cmake/ZendrikBuild.cmake) compiles the sources of a target
in batches, each batch one translation unit. A name that a source file
defines for itself -- in an anonymous namespace, or `static` -- is then seen
by the files after it in its batch: a second definition with the same
signature stops the build, one with another signature quietly joins the
overload set. Which files share a batch changes whenever a file is added,
so this check looks at the whole target, not at today's batches.

Reads the batch files CMake wrote into the build folder
(<target>.dir/Unity/unity_*_cxx.cxx, those build.ninja still names) for the
targets and their sources,
then each source as text. Counts the declarations that start at column 0
(the sources are clang-formatted) inside `namespace {` or with `static`:
functions, classes, structs, unions, enums, constants and aliases. Two
aliases naming the same type are allowed (C++ allows the redeclaration).

Prints one line per shared name and exits 1 when there is any; exits 0 (and
says so) when there is none or the build folder has no unity batches.

Usage: tools/unity_names.py <build folder>
"""
import collections
import os
import pathlib
import re
import sys

NAMESPACE_OPEN = re.compile(r"^(?:inline\s+)?namespace\s*([\w:]*)\s*\{")
NAMESPACE_CLOSE = re.compile(r"^\}\s*//\s*namespace\b")
ALIAS = re.compile(r"^using\s+(\w+)\s*=\s*(.*?);")
DECLARATIONS = [
    re.compile(r"^(?:template\s*<.*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)\b(?![^{]*;\s*$)"),
    re.compile(r"^(?:static\s+|inline\s+)*(?:constexpr|const)\s+[\w:<>,\s*&]+?\b(\w+)\s*(?:=|\{|\[)"),
    re.compile(r"^(?:\[\[\w+\]\]\s+)?(?:static\s+|inline\s+|constexpr\s+)*[\w:<>,*&\s]+?[\s*&](\w+)\s*\([^;]*$"),
]
NOT_NAMES = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "INSTANTIATE_TEST_SUITE_P", "if", "for",
             "while", "return", "switch", "main", "operator"}


def own_names(path):
    """{(namespace, name): (line number, alias target or None)} of one source."""
    found = {}
    stack = []  # one entry per open namespace: its name, "" for anonymous
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        opened = NAMESPACE_OPEN.match(line)
        if opened:
            stack.append(opened.group(1))
            continue
        if NAMESPACE_CLOSE.match(line) and stack:
            stack.pop()
            continue
        if not line or line[0] in " \t#/}":
            continue
        anonymous = "" in stack
        if not anonymous and not line.startswith("static "):
            continue
        scope = "::".join(part for part in stack if part)
        alias = ALIAS.match(line)
        if alias:
            found.setdefault((scope, alias.group(1)), (number, " ".join(alias.group(2).split())))
            continue
        for pattern in DECLARATIONS:
            match = pattern.match(line)
            if match and match.group(1) not in NOT_NAMES:
                found.setdefault((scope, match.group(1)), (number, None))
                break
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build = pathlib.Path(sys.argv[1]).resolve()
    # Batches of targets that no longer exist stay behind in an old build
    # folder; the build file names the live ones.
    ninja = build / "build.ninja"
    live = set(re.findall(r"\S*/Unity/unity_\d+_cxx\.cxx", ninja.read_text())) if ninja.exists() else None
    targets = collections.defaultdict(set)
    for batch in build.rglob("Unity/unity_*_cxx.cxx"):
        if live is not None and str(batch) not in live and str(batch.relative_to(build)) not in live:
            continue
        target = batch.parent.parent
        for source in re.findall(r'#include "(.*)"', batch.read_text(errors="replace")):
            targets[target].add(pathlib.Path(source))
    if not targets:
        print(f"unity names: no unity batches in {build}")
        return 0
    root = pathlib.Path(os.path.commonpath([s for sources in targets.values() for s in sources]))
    problems = []
    for target, sources in sorted(targets.items()):
        defined = collections.defaultdict(list)
        for source in sorted(sources):
            for key, (number, alias) in own_names(source).items():
                defined[key].append((source, number, alias))
        for (scope, name), places in sorted(defined.items()):
            if len(places) < 2:
                continue
            aliases = {alias for _, _, alias in places}
            if None not in aliases and len(aliases) == 1:
                continue  # the same alias again
            where = ", ".join(f"{source.relative_to(root)}:{number}" for source, number, _ in places)
            problems.append(f"{target.name.removesuffix('.dir')}: {scope + '::' if scope else ''}{name} "
                            f"defined in {where}")
    for line in problems:
        print(line)
    if problems:
        print(f"unity names: {len(problems)} names defined by more than one source of a target "
              "(rename one, or move a shared helper to a header)")
        return 1
    print(f"unity names: none shared ({len(targets)} targets)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
