// A small project folder holding the entries that file code of the
// workbench must get right, beside a folder outside it:
//
//   project/
//     src/main.cpp            "int main() {}\n"
//     docs/readme.md          "# Docs\n"
//     link-file -> src/main.cpp      link-dir -> docs
//     link-abs -> <project>/docs     (absolute, inside)
//     link-out -> ../outside         dangling -> missing
//     fifo                    a FIFO that no one ever opens for writing
//     Документы/заметка.txt   "привет\n"
//     with blank.txt          "blank\n"
//     bad\xff name            an invalid UTF-8 name, "bad\n"
//     .git/HEAD, .gitignore
//   outside/secret            "secret\n"
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace zendrik::test {

// The SHA-256 the system's sha256sum gives the file (64 hex digits), the
// digest the workbench's answers are checked against.
std::string system_sha256(const std::filesystem::path& file);

class ProjectTree {
 public:
  ProjectTree();

  // The canonical project folder and the folder beside it.
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& outside() const { return outside_; }

  // Writes bytes to root()/relative (parent folders created); its path.
  std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
  // A symbolic link root()/relative leading to `target` as written.
  void link(std::string_view relative, const std::filesystem::path& target) const;
  // root()/relative holding `count` empty files e0000, e0001, ….
  std::filesystem::path crowded(std::string_view relative, std::size_t count) const;

 private:
  TempDir dir_;
  std::filesystem::path root_;
  std::filesystem::path outside_;
};

}  // namespace zendrik::test
