// Reading a text file of a project: whole (up to 1 MiB of content) or as a
// numbered slice of lines, with its size, modification time and SHA-256
// digest, which a later write presents to prove it saw the file as it is.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "platform/unique_fd.h"

namespace zendrik::workbench {

inline constexpr std::string_view kNotAFile = "это не файл";
inline constexpr std::string_view kStartLineZero =
    "start_line должен быть целым числом не меньше 1.";
inline constexpr std::string_view kLineCountZero =
    "line_count должен быть целым числом не меньше 1.";

// At most this many bytes of a file are ever read (2 MiB + 1).
inline constexpr std::size_t kReadCap = 2'097'153;
// Content of a whole read.
inline constexpr std::size_t kWholeContentCap = 1'048'576;
// A zero byte among the first this many bytes makes a file binary.
inline constexpr std::size_t kBinarySniff = 8'000;
inline constexpr std::uint64_t kMaxLineCount = 2'000;
// Characters of one slice, and of one numbered line before it is cut.
inline constexpr std::size_t kSliceBudget = 60'000;
inline constexpr std::string_view kLineCutMark = "…(строка обрезана)";

// What a bounded read of an opened file gives: its metadata, at most
// kReadCap of its bytes, and their SHA-256 (64 lower-case hexadecimal
// digits) when the read reached the file's end.
struct BoundedRead {
  struct stat info {};
  std::string bytes;
  std::optional<std::string> sha256;
};

// Up to `limit` bytes from the descriptor (fewer at its end), in one string
// of that room; a read error gives its text.
[[nodiscard]] std::expected<std::string, std::string> read_up_to(int fd, std::size_t limit);

// Opens `relative` inside the canonical project folder for reading, without
// blocking: kOutsideProject for a way out, kNotAFile for a socket or for a
// folder, FIFO or device the reader may not open, else the open's own text.
// Whether an opened entry is a regular file is the caller's check.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> open_for_reading(
    const std::filesystem::path& project, std::string_view relative);

// Reads a regular file through its descriptor; anything else (a folder, a
// FIFO, a device, a socket) is kNotAFile and is never read. `digest` says
// whether a read that reached the end takes its SHA-256.
enum class TakeDigest { yes, no };
[[nodiscard]] std::expected<BoundedRead, std::string> read_bounded(
    int fd, TakeDigest digest = TakeDigest::yes);

// What read_bounded would read, only counted and hashed through a small
// buffer: how many bytes (at most kReadCap) and their SHA-256, whether or
// not the read reached the file's end. A folder gives the system's text for
// reading one (EISDIR); other entries that are no regular file kNotAFile.
struct BoundedDigest {
  std::uint64_t read = 0;
  std::string sha256;
};
[[nodiscard]] std::expected<BoundedDigest, std::string> digest_bounded(int fd);

// The read result: binary {"binary","content","modified","size",
// "truncated"}; whole text adds "sha256" and "total_lines"; a ranged read
// (either number given) the slice_lines members and "ranged". Keys are in
// ascending order. Numbers of 0 are refused.
[[nodiscard]] std::expected<boost::json::object, std::string> project_read_file(
    std::string_view path, std::string_view relative, std::optional<std::uint64_t> start_line,
    std::optional<std::uint64_t> line_count);

// Lines start_line.. of the text, numbered ("{:>6}\t{}"), at most
// min(line_count, 2,000) of them (1 for 0) and about kSliceBudget characters
// in all (the first line always); {"content","end_line","next_line",
// "start_line","total_lines"}.
boost::json::object slice_lines(std::string_view text, std::uint64_t start_line,
                                std::uint64_t line_count);

// Line feeds in the text, plus one when it is not empty and does not end
// with one.
std::uint64_t count_lines(std::string_view text);

}  // namespace zendrik::workbench
