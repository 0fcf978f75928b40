// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zendrik::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes the bytes to path()/name (creating parent folders) and gives the
  // file's path.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file as bytes; empty when it cannot be read.
std::string file_bytes(const std::filesystem::path& file);

}  // namespace zendrik::test
