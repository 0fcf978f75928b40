// The application configuration compiled into the program from app-config/:
// identity, the main window's record, the pages' content-security policies
// and the plug-in settings. Nothing is read from disk at run time.
#pragma once

#include <string>
#include <string_view>

#include "app_config/identity.h"

namespace zendrik::shell {

struct WindowRecord {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = false;
  bool drag_drop_enabled = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string short_name;
  std::string site_origin;
  std::string dev_server_url;
  WindowRecord main_window;
};

// Parsed once, on first use.
const AppConfig& app_config();

// The compiled-in texts of app-config/.
std::string_view app_config_json();
std::string_view permissions_json();
std::string_view csp_json();

// The content-security policy of one "/"-prefixed page path.
std::string_view page_policy(std::string_view path);

// The version of the shell itself (what `plugin:app|shell_version` answers).
inline constexpr std::string_view kShellVersion = "1.0.0";

}  // namespace zendrik::shell
