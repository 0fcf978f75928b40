// project_search: a depth-first walk over descriptors. Every folder and file
// is opened beneath its parent's descriptor with O_NOFOLLOW (files also
// O_NONBLOCK) and its type checked on the opened descriptor, so an entry
// swapped for a link or a FIFO during the walk is neither followed nor
// waited on.
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "agent_tools/project_files.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace zendrik::agent_tools {

namespace json = boost::json;
namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

// Folders the search never enters, by exact name at any depth.
constexpr std::array<std::string_view, 10> kSkippedFolders = {
    ".git",  "dist",   "venv",   "build",        ".next",
    ".venv", "target", ".cache", "node_modules", "__pycache__"};

// Case counts, and only folders are tested: "build" is skipped, "Build" is entered, and a file
// called "target" is still searched. The start folder does not pass through here, so a search may
// begin inside a folder of this list.
bool skipped_folder(std::string_view name) {
  return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
}

// An open folder being read; its children are opened beneath it.
class Folder {
 public:
  // Takes over the stream, which must not be null: the destructor closes it together with its
  // descriptor. Copies are barred because each would close it again.
  explicit Folder(DIR* dir) : dir_(dir) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { ::closedir(dir_); }
  DIR* dir() const { return dir_; }
  // The descriptor still belongs to the stream: callers open and stat entries beneath it but must
  // not close it.
  int fd() const { return ::dirfd(dir_); }

 private:
  DIR* dir_;
};

// A folder that was found but is not open yet. Holding the parent keeps its descriptor open until
// the last waiting child has been dealt with, even when the parent itself was read to its end long
// before.
struct Pending {
  std::shared_ptr<Folder> parent;  // none for the start folder
  std::string name;
  std::string relative;  // "" or ending in "/"
};

// Whole contents of an open regular file, or nothing when a read fails.
std::optional<std::string> read_whole(int fd, std::uint64_t size_hint) {
  std::string bytes;
  // The spare byte lets the end of the file show without growing the buffer: 100 bytes get a
  // buffer of 101, and once 100 are read the next read asks for 1 and gets 0.
  bytes.resize(static_cast<std::size_t>(size_hint) + 1);
  std::size_t have = 0;
  while (true) {
    // A file that grew after its size was taken can fill the buffer. It is enlarged before the
    // read, since a read of zero bytes returns 0 and would pass for the end of the file.
    if (have == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

// One walk for one query. The deadline runs from construction, and the file count and the matches
// add up, so an object serves a single run. The needle must already be lower-cased and not empty.
class Walk {
 public:
  explicit Walk(std::string needle)
      : needle_(std::move(needle)), deadline_(steady_clock::now() + kSearchBudget) {}

  void run(const fs::path& start, std::string start_relative) {
    std::vector<Pending> stack;
    stack.push_back({nullptr, start.native(), std::move(start_relative)});
    while (!stack.empty()) {
      Pending pending = std::move(stack.back());
      stack.pop_back();
      auto folder = open_folder(pending);
      // A folder that cannot be opened, or is no longer a folder, is left out and the search goes
      // on.
      if (!folder) continue;
      while (const dirent* entry = ::readdir(folder->dir())) {
        // Tested between entries, so a file being searched is not cut off by the deadline.
        // Returning drops the stack, which closes the folders still held; the matches found so far
        // stay.
        if (out_of_budget()) return;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        // Some file systems do not report the type. The stat does not follow links, so a link
        // stays DT_UNKNOWN and neither branch below takes it.
        if (type == DT_UNKNOWN) {
          struct stat info {};
          if (::fstatat(folder->fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
          // The name points into the directory entry, which the next readdir may overwrite, so the
          // waiting folder gets its own copy.
          if (!skipped_folder(name))
            stack.push_back(
                {folder, std::string(name), pending.relative + std::string(name) + "/"});
        } else if (type == DT_REG) {
          search_file(folder->fd(), entry->d_name, pending.relative + std::string(name));
        }
      }
    }
  }

  json::array take_matches() { return std::move(matches_); }
  bool full() const { return matches_.size() >= kSearchMatches; }

 private:
  bool out_of_budget() const {
    return full() || examined_ > kSearchFiles || steady_clock::now() >= deadline_;
  }

  static std::shared_ptr<Folder> open_folder(const Pending& pending) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    platform::UniqueFd fd(pending.parent
                              ? ::openat(pending.parent->fd(), pending.name.c_str(), flags)
                              : ::open(pending.name.c_str(), flags));
    if (!fd) return nullptr;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
    // Once this succeeds the stream owns the descriptor, so it is released only afterwards:
    // releasing it earlier would leak it on failure, and keeping it would close it twice.
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return nullptr;
    (void)fd.release();
    return std::make_shared<Folder>(dir);
  }

  // Does not test the match limit; callers check full() first. A match on the file name passes
  // null as its line.
  void record(const std::string& relative, json::value line, std::string text) {
    json::object match;
    match["line"] = std::move(line);
    std::string path = platform::lossy_utf8(relative);
    std::replace(path.begin(), path.end(), '\\', '/');
    match["path"] = std::move(path);
    match["text"] = std::move(text);
    matches_.push_back(std::move(match));
  }

  // Records at most one match for the name, then one for each matching line. Only the file's own
  // name is compared, not the folders in its relative path.
  void search_file(int folder_fd, const char* name, const std::string& relative) {
    ++examined_;
    const bool name_hit =
        platform::unicode_lower(std::string_view(name)).find(needle_) != std::string::npos;
    auto name_only = [&] {
      if (name_hit && !full()) record(relative, nullptr, std::string(text::kNameMatchText));
    };
    platform::UniqueFd fd(
        ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
      // A link or special file swapped in is no file of the project.
      if (errno != ELOOP && errno != ENXIO) name_only();
      return;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return name_only();
    if (!S_ISREG(info.st_mode)) return;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Above the limit nothing is recorded, not even a name match; a file of exactly the limit is
    // still read.
    if (size > kSearchFileBytes) return;
    auto bytes = read_whole(fd.get(), size);
    if (!bytes || !platform::is_valid_utf8(*bytes)) return name_only();
    name_only();
    // The name match goes first and may have taken the last free place.
    if (!full()) search_lines(*bytes, relative);
  }

  // Every line whose lower-cased text holds the needle. The whole text is
  // lower-cased once; the lower case keeps every line feed, so line k of
  // the lowered text is line k of the original.
  void search_lines(const std::string& original, const std::string& relative) {
    if (needle_.find('\n') != std::string::npos) return;
    // Lower-casing may change the byte length of a character (the Kelvin sign has three bytes, "k"
    // one), so offsets in the two texts are not interchangeable and only line numbers link them.
    const std::string lowered = platform::unicode_lower(std::string_view(original));
    const char* data = lowered.data();
    const std::size_t size = lowered.size();
    std::size_t line = 1, line_start = 0;
    std::size_t original_line = 1, original_start = 0;
    std::size_t from = 0;
    while (from < size && !full()) {
      const void* found = ::memmem(data + from, size - from, needle_.data(), needle_.size());
      if (!found) return;
      const auto hit = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      // Advance to the line holding the hit.
      while (true) {
        const void* feed = ::memchr(data + line_start, '\n', hit - line_start);
        if (!feed) break;
        line_start = static_cast<std::size_t>(static_cast<const char*>(feed) - data) + 1;
        ++line;
      }
      const void* feed = ::memchr(data + hit, '\n', size - hit);
      const std::size_t line_end =
          feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - data) : size;
      std::size_t content_end = line_end;
      if (content_end > line_start && data[content_end - 1] == '\r') --content_end;
      // The carriage return of a line ending is no part of the line. In "ab\r\n" the content ends
      // at 2, so "b\r" found at 1 would reach 3 and is passed over; the search resumes one byte
      // later.
      if (hit + needle_.size() > content_end) {
        from = hit + 1;
        continue;
      }
      // The original is caught up only for lines that are recorded, and never moves back.
      while (original_line < line) {
        original_start = original.find('\n', original_start) + 1;
        ++original_line;
      }
      std::size_t original_end = original.find('\n', original_start);
      if (original_end == std::string::npos) original_end = original.size();
      const std::string_view text = platform::trim(
          std::string_view(original).substr(original_start, original_end - original_start));
      record(relative, static_cast<std::uint64_t>(line), truncate_chars(text, kMatchTextChars));
      // Skipping the rest of the line gives one match per line however often the needle occurs. On
      // a last line without a feed this passes the size, which ends the loop.
      from = line_end + 1;
    }
  }

  std::string needle_;
  steady_clock::time_point deadline_;
  std::size_t examined_ = 0;
  json::array matches_;
};

}  // namespace

[[nodiscard]] std::expected<json::object, std::string> project_search(
    std::string_view path, std::string_view query, const std::optional<std::string>& subfolder) {
  auto root = project_root(path);
  if (!root) return std::unexpected(std::move(root.error()));
  fs::path start = *root;
  if (subfolder && !platform::is_blank(*subfolder)) {
    auto confined = inside(*root, platform::trim(*subfolder));
    if (!confined) return std::unexpected(std::move(confined.error()));
    start = std::move(*confined);
  }
  std::string needle = platform::unicode_lower(query);
  // An empty needle would be found in every name and line. Spaces around other text stay part of
  // the query.
  if (platform::is_blank(needle)) return std::unexpected(std::string(text::kEmptyQuery));

  // Paths are relative to the root, also when the walk starts below it.
  std::string start_relative;
  // Relies on the start lying beneath the root. With root "/home/p" the skip is 8, so
  // "/home/p/src" gives "src/"; root "/" already ends in the slash, so 1 is enough.
  if (start != *root) {
    const std::size_t skip = root->native() == "/" ? 1 : root->native().size() + 1;
    start_relative = start.native().substr(skip) + "/";
  }
  Walk walk(std::move(needle));
  walk.run(start, std::move(start_relative));

  json::object result;
  // Read before the matches are moved out, because full() counts them.
  result["limited"] = walk.full();
  result["matches"] = walk.take_matches();
  result["query"] = query;
  return result;
}

}  // namespace zendrik::agent_tools
