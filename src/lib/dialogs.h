// Native dialogs an area may show, as a small interface: the shell shows
// them with GTK, tests fake them, a handle without a window cancels them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zendrik {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows a folder chooser titled `title`, opened in `start_folder` (which
  // need not exist), and blocks until the user closes it. Gives the chosen
  // folder, or nothing when the user cancels. Main thread only.
  virtual std::optional<std::filesystem::path> choose_folder(
      std::string_view title, const std::filesystem::path& start_folder) = 0;
  // Shows a save-file dialog with no title, `suggested_name` filled in and
  // one filter named `filter_name` for files ending in "." + `extension`,
  // and blocks until the user closes it. Gives the chosen path, or nothing
  // when the user cancels. Any thread: the shell shows it on the main thread
  // while the caller waits.
  virtual std::optional<std::filesystem::path> save_file(std::string_view suggested_name,
                                                         std::string_view filter_name,
                                                         std::string_view extension) = 0;
  // Shows a chooser of one existing file, without file-type filters, the
  // same way. Gives the chosen file, or nothing when the user cancels.
  virtual std::optional<std::filesystem::path> choose_file(
      std::string_view title, const std::filesystem::path& start_folder) = 0;
};

// Dialogs of a handle that has no window: every dialog is cancelled at once.
// Test fakes derive from it and answer only the dialogs they look at.
class CancellingDialogs : public Dialogs {
 public:
  std::optional<std::filesystem::path> choose_folder(std::string_view,
                                                     const std::filesystem::path&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> save_file(std::string_view, std::string_view,
                                                 std::string_view) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> choose_file(std::string_view,
                                                   const std::filesystem::path&) override {
    return std::nullopt;
  }
};

}  // namespace zendrik
