#!/usr/bin/env python3
"""The wall check refuses a second copy of each one-of-each piece it knows.

Copies what scripts/check-walls reads (src/, the command catalogue, the
[[nodiscard]] marker and the check itself) into a scratch folder, so the
check runs on the copy exactly as on the clone: first unchanged, where every
wall must hold, then with one planted copy per piece, where each must be
named by file and line. Lines that only mention a piece (a comment, a call
of the one helper) are planted too and must pass. Exits 1 on any miss.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
READ_BY_CHECK = ["src", "app-config/commands.json", "tools/mark_nodiscard.py", "scripts/check-walls"]

# (file planted below src/, its line of code, what the report must say)
PLANTED = [
    ("mcp/pipe_quiet.cpp", "void quiet() { std::signal(SIGPIPE, SIG_IGN); }", "disposition"),
    ("agent_jobs/limits.cpp", "  ::sigaction(SIGXFSZ, &ignore, nullptr);", "disposition"),
    ("workbench/own_signals.cpp", "void ignore_sigpipe() {", "second definition"),
    ("agent_tools/tail.cpp",
     "  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;",
     "continuation-byte"),
    ("skills/excerpt.cpp", "    if ((text[i] & 0xc0) != 0x80 && count++ == max) break;", "continuation-byte"),
    ("workbench/column.cpp", "  while (at > 0 && (byte(at) >> 6) == 0b10) --at;", "continuation-byte"),
    ("mcp/tail.cpp", "  if (c >= 0x80 && c <= 0xBF) continue;", "continuation-byte"),
    ("http/errors.cpp", '  return fmt::format("{} (os error {})", std::strerror(e), e);', "os_error"),
    ("opener/launch.cpp", "  const pid_t pid = ::fork();", "spawner"),
    ("sqlite/helper.cpp", "  posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);", "spawner"),
    ("workbench/terminal_extra.cpp", "  const int master = posix_openpt(O_RDWR);", "pseudo-terminal"),
    ("giga_proxy/basic.cpp", "  EVP_EncodeBlock(out, in, size);", "base64"),
    ("lib/read.cpp", "  auto value = boost::json::parse(text);", "one parser"),
    ("memory_store/fold.cpp", "  u_strToLower(out, size, in, length, \"\", &status);", "lower case"),
]
# Lines that name a piece without making a copy of it.
HARMLESS = [
    ("mcp/quiet_ok.cpp", "  platform::ignore_sigpipe();  // std::signal(SIGPIPE, SIG_IGN) once"),
    ("workbench/fork_ok.cpp", "  // after fork() the child execs at once; see (os error 2)"),
    ("agent_tools/cut_ok.cpp", "  while (at < n && platform::is_utf8_continuation(text[at])) ++at;"),
    ("lib/numbers_ok.cpp", "constexpr int kMany = 1'000;  // x & 0xC0) == 0x80 only in a comment"),
]


def run_check(tree):
    return subprocess.run([sys.executable, str(tree / "scripts/check-walls")], capture_output=True,
                          text=True)


def plant(tree, rows):
    for rel, line, *_ in rows:
        target = tree / "src" / rel
        with target.open("a") as out:
            out.write(line + "\n")


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="zendrik-walls-") as scratch:
        tree = pathlib.Path(scratch)
        for rel in READ_BY_CHECK:
            source, target = ROOT / rel, tree / rel
            target.parent.mkdir(parents=True, exist_ok=True)
            if source.is_dir():
                shutil.copytree(source, target)
            else:
                shutil.copy2(source, target)

        clean = run_check(tree)
        if clean.returncode != 0:
            failures.append("the unchanged tree fails:\n" + clean.stdout + clean.stderr)

        plant(tree, HARMLESS)
        harmless = run_check(tree)
        if harmless.returncode != 0:
            failures.append("lines that make no copy fail:\n" + harmless.stdout + harmless.stderr)

        plant(tree, PLANTED)
        planted = run_check(tree)
        if planted.returncode != 1:
            failures.append(f"with every copy planted the check answers {planted.returncode}")
        reported = planted.stdout.splitlines()
        for rel, line, says in PLANTED:
            lines = (tree / "src" / rel).read_text().splitlines()
            where = f"src/{rel}:{len(lines)}: "
            hits = [r for r in reported if r.startswith(where)]
            if not any(says in r for r in hits):
                failures.append(f"not refused: {where}{line.strip()}  (got {hits})")
        for rel, *_ in HARMLESS:
            if any(r.startswith(f"src/{rel}:") for r in reported):
                failures.append(f"refused, though it makes no copy: src/{rel}")

    for failure in failures:
        print(failure)
    print(f"check-walls test: {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
