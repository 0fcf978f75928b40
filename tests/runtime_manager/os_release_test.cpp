#include "runtime_manager/os_release.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;

TEST(OsReleaseField, FirstMatchingLineDecides) {
  struct Row {
    const char* content;
    const char* prefix;
    std::optional<std::string> expected;
  } rows[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
       "NAME=", "Debian GNU/Linux"},
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "VERSION_ID=", "12"},
      {"NAME=\"\"\nNAME=Later\n", "NAME=", std::nullopt},
      {"NAME=\"Debian\"\r\nVERSION_ID=12\r\n", "NAME=", "Debian"},
      {"NAME=Debian\r\nVERSION_ID=\"12\"\r\n", "VERSION_ID=", "12"},
      {"NAME=Debian", "NAME=", "Debian"},
      {"NAME= \t\"Deb ian\" \n", "NAME=", "Deb ian"},
      {"NAME=\"\"Debian\"\"\n", "NAME=", "Debian"},
      {"NAME=\" spaced \"\n", "NAME=", " spaced "},
      {"NAME=\u00a0Debian\u3000\n", "NAME=", "Debian"},
      {"NAME=   \n", "NAME=", std::nullopt},
      {"ID=debian\n", "NAME=", std::nullopt},
      {" NAME=indented\n", "NAME=", std::nullopt},
      {"", "NAME=", std::nullopt},
  };
  test::TempDir dir;
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    fs::path file = dir.write("os-release-" + std::to_string(i++), row.content);
    EXPECT_EQ(os_release_field(file, row.prefix), row.expected);
  }
}

TEST(OsReleaseField, UnreadableOrNotUtf8GivesNothing) {
  test::TempDir dir;
  // The field's own line is fine; an invalid byte anywhere spoils the file.
  fs::path latin1 = dir.write("latin1", "NAME=Debian\nVENDOR=M\xfcller\n");
  EXPECT_EQ(os_release_field(latin1, "NAME="), std::nullopt);
  fs::path valid = dir.write("utf8", "NAME=Debian\nVENDOR=M\xc3\xbcller\n");
  EXPECT_EQ(os_release_field(valid, "VENDOR="), "M\xc3\xbcller");
  EXPECT_EQ(os_release_field(dir.path() / "missing", "NAME="), std::nullopt);
  EXPECT_EQ(os_release_field(dir.path(), "NAME="), std::nullopt);
}

}  // namespace
}  // namespace zendrik::runtime_manager
