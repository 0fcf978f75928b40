#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/help_answers.h"
#include "lib/guarded.h"

namespace zendrik::desktop {

// The running keep-awake inhibitor (desktop/keep_awake.h). Held through a
// shared_ptr so this header does not need its definition.
class Inhibitor;

// The live desktop preferences, one lock per field so that no two are ever
// held together: the registered global shortcuts (quick-access first), whether
// the tray icon is shown, and the keep-awake inhibitor while one runs. Beside
// them, what systemd-inhibit's help said; keep-awake asks it while it holds
// the inhibitor's lock, and never the other way round.
struct DesktopState {
  static constexpr std::string_view kStateName = "DesktopState";
  Guarded<std::vector<std::string>> shortcuts;
  Guarded<bool> menu_bar{true};
  Guarded<std::shared_ptr<Inhibitor>> keep_awake;
  HelpAnswers keep_awake_help;
};

}  // namespace zendrik::desktop
