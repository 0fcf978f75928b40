/*
 * Lays out a fixed project folder and a folder beside it inside one temporary folder, and offers
 * helpers that add more entries. The constructor sets root_ before it calls link(), which builds
 * its paths on it, while write() goes through dir_ and reaches the same folder by the name
 * "project". The TempDir member removes the whole tree at the end. system_sha256() uses none of
 * this and runs the system's own tool on a file.
 */
#include "support/project_tree.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace zendrik::test {

namespace fs = std::filesystem;

std::string system_sha256(const fs::path& file) {
  std::string out;
  const std::string command = "sha256sum '" + file.string() + "'";
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[128];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    ::pclose(pipe);
  }
  // sha256sum prints the digest first and the file name after it, so the name is cut off here; no
  // output gives an empty string.
  return out.substr(0, 64);
}

ProjectTree::ProjectTree() {
  fs::create_directories(dir_.path() / "project");
  fs::create_directories(dir_.path() / "outside");
  // canonical() needs an existing folder, so both are created first. It also resolves links in the
  // temporary path, which lets tests compare root_ with resolved paths.
  root_ = fs::canonical(dir_.path() / "project");
  outside_ = fs::canonical(dir_.path() / "outside");
  dir_.write("outside/secret", "secret\n");

  write("src/main.cpp", "int main() {}\n");
  write("docs/readme.md", "# Docs\n");
  link("link-file", "src/main.cpp");
  link("link-dir", "docs");
  link("link-abs", root_ / "docs");
  link("link-out", "../outside");
  link("dangling", "missing");
  // A plain blocking open for reading would hang on this entry, as no writer comes.
  if (::mkfifo((root_ / "fifo").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  write("Документы/заметка.txt", "привет\n");
  write("with blank.txt", "blank\n");
  write("bad\xff name", "bad\n");
  write(".git/HEAD", "ref: refs/heads/main\n");
  write(".gitignore", "build/\n");
}

fs::path ProjectTree::write(std::string_view relative, std::string_view bytes) const {
  // `relative` must not start with a slash: joining an absolute path would drop "project" from the
  // result.
  return dir_.write((fs::path("project") / relative).native(), bytes);
}

void ProjectTree::link(std::string_view relative, const fs::path& target) const {
  const fs::path at = root_ / relative;
  fs::create_directories(at.parent_path());
  // The target need not exist and is resolved from the link's own folder, so "../outside" placed
  // in root_ leads to outside_.
  fs::create_symlink(target, at);
}

fs::path ProjectTree::crowded(std::string_view relative, std::size_t count) const {
  const fs::path folder = root_ / relative;
  fs::create_directories(folder);
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    // Leading zeros make sorting by name follow the numbers for up to 10000 entries: index 7 gives
    // e0007.
    std::snprintf(name, sizeof name, "e%04zu", i);
    if (std::FILE* file = std::fopen((folder / name).c_str(), "w")) std::fclose(file);
  }
  return folder;
}

}  // namespace zendrik::test
