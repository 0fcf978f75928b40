// Wires the desktop integration into the shell: the window host, the edit
// menu and icon support, the single instance and the deep-link handlers.
#include <cstdio>

#include "auth/auth_state.h"
#include "dock_icon/dock_icon.h"
#include "edit_menu/edit_menu.h"
#include "shell/desktop_integration.h"
#include "shell/gtk_shell.h"
#include "shell/gtk_shortcuts.h"
#include "shell/setup_slots.h"
#include "shell/tray_host.h"
#include "single_instance/deep_links.h"
#include "single_instance/desktop_entry.h"
#include "single_instance/instance.h"
#include "window/window_modes.h"

namespace zendrik::shell {

window::WindowHost& gtk_window_host();
edit_menu::EditMenuPresenter& gtk_edit_menu();
dock_icon::IconSetter& gtk_icon_setter();

namespace {

std::unique_ptr<single_instance::PrimaryInstance>& primary() {
  static std::unique_ptr<single_instance::PrimaryInstance> held;
  return held;
}

}  // namespace

std::optional<int> claim_single_instance(const std::vector<std::string>& argv) {
  auto acquired = single_instance::acquire_or_hand_over(argv);
  if (!acquired) {
    std::fprintf(stderr, "zendrik-desktop: %s\n", acquired.error().c_str());
    return 1;
  }
  if (!acquired->primary) return 0;  // the running instance has our argv
  primary() = std::move(acquired->primary);
  return std::nullopt;
}

void show_main_window() {
  window::show_main_window(gtk_window_host());
}

void install_desktop_integration(AppCore& core, const ShellOptions& options) {
  window::set_window_host(&gtk_window_host());
  edit_menu::set_edit_menu_presenter(&gtk_edit_menu());
  dock_icon::set_icon_setter(&gtk_icon_setter());
  install_tray(core, options.integrate_desktop);
  desktop::set_shortcut_plugin(&gtk_shortcut_plugin());
  if (!options.integrate_desktop) return;

  if (primary() && Shell::instance) {
    AppHandle& app = *Shell::instance;
    primary()->serve([&app](std::vector<std::string> argv) {
      single_instance::handle_second_launch(app, argv, [] { show_main_window(); });
    });
  }

  core.setup_hook.set_step(SetupSlot::DockIcon, [](AppHandle&) -> std::expected<void, std::string> {
    dock_icon::restore();
    return {};
  });
  core.setup_hook.set_step(
      SetupSlot::DeepLinkSubscription, [](AppHandle& app) -> std::expected<void, std::string> {
        auto auth = app.states().get<auth::AuthState>();
        if (!auth) return std::unexpected(std::string("AuthState is not managed"));
        event_hub().listen_native(
            single_instance::kDeepLinkEvent, [auth](std::string_view payload) {
              single_instance::handle_deep_link_event(*auth, payload, [] { show_main_window(); });
            });
        return {};
      });
  const auto executable = options.executable;
  core.setup_hook.set_step(SetupSlot::SchemeRegistration,
                           [executable](AppHandle&) -> std::expected<void, std::string> {
                             // A failure is ignored: links then work where the
                             // desktop already knows the schemes.
                             (void)single_instance::register_url_schemes(executable);
                             return {};
                           });
}

void stop_answering_launches() {
  if (primary()) primary()->stop_serving();
}

void release_single_instance() {
  if (primary()) primary()->release();
}

}  // namespace zendrik::shell
