// Windows and their web views: the app_web_view factory (own content
// manager with the command channel) and the content_web_view factory
// (browser tabs and remote pages: own content manager, no channel), the
// navigation rules and the channel's message handler.
#include <boost/json.hpp>

#include <cstdio>
#include <filesystem>

#include "auth/auth_state.h"
#include "auth/site.h"
#include "lib/command_table.h"
#include "platform/folders.h"
#include "shell/admission.h"
#include "shell/app_config.h"
#include "shell/channel_scripts.h"
#include "shell/gtk_shell.h"
#include "shell/js_text.h"

namespace zendrik::shell {

void remember_button_presses(ShellWindow& w);

namespace {

const char* const kAppPages[] = {"app://localhost/*",
#ifdef ZENDRIK_DEV_SERVER
                                 "http://localhost:5173/*",
#endif
                                 nullptr};

// Delivers one answer to the page, from any thread.
class ScriptReplySink final : public ReplySink {
 public:
  ScriptReplySink(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  void deliver(Answer answer) override {
    auto* text = new std::string(reply_text(answer));
    auto* reply = reply_;
    auto* context = context_;
    reply_ = nullptr;
    context_ = nullptr;
    run_on_main([reply, context, text] {
      GBytes* bytes = g_bytes_new_with_free_func(
          text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
          text);
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      g_bytes_unref(bytes);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

bool off_app(const char* uri) {
  return uri && !is_app_page(uri) && !g_str_has_prefix(uri, "about:");
}

// One debug line per refused navigation (G_MESSAGES_DEBUG=all shows it).
void log_refused(const char* uri, const char* why) {
  g_debug("Navigation to `%s` refused: %s", uri ? uri : "", why);
}

// The top frame of an app view stays on the app pages, and nothing it
// refuses is requested. The navigation decision cannot tell the top frame
// from a frame inside the page (WebKitGTK reports both alike), and frames
// may show other pages (the design editor's loopback page, a service page
// without native tabs). So:
// - the decision refuses what no frame may load (files) and new windows;
// - the top frame's other loads are refused by a content rule
//   (top_frame_rule_list) that the web process applies before the request
//   is sent; until that rule is compiled, the decision refuses every
//   navigation away from the app pages, in any frame;
// - a top-level response from elsewhere is still refused, should anything
//   get that far.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No page opens windows of its own.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    log_refused(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                "no page opens windows");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Files never load in an app view, in any frame (a dropped file the
    // page does not handle would otherwise replace the app).
    if (g_str_has_prefix(uri, "file:")) {
      log_refused(uri, "files never load in an app view");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (off_app(uri) && !(Shell::instance && Shell::instance->top_frame_rule_ready())) {
      log_refused(uri, "the top-frame rule is not in place yet");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) && off_app(uri)) {
      log_refused(uri, "a top-level page from elsewhere");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A top-frame load that failed away from the app pages (the rule refused
// it) shows no error page: the app page stays as it was.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  if (!off_app(uri)) return FALSE;
  log_refused(uri, error ? error->message : "the load failed");
  return TRUE;
}

// The catalogue commands the table binds, in catalogue order.
std::vector<std::string> bound_commands(const CommandTable& table) {
  std::vector<std::string> names;
  for (const auto& row : table.catalogue().rows)
    if (table.is_bound(row.name)) names.push_back(row.name);
  return names;
}

// The maker's site as the account addresses use it this run: the site
// address setting when it is usable, else the built-in origin.
std::string account_site_origin(StateRegistry& states) {
  auto auth = states.get<auth::AuthState>();
  if (!auth) return std::string(auth::builtin_site_origin());
  return auth::site_origin(auth->site_notices);
}

void add_channel(WebKitUserContentManager* manager, const CommandTable& commands,
                 std::string_view site_origin) {
  const std::string world(kChannelWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, std::string(kChannelHandler).c_str(), world.c_str());
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      std::string(channel_relay_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), kAppPages, nullptr);
  WebKitUserScript* page =
      webkit_user_script_new(channel_page_script(bound_commands(commands), site_origin).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr);
  webkit_user_content_manager_add_script(manager, relay);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(page);
}

}  // namespace

WebKitWebView* Shell::new_web_view(ShellWindow& owner) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (owner.kind == ViewKind::App) {
    add_channel(manager, *core_.commands, account_site_origin(core_.states));
    if (top_frame_rule_) webkit_user_content_manager_add_filter(manager, top_frame_rule_);
    g_signal_connect(manager, "script-message-with-reply-received::zendrikShell",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                       auto* label = static_cast<std::string*>(data);
                       ShellWindow* w = Shell::instance ? Shell::instance->find(*label) : nullptr;
                       if (!w) return FALSE;
                       Shell::instance->on_message(*w, value, reply);
                       return TRUE;
                     }),
                     new std::string(owner.label));
  }
  WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const bool automated = options_.automation && owner.label == "main";
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", manager, "settings", settings,
                                            "is-controlled-by-automation", automated, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);

  if (owner.kind == ViewKind::App) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    // A new page starts with no listeners.
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_COMMITTED && Shell::instance)
                         Shell::instance->hub().clear_view(*static_cast<std::string*>(data));
                     }),
                     new std::string(owner.label));
  }
#ifdef NDEBUG
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
#endif
  return view;
}

void Shell::compile_top_frame_rule() {
  // Compiled anew at each start; the store keeps the compiled form on disk.
  const auto folder = platform::app_data_dir() / "webview" / "content-rules";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  rule_store_ = webkit_user_content_filter_store_new(folder.c_str());
  const std::string rules = top_frame_rule_list();
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      rule_store_, "app-top-frame", source, nullptr,
      +[](GObject* store, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        WebKitUserContentFilter* rule = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
        if (!rule) {
          std::fprintf(stderr,
                       "zendrik-desktop: the top-frame navigation rule was not compiled (%s); "
                       "app views refuse every navigation away from the app pages\n",
                       error ? error->message : "no reason given");
          if (error) g_error_free(error);
          return;
        }
        if (Shell::instance)
          Shell::instance->install_top_frame_rule(rule);
        else
          webkit_user_content_filter_unref(rule);
      },
      nullptr);
  g_bytes_unref(source);
}

void Shell::install_top_frame_rule(WebKitUserContentFilter* rule) {
  top_frame_rule_ = rule;
  for (const auto& [label, w] : windows_) {
    if (w->kind != ViewKind::App || !w->view) continue;
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(w->view), rule);
  }
}

ShellWindow* Shell::create_window(const std::string& label, ViewKind kind, const std::string& url,
                                  bool main) {
  auto w = std::make_unique<ShellWindow>();
  w->label = label;
  w->kind = kind;
  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->view = new_web_view(*w);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  ShellWindow* raw = w.get();
  windows_[label] = std::move(w);

  const auto& record = app_config().main_window;
  gtk_window_set_title(raw->window, record.title.c_str());
  gtk_window_set_default_size(raw->window, record.width, record.height);
  if (main) {
    GdkGeometry hints{};
    hints.min_width = record.min_width;
    hints.min_height = record.min_height;
    gtk_window_set_geometry_hints(raw->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(raw->window, record.resizable);
    gtk_window_set_decorated(raw->window, record.decorations);
    if (record.center) gtk_window_set_position(raw->window, GTK_WIN_POS_CENTER);
    restore_window_state(*raw);
    g_signal_connect(raw->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       if (Shell::instance) Shell::instance->on_main_close_request();
                       return TRUE;  // the main window is never destroyed by a close
                     }),
                     nullptr);
  } else {
    g_signal_connect(raw->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* label = static_cast<std::string*>(data);
                       if (Shell::instance) Shell::instance->forget(*label);
                       delete label;
                     }),
                     new std::string(label));
  }
  g_signal_connect(raw->window, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* label = static_cast<std::string*>(data);
                     ShellWindow* w = Shell::instance ? Shell::instance->find(*label) : nullptr;
                     if (w) Shell::instance->capture_geometry(*w);
                     return FALSE;
                   }),
                   new std::string(label));
  g_signal_connect(
      raw->window, "window-state-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
        auto* label = static_cast<std::string*>(data);
        ShellWindow* w = Shell::instance ? Shell::instance->find(*label) : nullptr;
        if (w) {
          w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
          w->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
          if (w->geometry) w->geometry->maximized = w->maximized;
        }
        return FALSE;
      }),
      new std::string(label));
  remember_button_presses(*raw);
  webkit_web_view_load_uri(raw->view, url.c_str());
  if (!main) gtk_widget_show(GTK_WIDGET(raw->window));
  return raw;
}

void Shell::on_message(ShellWindow& from, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto sink = std::make_shared<ScriptReplySink>(reply, jsc_value_get_context(value));
  Reply answer(sink);
  char* raw = jsc_value_to_string(value);
  auto request = parse_ipc_request(raw ? std::string_view(raw) : std::string_view());
  g_free(raw);
  if (!request) {
    answer.reject(request.error());
    return;
  }
  const char* uri = webkit_web_view_get_uri(from.view);
  const Caller caller{from.label, from.label, uri ? uri : ""};
  const auto& catalogue = core_.commands->catalogue();
  if (auto refused = admit(permission_manifest(), catalogue, request->cmd, caller)) {
    answer.reject(*refused);
    return;
  }
  constexpr std::string_view kNotification = "plugin:notification|";
  if (request->cmd.starts_with(kNotification) &&
      is_notification_command(std::string_view(request->cmd).substr(kNotification.size()))) {
    // Answers later, from the bus's replies; the main loop does not wait.
    run_notification_command(notifications_,
                             std::string_view(request->cmd).substr(kNotification.size()),
                             request->args, std::move(answer));
    return;
  }
  if (is_plugin_command(request->cmd)) {
    if (auto result = run_plugin_command(plugins_, request->cmd, request->args, caller)) {
      if (result->ok)
        answer.resolve(std::move(result->value));
      else if (result->value.is_string())
        answer.reject(result->value.get_string());
      else
        answer.reject_record(std::move(result->value));
    } else {
      answer.reject(not_found_text(request->cmd));
    }
    return;
  }
  core_.commands->dispatch(*this, request->cmd, std::move(request->args), caller,
                           std::move(answer));
}

}  // namespace zendrik::shell
