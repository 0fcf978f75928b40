#include "desktop/dictation.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace zendrik::desktop {

namespace {

[[nodiscard]] std::expected<void, std::string> refuse() {
  return std::unexpected(std::string(kDictationUnavailableText));
}

}  // namespace

void register_dictation_commands(CommandTable& table) {
  // The arguments are bound (and so checked by the dispatcher) although the
  // answer never depends on them.
  table.sync("dictation_devices",
             [](AppHandle&, std::shared_ptr<DictationState>) { return refuse(); });
  table.sync("dictation_stop",
             [](AppHandle&, std::shared_ptr<DictationState>) { return refuse(); });
  table.sync("dictation_start", [](AppHandle&, std::shared_ptr<DictationState>,
                                   std::optional<std::string> /*device_id*/) { return refuse(); });
}

}  // namespace zendrik::desktop
