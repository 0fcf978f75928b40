// toml_quote against a real TOML reader: Python's tomllib must read each
// quoted value back to exactly the original bytes.
#include "lib/toml.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace zendrik {
namespace {

// Arguments: pairs of (TOML document, output file). Each document's value
// "k" is written to its output file as UTF-8; a document that does not parse
// leaves no output file and makes the exit status 1.
constexpr const char* kReader = R"(import sys, tomllib
status = 0
args = sys.argv[1:]
for doc_path, out_path in zip(args[0::2], args[1::2]):
    try:
        with open(doc_path, "rb") as f:
            value = tomllib.load(f)["k"]
    except Exception as e:
        print(doc_path, e, file=sys.stderr)
        status = 1
        continue
    with open(out_path, "wb") as f:
        f.write(value.encode("utf-8"))
sys.exit(status)
)";

// Runs `python3 args...` through /usr/bin/env and gives its exit status.
int run_python(std::vector<std::string> args) {
  std::vector<std::string> argv_text = {"/usr/bin/env", "python3"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TomlQuote, TomllibReadsEveryValueBack) {
  const std::string rows[] = {
      "\\",
      "\"",
      "\n",
      "\t",
      "\x01",
      "\x7f",
      std::string("\x00\b\f\r\x1b\x1f", 6),
      "C:\\Program Files\\\"Tool\"\\bin\r\nnext\tcol\x01\x7f",
      "é ✓ 𝄞 \u2028 \u00a0",
      "",
  };
  test::TempDir dir;
  std::vector<std::string> args = {dir.write("reader.py", kReader).string()};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    std::string n = std::to_string(i);
    args.push_back(dir.write("doc" + n + ".toml", "k = " + toml_quote(rows[i]) + "\n").string());
    args.push_back((dir.path() / ("out" + n)).string());
  }
  EXPECT_EQ(run_python(args), 0);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(toml_quote(rows[i]));
    std::filesystem::path out = dir.path() / ("out" + std::to_string(i));
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(read_bytes(out), rows[i]);
  }
}

}  // namespace
}  // namespace zendrik
