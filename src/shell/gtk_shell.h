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

#include "lib/app_context.h"
#include "shell/event_hub.h"
#include "shell/plugin_commands.h"
#include "shell/shell.h"
#include "shell/window_state.h"

namespace zendrik::shell {

enum class ViewKind { App, Content };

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
};

class Shell final : public AppHandle, public EventSink, public ProcessControl {
 public:
  Shell(AppCore& core, const ShellOptions& options);

  // AppHandle
  StateRegistry& states() override { return core_.states; }
  EventSink& events() override { return *this; }
  void request_exit(int code) override { exit(code); }
  Dialogs& dialogs() override;  // gtk_dialogs.cpp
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

  AppCore& core() { return core_; }
  EventHub& hub() { return hub_; }
  const ShellOptions& options() const { return options_; }
  ShellWindow* main_window() { return find("main"); }

  static Shell* instance;

 private:
  void build_context();
  void setup_automation();
  void request_quit(int code, bool restart);
  [[noreturn]] void exec_again();

  AppCore& core_;
  ShellOptions options_;
  EventHub hub_;
  PluginContext plugins_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
  WindowStates saved_states_;
  bool quitting_ = false;
  int exit_code_ = 0;
  bool restart_ = false;
};

}  // namespace zendrik::shell
