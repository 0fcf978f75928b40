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

// Three outcomes: an error is printed and gives status 1, a hand-over gives 0, and becoming the
// primary fills `primary` and gives no status, which tells the caller to carry on starting.
std::optional<int> claim_single_instance(
    const std::vector<std::string>& argv,
    std::unique_ptr<single_instance::PrimaryInstance>& primary) {
  auto acquired = single_instance::acquire_or_hand_over(argv);
  if (!acquired) {
    std::fprintf(stderr, "zendrik-desktop: %s\n", acquired.error().c_str());
    return 1;
  }
  if (!acquired->primary) return 0;  // the running instance has our argv
  primary = std::move(acquired->primary);
  return std::nullopt;
}

void show_main_window() {
  Shell* shell = Shell::instance;
  // Does nothing while there is no shell or it has no window host yet.
  if (window::WindowHost* host = shell ? shell->window_host() : nullptr)
    window::show_main_window(*host);
}

void Shell::install_desktop_integration() {
  window_host_ = make_gtk_window_host();
  edit_menu_ = make_gtk_edit_menu();
  icon_setter_ = make_gtk_icon_setter();
  tray_host_ = make_tray_host();
  shortcut_plugin_ = make_gtk_shortcut_plugin();
  // The setters receive plain pointers while the Shell's members keep ownership, so each part must
  // outlive its registration.
  window::set_window_host(window_host_.get());
  edit_menu::set_edit_menu_presenter(edit_menu_.get());
  dock_icon::set_icon_setter(icon_setter_.get());
  install_tray(core_, *tray_host_, options_.integrate_desktop);
  desktop::set_shortcut_plugin(shortcut_plugin_.get());
  // Without desktop integration the parts above are still in place, but no second launch is served
  // and none of the setup steps below are registered.
  if (!options_.integrate_desktop) return;

  if (primary_) {
    AppHandle& app = *this;
    // The handler holds the Shell by reference, so it must not run once the Shell is gone;
    // `stop_answering_launches` is the call that ends serving.
    primary_->serve([&app](std::vector<std::string> argv) {
      single_instance::handle_second_launch(app, argv, [] { show_main_window(); });
    });
  }

  core_.setup_hook.set_step(SetupSlot::DockIcon,
                            [](AppHandle&) -> std::expected<void, std::string> {
                              dock_icon::restore();
                              return {};
                            });
  core_.setup_hook.set_step(
      SetupSlot::DeepLinkSubscription, [](AppHandle& app) -> std::expected<void, std::string> {
        // The listener keeps its own copy of `auth`, fetched once here. If no state is registered,
        // the step reports an error and no listener is added.
        auto auth = app.states().get<auth::AuthState>();
        if (!auth) return std::unexpected(std::string("AuthState is not managed"));
        // Native listeners run on the emitting thread, so the deep-link handling does too;
        // `show_main_window` may be called from any thread.
        event_hub().listen_native(
            single_instance::kDeepLinkEvent, [auth](std::string_view payload) {
              single_instance::handle_deep_link_event(*auth, payload, [] { show_main_window(); });
            });
        return {};
      });
  // Copied into the step so that it does not depend on the Shell's options when it runs.
  const auto executable = options_.executable;
  core_.setup_hook.set_step(SetupSlot::SchemeRegistration,
                            [executable](AppHandle&) -> std::expected<void, std::string> {
                              // A failure is ignored: links then work where the
                              // desktop already knows the schemes.
                              (void)single_instance::register_url_schemes(executable);
                              return {};
                            });
}

void Shell::stop_answering_launches() {
  if (primary_) primary_->stop_serving();
}

void Shell::remove_tray_host() {
  // The shared pointer is cleared before the host is destroyed, so nobody can fetch a dangling one
  // in between.
  desktop::set_tray_host(nullptr);
  tray_host_.reset();
}

void Shell::release_single_instance() {
  // Does nothing in a process that holds no primary instance.
  if (primary_) primary_->release();
}

}  // namespace zendrik::shell
