// Writing a text file of a project without losing a change made since the
// writer read it: replacing an existing file asks for the digest of a fresh
// read (or "absent" for a file that must not exist yet), and large files go
// in 32 KiB chunks, a first "overwrite" and then "append" calls.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace zendrik::workbench {

inline constexpr std::size_t kChunkCap = 32'768;
inline constexpr std::size_t kUnchunkedCap = 2'097'152;

inline constexpr std::string_view kUnknownWriteMode =
    "неизвестный режим записи: допустимы \"overwrite\" и \"append\"";
inline constexpr std::string_view kBadExpectedSha256 =
    "Некорректный expected_sha256: нужен sha256 прочитанного файла либо absent.";
inline constexpr std::string_view kTooLargeToReplace =
    "Файл слишком большой для полной замены; используй project_edit_file.";
inline constexpr std::string_view kChangedSinceRead =
    "Файл изменился после чтения. Файл не записан; прочитай его заново через project_read_file.";
inline constexpr std::string_view kAbsentButExists =
    "Файл уже существует; expected_sha256=\"absent\" его не заменяет.";
inline constexpr std::string_view kOverwriteNeedsDigest =
    "Для полной замены существующего файла нужен expected_sha256 из свежего project_read_file.";
inline constexpr std::string_view kCreateFoundFile =
    "Файл уже существует; прочитай его или выбери другое имя.";

// {"bytes","change","full","path","sha256"} and "syntax" when the path has a
// receipt. `mode` is nothing, "overwrite" or "append"; `expected_sha256`
// nothing, "absent" or a lower-case digest.
[[nodiscard]] std::expected<boost::json::object, std::string> project_write_file(
    std::string_view path, std::string_view relative, std::string_view contents,
    std::optional<std::string_view> mode, std::optional<std::string_view> expected_sha256);

}  // namespace zendrik::workbench
