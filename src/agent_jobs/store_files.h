// The files of the job store: every record, output and settings file is
// opened under one rule (no symbolic link, exactly one hard link, mode 0600
// when made), and every record or settings file is replaced whole (a new
// exclusive temporary file, flushed, renamed over the target, folder
// flushed).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "platform/unique_fd.h"

namespace zendrik::agent_jobs {

// The registry's error codes, each the whole error string.
inline constexpr std::string_view kStorageUnavailable = "job_storage_unavailable";
inline constexpr std::string_view kStorageLimit = "job_storage_limit";
inline constexpr std::string_view kJobUnavailable = "job_unavailable";

// The largest record text, and the cap of a job's output file.
inline constexpr std::size_t kRecordLimit = 262'144;
inline constexpr std::size_t kOutputLimit = 262'144;
// At most this much of the settings file is read.
inline constexpr std::size_t kSettingsReadLimit = 1'024;

inline constexpr std::string_view kStoreFolder = "jobs";
inline constexpr std::string_view kSettingsName = "job-quota.settings";

std::unexpected<std::string> storage_unavailable();

// Opens `path` for reading and writing without following a symbolic link as
// its last component; with `create` the file must not exist yet and is made
// with mode 0600. The open file must have exactly one hard link. Any
// failure is kStorageUnavailable.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> private_file(
    const std::filesystem::path& path, bool create);

// The same for the entry `name` of the open folder `folder_fd`; `size`,
// when given, receives the file's length as the open found it.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> private_file_at(
    int folder_fd, const char* name, bool create, std::size_t* size = nullptr);

// Up to `limit` bytes of the open file from its start. `known_size` (the
// length its open saw) spares asking the system again.
[[nodiscard]] std::expected<std::string, std::string> read_bounded(
    int fd, std::size_t limit, std::optional<std::size_t> known_size = std::nullopt);

// 16 lower-case hexadecimal digits of fresh random bytes.
std::string random_hex16();

// `path` with its last extension replaced by "<16 hex>.<suffix>":
// "H.json" becomes "H.<hex>.tmp" for the suffix "tmp".
std::filesystem::path sibling_name(const std::filesystem::path& path, std::string_view suffix);

// Replaces `path` with the compact, key-sorted JSON text of `record`. More
// than kRecordLimit bytes is kStorageLimit before anything is written; every
// other failure is kStorageUnavailable. A failed write leaves the previous
// file as it was and removes its temporary file.
[[nodiscard]] std::expected<void, std::string> persist(const std::filesystem::path& path,
                                                       const boost::json::value& record);

// The same for text already written by the sorted JSON writer.
[[nodiscard]] std::expected<void, std::string> persist_text(const std::filesystem::path& path,
                                                            std::string_view text);

}  // namespace zendrik::agent_jobs
