// Replays the fuzz target's seed corpus and its findings (files named
// "finding-…") through the same checks the fuzz target makes.
#include "fuzz_check.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zendrik::giga_proxy {
namespace {

TEST(giga_translate_fuzz, CorpusAndFindingsReplayClean) {
  const auto corpus = zendrik::test::source_dir() / "fuzz" / "corpus" / "giga_stream";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(test::check_fuzz_input(bytes.str()), "") << entry.path().filename();
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace zendrik::giga_proxy
