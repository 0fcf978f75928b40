/*
 * Checks three helpers against real files and fixed tables: reading one field of an os-release
 * text, asking whether a path is a file, and quoting a text for TOML. The tests that need the disk
 * build their files, folders and links in a TempDir of their own, so results do not depend on the
 * machine. Failing input is expected to come back as an empty optional or as false.
 */
#include "lib/files.h"
#include "lib/toml.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zendrik {
namespace {

namespace fs = std::filesystem;

TEST(OsReleaseField, FirstMatchingLineDecides) {
  // The prefix counts at the very start of a line: PRETTY_NAME= contains NAME= but is passed over,
  // and an indented NAME= is no match. An empty first match ends the search, so an empty NAME
  // followed by NAME=Later gives nothing. White space outside the quotes goes, white space inside
  // them stays.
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
  // 0xC3 0xBC is the UTF-8 form of the letter that 0xFC stands for in Latin-1, so the two files
  // differ in encoding alone.
  fs::path valid = dir.write("utf8", "NAME=Debian\nVENDOR=M\xc3\xbcller\n");
  EXPECT_EQ(os_release_field(valid, "VENDOR="), "M\xc3\xbcller");
  EXPECT_EQ(os_release_field(dir.path() / "missing", "NAME="), std::nullopt);
  EXPECT_EQ(os_release_field(dir.path(), "NAME="), std::nullopt);
}

TEST(PathIsFile, FollowsLinksAndSwallowsErrors) {
  test::TempDir dir;
  fs::path file = dir.write("file", "x");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(file, dir.path() / "link-to-file");
  fs::create_symlink(dir.path() / "folder", dir.path() / "link-to-folder");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  // A link to itself can never be resolved, which is a different error from a missing target.
  fs::create_symlink(dir.path() / "loop", dir.path() / "loop");
  EXPECT_TRUE(path_is_file(file));
  EXPECT_TRUE(path_is_file(dir.path() / "link-to-file"));
  EXPECT_FALSE(path_is_file(dir.path() / "folder"));
  EXPECT_FALSE(path_is_file(dir.path() / "link-to-folder"));
  EXPECT_FALSE(path_is_file(dir.path() / "dangling"));
  EXPECT_FALSE(path_is_file(dir.path() / "loop"));
  EXPECT_FALSE(path_is_file(dir.path() / "missing"));
  // The parent here is a regular file, so the lookup fails inside the path and not at its end.
  EXPECT_FALSE(path_is_file(file / "below-a-file"));
  EXPECT_FALSE(path_is_file(""));
}

TEST(TomlQuote, EscapesQuotesBackslashesAndControls) {
  // The explicit length of 4 keeps the leading NUL, at which a plain C string would end. DEL is
  // escaped along with the controls, while U+2028 stays as it is.
  struct Row {
    std::string text;
    const char* quoted;
  } rows[] = {
      {"plain /usr/bin", R"("plain /usr/bin")"},
      {R"(C:\tools\"x")", R"("C:\\tools\\\"x\"")"},
      {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001F\u007F")"},
      {"é ✓ \u2028", "\"é ✓ \u2028\""},
      {"", R"("")"},
  };
  for (const Row& row : rows) EXPECT_EQ(toml_quote(row.text), row.quoted);
}

}  // namespace
}  // namespace zendrik
