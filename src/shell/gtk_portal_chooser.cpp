/*
 * Opens a file dialog through the desktop portal and blocks the caller until the user answers. The
 * portal replies in two stages: the method call returns a request handle at once, and the choice
 * comes later as a Response signal on that handle's object path. A Waiting record on the caller's
 * stack links the signal callback to the nested main loop that waits for it. The subscription must
 * therefore end before that record goes away, and each way out after subscribing does this.
 */
#include "shell/gtk_portal_chooser.h"

#include <gio/gio.h>

#include <atomic>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace zendrik::shell {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// Limits only the OpenFile call, which returns a handle, and not the time the user spends in the
// dialog.
constexpr int kCallTimeoutMs = 25'000;

// Shared by portal_open_file and on_response. The code starts at 2, a non-zero value that counts
// as no choice, and results is an owned reference once the answer is in.
struct Waiting {
  GMainLoop* loop = nullptr;
  bool answered = false;
  guint32 code = 2;
  GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* parameters, gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  // Only the first answer counts; a second would overwrite results and lose the reference it
  // holds.
  if (waiting->answered) return;
  waiting->answered = true;
  g_variant_get(parameters, "(u@a{sv})", &waiting->code, &waiting->results);
  g_main_loop_quit(waiting->loop);
}

// The request path the portal will use for our handle token: the caller's
// unique name without ':' and with '.' as '_'.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // For example, sender ":1.42" with token "zendrik0" gives
  // "/org/freedesktop/portal/desktop/request/1_42/zendrik0".
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
}

// The callback gets the address of waiting, so the caller must unsubscribe before that object
// leaves its scope.
guint subscribe(GDBusConnection* bus, const std::string& path, Waiting& waiting) {
  return g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &waiting, nullptr);
}

// The first file:// URI of the results as a local path.
std::optional<std::filesystem::path> first_file(GVariant* results) {
  if (results == nullptr) return std::nullopt;
  // The lookup allocates only the array; its strings still belong to results. Freeing the array
  // alone is therefore right, and results must outlive the loop.
  g_autofree const char** uris = nullptr;
  if (!g_variant_lookup(results, "uris", "^a&s", &uris) || uris == nullptr) return std::nullopt;
  for (const char** uri = uris; *uri != nullptr; ++uri) {
    if (!g_str_has_prefix(*uri, "file://")) continue;
    g_autofree char* file = g_filename_from_uri(*uri, nullptr, nullptr);
    if (file != nullptr) return std::filesystem::path(file);
  }
  return std::nullopt;
}

}  // namespace

PortalChoice portal_open_file(const std::string& parent_window, const std::string& title,
                              const std::filesystem::path& current_folder) {
  PortalChoice choice;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return choice;

  static std::atomic<unsigned> counter{0};
  // The counter gives each call in this process its own token, and so its own request path.
  const std::string token = fmt::format("zendrik{}", counter.fetch_add(1));
  Waiting waiting;
  waiting.loop = g_main_loop_new(nullptr, FALSE);
  // Subscribed before the call, so that a quick answer is not missed.
  const std::string expected = request_path(bus, token);
  guint subscription = subscribe(bus, expected, waiting);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "current_folder",
                        g_variant_new_bytestring(current_folder.c_str()));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.portal.FileChooser", "OpenFile",
      g_variant_new("(ssa{sv})", parent_window.c_str(), title.c_str(), &options),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  // No reply means no dialog was opened, so the outcome stays Unavailable, which a caller can tell
  // apart from a user who cancelled.
  if (reply == nullptr) {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_loop_unref(waiting.loop);
    return choice;
  }
  const char* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  // An older portal may answer another path than the one our token asks for.
  if (handle != nullptr && expected != handle && !waiting.answered) {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = subscribe(bus, handle, waiting);
  }
  // The blocking call above does not dispatch the signal callback; a Response that came in
  // meanwhile is queued and delivered once this loop runs.
  if (!waiting.answered) g_main_loop_run(waiting.loop);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_loop_unref(waiting.loop);

  // The portal has answered by now, so the result is Cancelled unless code 0 comes with a usable
  // local file.
  choice.outcome = PortalChoice::Outcome::Cancelled;
  if (waiting.code == 0) {
    if (auto file = first_file(waiting.results)) {
      choice.outcome = PortalChoice::Outcome::Chosen;
      choice.path = std::move(*file);
    }
  }
  if (waiting.results != nullptr) g_variant_unref(waiting.results);
  return choice;
}

}  // namespace zendrik::shell
