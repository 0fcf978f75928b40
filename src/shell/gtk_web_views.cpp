// Windows and their web views: the app_web_view factory (own content
// manager with the command channel) and the content_web_view factory
// (browser tabs and remote pages: own content manager, no channel), the
// navigation rules and the channel's message handler.
#include <boost/json.hpp>

#include "lib/command_table.h"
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

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No page opens windows of its own.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(action);
    // Files never load in an app view, in any frame (a dropped file the
    // page does not handle would otherwise replace the app).
    if (g_str_has_prefix(webkit_uri_request_get_uri(request), "file:")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // The top-level page of an app view stays an app page; frames may
    // show other origins.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        off_app(
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// The catalogue commands the table binds, in catalogue order.
std::vector<std::string> bound_commands(const CommandTable& table) {
  std::vector<std::string> names;
  for (const auto& row : table.catalogue().rows)
    if (table.is_bound(row.name)) names.push_back(row.name);
  return names;
}

void add_channel(WebKitUserContentManager* manager, const CommandTable& commands) {
  const std::string world(kChannelWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, std::string(kChannelHandler).c_str(), world.c_str());
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      std::string(channel_relay_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), kAppPages, nullptr);
  WebKitUserScript* page = webkit_user_script_new(
      channel_page_script(bound_commands(commands)).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
    add_channel(manager, *core_.commands);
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
