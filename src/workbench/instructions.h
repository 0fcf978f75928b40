// The project's instruction file "AGENTS.md", read from the top of a chat's
// working folder for the chat to take into account.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::workbench {

inline constexpr std::size_t kInstructionsCap = 32'768;
inline constexpr std::string_view kInstructionsOutside = "AGENTS.md ведёт за пределы папки проекта";

// The text of `path`/AGENTS.md, whole and unchanged; nothing when there is no
// such regular file (links followed). The file, once its links are resolved,
// must lie directly in the resolved folder and hold at most kInstructionsCap
// bytes of UTF-8. The size is judged and the bytes read through one opened
// descriptor, so a file swapped in after the check is never read.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> project_instructions_read(
    std::string_view path);

}  // namespace zendrik::workbench
