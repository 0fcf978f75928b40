// SHA-256 of the runtime's files, and the check that a running runtime is
// the installed host/worker pair.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace zendrik::runtime_manager {

// The file's SHA-256 as 64 lower-case hexadecimal digits, read in blocks of
// 8,192 bytes; the system's error text when it cannot be opened or read.
// Blocking: it reads the whole file.
[[nodiscard]] std::expected<std::string, std::string> sha256_file(
    const std::filesystem::path& path);

// Exactly 64 characters of 0-9, a-f and A-F.
bool is_sha256_hex(std::string_view text);

// True when both given hashes are 64 hexadecimal digits and the system
// answer's "runtime_sha256" and "worker_sha256" are 64-character strings
// equal to them ignoring ASCII letter case.
bool runtime_pair_matches(const boost::json::value& system, std::string_view runtime_hash,
                          std::string_view worker_hash);

}  // namespace zendrik::runtime_manager
