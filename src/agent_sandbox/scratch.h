// The private scratch folder of one sandboxed command:
//   <temporary folder>/zendrik-command-<32 random characters>/
//     home, tmp, cache, config, data, seccomp.bpf
// Dropping a PrivateScratch removes the folder with everything in it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zendrik::agent_sandbox {

namespace text {
inline constexpr std::string_view kScratchUnavailable = "приватная временная папка недоступна";
inline constexpr std::string_view kScratchNotCreated =
    "не удалось создать приватную временную папку";
inline constexpr std::string_view kScratchNotUnique =
    "не удалось создать уникальную временную папку";
inline constexpr std::string_view kScratchNotPrepared =
    "не удалось подготовить приватную временную папку";
}  // namespace text

class PrivateScratch {
 public:
  // Creates the folder and its five sub-folders (mode 0700) in the canonical
  // temporary folder (TMPDIR, else "/tmp"), which must be a supported local
  // filesystem with a text path. A name collision is retried up to 8 times.
  [[nodiscard]] static std::expected<PrivateScratch, std::string> create();

  PrivateScratch(PrivateScratch&& other) noexcept;
  PrivateScratch& operator=(PrivateScratch&& other) noexcept;
  PrivateScratch(const PrivateScratch&) = delete;
  PrivateScratch& operator=(const PrivateScratch&) = delete;
  ~PrivateScratch();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateScratch(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Removes a folder tree or a single file. Links are removed, never followed;
// folders whose owner lost permission (chmod 000) get it back first; every
// error is ignored (whatever cannot be removed stays).
void remove_tree(const std::filesystem::path& path);

}  // namespace zendrik::agent_sandbox
