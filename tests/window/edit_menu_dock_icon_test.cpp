// The edit menu's entries and the dock-icon choice (normalising, storing,
// restoring) against a recording icon setter.
#include <gtest/gtest.h>

#include <fstream>

#include <boost/json.hpp>

#include "dock_icon/artwork.h"
#include "dock_icon/dock_icon.h"
#include "edit_menu/edit_menu.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::test {
namespace {

using edit_menu::EditAction;
using edit_menu::EditMenuLabels;
using edit_menu::MenuEntry;

// Checks the edit menu's entry lists and how a dock-icon choice is normalised, stored and
// restored. Menu entries are flattened to their texts, with dashes for separators, so a whole menu
// compares as one list. The dock-icon fixture installs a recording setter and points XDG_DATA_HOME
// into a temporary folder, so a choice can be followed to the setter's log and to the file on
// disk, and a file written by hand can go through restore.
std::vector<std::string> texts(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.action == EditAction::Separator ? "---" : e.text);
  return out;
}

TEST(EditMenu, ShapesAndLabels) {
  EXPECT_EQ(texts(edit_menu::edit_menu_entries(true, {})),
            (std::vector<std::string>{"Undo", "Redo", "---", "Cut", "Copy", "Paste", "---",
                                      "Select All"}));
  EXPECT_EQ(texts(edit_menu::edit_menu_entries(false, {})),
            (std::vector<std::string>{"Copy", "---", "Select All"}));
  // Labels may be given in part; those left out keep their English defaults.
  auto labels = JsonType<EditMenuLabels>::read(boost::json::parse(R"({"copy":"Скопировать"})"));
  ASSERT_TRUE(labels);
  EXPECT_EQ(texts(edit_menu::edit_menu_entries(true, *labels)),
            (std::vector<std::string>{"Undo", "Redo", "---", "Cut", "Скопировать", "Paste", "---",
                                      "Select All"}));
  // An empty string is kept as the label, whereas null counts as absent and falls back to the
  // default.
  auto empty =
      JsonType<EditMenuLabels>::read(boost::json::parse(R"({"undo":"","select_all":null})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(texts(edit_menu::edit_menu_entries(true, *empty))[0], "");
  EXPECT_EQ(texts(edit_menu::edit_menu_entries(true, *empty))[7], "Select All");
  EXPECT_FALSE(JsonType<EditMenuLabels>::read(boost::json::parse(R"({"copy":3})")));
}

struct RecordingSetter : dock_icon::IconSetter {
  std::vector<std::string> calls;
  std::expected<void, std::string> set_picture(std::span<const unsigned char> png) override {
    // The picture is recognised by its address, not its bytes, so this relies on tikku_png
    // returning the same storage on each call. Any other picture is logged as kavorent.
    calls.push_back(png.data() == dock_icon::tikku_png().data() ? "tikku" : "kavorent");
    return {};
  }
  std::expected<bool, std::string> set_default() override {
    calls.push_back("default");
    return false;
  }
};

class DockIcon : public ::testing::Test {
 protected:
  void SetUp() override { dock_icon::set_icon_setter(&setter); }
  // The setter is installed as a raw pointer to a fixture member, so it has to be withdrawn before
  // the fixture is destroyed.
  void TearDown() override { dock_icon::set_icon_setter(nullptr); }
  std::string stored() {
    std::ifstream in(data / "com.zendrik.desktop/dock-icon", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The next two members are built from this one in order, so the declarations cannot be
  // rearranged. Destruction runs backwards, which ends the environment override before the folder
  // object goes.
  TempDir home;
  std::filesystem::path data = home.path() / "missing/data";
  ScopedEnv xdg{"XDG_DATA_HOME", data.string()};
  RecordingSetter setter;
};

TEST_F(DockIcon, NormalisesStoresAndAnswers) {
  struct Case {
    std::string icon, answer;
  };
  // Matching is case-sensitive after trimming, so "Tikku" falls back to default. Trimming also
  // covers the no-break space U+00A0.
  for (const auto& c : std::vector<Case>{{" tikku ", "tikku"},
                                         {"Tikku", "default"},
                                         {"", "default"},
                                         {"kavorent", "kavorent"},
                                         {"\u00a0kavorent\n", "kavorent"}}) {
    auto answer = dock_icon::set_dock_icon(c.icon);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer) << "'" << c.icon << "'";
    EXPECT_EQ(stored(), c.answer) << "the missing data folder is created";
  }
  EXPECT_EQ(setter.calls,
            (std::vector<std::string>{"tikku", "default", "default", "kavorent", "kavorent"}));
}

TEST_F(DockIcon, RestoreAppliesOnlyARecognisedTrimmedChoice) {
  struct Case {
    std::string content;
    std::vector<std::string> calls;
  };
  // A stored "default" makes no setter call, the same as unknown or unreadable content.
  for (const auto& c : std::vector<Case>{{"kavorent\n", {"kavorent"}},
                                         {"  tikku", {"tikku"}},
                                         {"default", {}},
                                         {"Kavorent", {}},
                                         {"\xff\xfe", {}}}) {
    std::filesystem::create_directories(data / "com.zendrik.desktop");
    // The temporary stream closes at the end of this statement, so the content is on file before
    // restore reads it.
    std::ofstream(data / "com.zendrik.desktop/dock-icon", std::ios::binary) << c.content;
    setter.calls.clear();
    dock_icon::restore();
    EXPECT_EQ(setter.calls, c.calls) << c.content;
  }
}

TEST_F(DockIcon, ArtworkIsTwoDistinct1024SquareRgbaPngs) {
  for (auto png : {dock_icon::kavorent_png(), dock_icon::tikku_png()}) {
    // The PNG signature takes 8 bytes and the IHDR chunk 25, together 33, so every index used
    // below is in range.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data()) + 1, 3), "PNG");
    // PNG integers are big-endian. Width starts at 16, after the signature, chunk length and chunk
    // type: bytes 0, 0, 4, 0 give 4 << 8 = 1024.
    auto be32 = [&](std::size_t at) {
      return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    EXPECT_EQ(be32(16), 1024);
    EXPECT_EQ(be32(20), 1024);
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 6) << "RGBA";
  }
  EXPECT_NE(dock_icon::kavorent_png().size(), dock_icon::tikku_png().size());
}

}  // namespace
}  // namespace zendrik::test
