// Inside the shell: the one Shell object and its GTK/WebKit parts. Only
// src/shell/gtk_*.cpp include this.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "desktop/shortcut_plugin.h"
#include "desktop/tray_menu.h"
#include "dock_icon/dock_icon.h"
#include "edit_menu/edit_menu.h"
#include "lib/app_context.h"
#include "lib/dialogs.h"
#include "shell/asset_cache.h"
#include "shell/event_hub.h"
#include "shell/notification_plugin.h"
#include "shell/plugin_commands.h"
#include "shell/shell.h"
#include "shell/window_state.h"
#include "single_instance/instance.h"
#include "window/window_host.h"

namespace zendrik::shell {

enum class ViewKind { App, Content };

struct GdkEventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};

struct ShellWindow {
  std::string label;
  ViewKind kind = ViewKind::App;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Geometry as last seen while the window was shown (X11 reports a stale
  // position once it is hidden).
  std::optional<WindowGeometry> geometry;
  bool fullscreen = false;
  bool maximized = false;
  // The web view's last button press: the pointer operations (a move, a
  // popup) arrive as commands without a GdkEvent.
  std::unique_ptr<GdkEvent, GdkEventFree> last_press;
};

class Shell final : public AppHandle, public EventSink, public ProcessControl {
 public:
  // `primary` is this process's hold on being the one instance (null when
  // the desktop is not integrated).
  Shell(AppCore& core, const ShellOptions& options,
        std::unique_ptr<single_instance::PrimaryInstance> primary);

  // AppHandle
  StateRegistry& states() override { return core_.states; }
  EventSink& events() override { return *this; }
  void request_exit(int code) override { exit(code); }
  Dialogs& dialogs() override { return *dialogs_; }
  // EventSink
  void emit(std::string_view event, const boost::json::value& payload) override;
  // ProcessControl: any thread; the first request wins.
  void exit(int code) override;
  void restart() override;

  int run();

  // Web views and windows (main thread).
  ShellWindow* create_window(const std::string& label, ViewKind kind, const std::string& url,
                             bool main);
  ShellWindow* find(const std::string& label);
  void forget(const std::string& label);
  WebKitWebView* new_web_view(ShellWindow& owner);
  // Whether app views carry the rule that keeps their top frame on the app
  // pages (compiled once at start; see gtk_web_views.cpp).
  bool top_frame_rule_ready() const { return top_frame_rule_ != nullptr; }

  // The command channel (main thread).
  void on_message(ShellWindow& from, JSCValue* value, WebKitScriptMessageReply* reply);
  // The app:// scheme (main thread).
  void on_scheme_request(WebKitURISchemeRequest* request);
  // Window behaviour.
  void show_main_if_hidden();
  void on_main_close_request();
  void capture_geometry(ShellWindow& w);
  void save_window_state();
  void restore_window_state(ShellWindow& w);

  // Once the main window exists (gtk_desktop_integration.cpp): makes the
  // window host, the edit menu, the window icons, the tray host and the
  // shortcut plug-in and installs them for the commands, answers later
  // launches, and fills the setup hook's dock-icon, deep-link and scheme
  // steps.
  void install_desktop_integration();
  // The window host of the window commands; null until installed.
  window::WindowHost* window_host() { return window_host_.get(); }

  AppCore& core() { return core_; }
  EventHub& hub() { return hub_; }
  const ShellOptions& options() const { return options_; }
  ShellWindow* main_window() { return find("main"); }

  static Shell* instance;

 private:
  void build_context();
  // Compiles the top-frame rule list; install_top_frame_rule adds the
  // result to every app view, present and future.
  void compile_top_frame_rule();
  void install_top_frame_rule(WebKitUserContentFilter* rule);
  void setup_automation();
  void request_quit(int code, bool restart);
  [[noreturn]] void exec_again();
  // The end of the exit path: later launches wait, the tray item leaves the
  // bus, the instance lock is released.
  void stop_answering_launches();
  void remove_tray_host();
  void release_single_instance();

  AppCore& core_;
  ShellOptions options_;
  // The decoded app:// assets (null without a table); shared with the
  // blocking-pool tasks that decode them.
  std::shared_ptr<AssetCache> asset_cache_;
  EventHub hub_;
  PluginContext plugins_;
  NotificationPluginOptions notifications_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentFilterStore* rule_store_ = nullptr;
  WebKitUserContentFilter* top_frame_rule_ = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  WindowStates saved_states_;
  bool quitting_ = false;
  int exit_code_ = 0;
  bool restart_ = false;
  // The desktop integration's parts, installed for the areas' commands.
  std::unique_ptr<single_instance::PrimaryInstance> primary_;
  std::unique_ptr<window::WindowHost> window_host_;
  std::unique_ptr<edit_menu::EditMenuPresenter> edit_menu_;
  std::unique_ptr<dock_icon::IconSetter> icon_setter_;
  std::unique_ptr<desktop::TrayHost> tray_host_;
  std::unique_ptr<desktop::ShortcutPlugin> shortcut_plugin_;
  std::unique_ptr<Dialogs> dialogs_;
};

// The GTK halves the Shell owns (gtk_window_host.cpp, gtk_edit_menu.cpp,
// gtk_dock_icon.cpp, gtk_dialogs.cpp).
std::unique_ptr<window::WindowHost> make_gtk_window_host();
std::unique_ptr<edit_menu::EditMenuPresenter> make_gtk_edit_menu();
std::unique_ptr<dock_icon::IconSetter> make_gtk_icon_setter();
std::unique_ptr<Dialogs> make_gtk_dialogs(Shell& shell);

}  // namespace zendrik::shell
