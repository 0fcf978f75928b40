// The verified download of a runtime release file: streamed to its target,
// progress pushed to every window, checked against its SHA-256 and made
// executable.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/app_context.h"

namespace zendrik::runtime_manager {

inline constexpr std::string_view kInstallProgressEvent = "runtime-install-progress";
inline constexpr std::string_view kDownloadStalledText =
    "загрузка runtime остановилась: нет данных минуту";
inline constexpr std::string_view kChecksumMissingText = "Runtime checksum is missing";

inline constexpr std::chrono::seconds kDownloadConnectTimeout{20};
// The longest wait for the next body byte; ZENDRIK_RUNTIME_DOWNLOAD_STALL_SECONDS
// (a whole number of seconds above 0) replaces it.
inline constexpr std::chrono::seconds kDownloadStallLimit{60};
inline constexpr std::chrono::milliseconds kProgressInterval{200};
inline constexpr int kDownloadRedirects = 10;

// The stall limit in force: the setting when it is a whole number above 0,
// else kDownloadStallLimit.
std::chrono::milliseconds download_stall_limit();

// Downloads `url` into `target`:
// - `expected` must be 64 hexadecimal digits; anything else fails with
//   "Runtime checksum is missing" before a request is made;
// - GET with "User-Agent: zendrik-desktop", 20 s to connect, no total limit,
//   at most 10 redirects (the hash keeps a redirect to storage safe);
// - a failure before the head or a status of 400 or more leaves the target
//   untouched and sends no event;
// - the body is written as it arrives; "runtime-install-progress" events
//   {"received", "stage": "download", "total" (Content-Length or null),
//   "what": label} go out with the first chunk, then at least 200 ms apart,
//   and always once after the last;
// - a wait for the next byte longer than the stall limit fails with
//   "загрузка runtime остановилась: нет данных минуту", keeping the partial
//   file;
// - the file is fsynced, hashed and compared ignoring ASCII case: a
//   mismatch deletes it and fails with "Runtime checksum mismatch: <hash>";
// - finally its mode becomes 0755 whatever the umask.
// Blocking for as long as the download takes.
[[nodiscard]] std::expected<void, std::string> download_verified(
    EventSink& events, std::string_view url, const std::filesystem::path& target,
    std::string_view expected, std::string_view label);

// Sets the file's permission bits to 0755 (links followed); the system's
// error text when its metadata cannot be read or the mode cannot be set.
[[nodiscard]] std::expected<void, std::string> make_executable(const std::filesystem::path& path);

// True when the two hexadecimal texts have the same length and are equal
// ignoring ASCII letter case.
bool same_sha256(std::string_view a, std::string_view b);

}  // namespace zendrik::runtime_manager
