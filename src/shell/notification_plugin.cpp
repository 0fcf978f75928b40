/*
 * Answers the notification commands through chains of asynchronous D-Bus calls. One heap-allocated
 * Call carries the reply, the texts and the deadline from callback to callback; each callback
 * takes ownership back, then answers or hands the Call on. Both kinds of command first get the
 * session bus. A permission check then asks whether the service name has an owner and, if not,
 * whether it can be started, while notify asks for the server's capabilities and then sends. The
 * deadline is set when the Call is made, so the calls on the bus share one time-out.
 */
#include "shell/notification_plugin.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "lib/command_invoke.h"

namespace zendrik::shell {
namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Takes over the error and frees it, so the caller must not use it afterwards. A remote error
// loses the prefix that GDBus puts before the service's own message.
std::string error_text(GError* error) {
  if (!error) return "unknown D-Bus error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message ? error->message : "unknown D-Bus error";
  g_error_free(error);
  return text;
}

// One call in flight: what it answers, and the time left for its steps.
struct Call {
  // Must stay declared before deadline: members are initialised in declaration order, and deadline
  // reads options.timeout.
  NotificationPluginOptions options;
  Reply reply;
  Clock::time_point deadline;
  // An owned reference, null until on_bus sets it.
  GDBusConnection* bus = nullptr;
  std::string title, body;
  std::optional<std::filesystem::path> sound;
  bool want_text = false;  // request_permission answers "granted"/"denied"

  Call(NotificationPluginOptions o, Reply r)
      : options(std::move(o)), reply(std::move(r)), deadline(Clock::now() + options.timeout) {}
  ~Call() {
    if (bus) g_object_unref(bus);
  }
  // What is left of the time-out for the next bus call (at least 1 ms, so
  // that a late step still fails by time-out rather than waiting forever).
  int timeout_ms() const {
    // With 5 s in all and 1.2 s gone, the next call gets 3800 ms. Past the deadline the difference
    // is negative, and GDBus would read -1 as its own default time-out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<std::int64_t>(1, left));
  }
  // A refusal is still a resolved reply, false or "denied", not a rejection.
  void permission(bool granted) {
    if (want_text)
      reply.resolve(json::string(granted ? "granted" : "denied"));
    else
      reply.resolve(granted);
  }
};

// Hands ownership of a Call to a GLib callback and back.
void* release(std::unique_ptr<Call> call) {
  return call.release();
}
// Each callback of a bus call does this first, so every early return frees the Call.
std::unique_ptr<Call> adopt(void* data) {
  return std::unique_ptr<Call>(static_cast<Call*>(data));
}

// Takes the Call both as a reference and as its owner: arguments are evaluated in no fixed order,
// so owner may already be empty when the bus and the time-out are read. The reference stays good
// because the object itself does not move. Callers take it before they move the pointer.
void bus_call(Call& call, const char* destination, const char* path, const char* interface,
              const char* method, GVariant* params, const GVariantType* answer,
              GAsyncReadyCallback done, std::unique_ptr<Call> owner) {
  g_dbus_connection_call(call.bus, destination, path, interface, method, params, answer,
                         G_DBUS_CALL_FLAGS_NONE, call.timeout_ms(), nullptr, done,
                         release(std::move(owner)));
}

// Returns a reference that the caller must release, or null with the error text set. GDBus has
// already checked the value against the answer type given to bus_call, so callers unpack it
// without a check.
GVariant* finish(GObject* source, GAsyncResult* result, std::string& error) {
  GError* e = nullptr;
  GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
  if (!v) error = error_text(e);
  return v;
}

// --- permission: the name is owned, or the bus can start it -------------

void on_activatable(GObject* source, GAsyncResult* result, gpointer data) {
  auto call = adopt(data);
  std::string error;
  GVariant* v = finish(source, result, error);
  // A failed listing counts as "not granted"; its error text is dropped.
  if (!v) return call->permission(false);
  bool found = false;
  GVariantIter* names = nullptr;
  g_variant_get(v, "(as)", &names);
  const gchar* name = nullptr;
  // The "&s" format borrows each name from v, so v is released only after the loop.
  while (g_variant_iter_loop(names, "&s", &name))
    if (kNotificationsName == name) found = true;
  g_variant_iter_free(names);
  g_variant_unref(v);
  call->permission(found);
}

void on_has_owner(GObject* source, GAsyncResult* result, gpointer data) {
  auto call = adopt(data);
  std::string error;
  GVariant* v = finish(source, result, error);
  // The "(b)" format writes a gboolean, which is an int; a bool would be too small.
  gboolean owned = FALSE;
  if (v) {
    g_variant_get(v, "(b)", &owned);
    g_variant_unref(v);
  }
  if (owned) return call->permission(true);
  // Not owned, or the question itself failed: the bus may still be able to start the service on
  // demand, so that is asked before permission is denied.
  Call& c = *call;
  bus_call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
           "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), on_activatable,
           std::move(call));
}

void check_permission(std::unique_ptr<Call> call) {
  Call& c = *call;
  bus_call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
           "NameHasOwner", g_variant_new("(s)", kNotificationsName.data()), G_VARIANT_TYPE("(b)"),
           on_has_owner, std::move(call));
}

// --- notify: capabilities first, then Notify -----------------------------

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  auto call = adopt(data);
  std::string error;
  GVariant* v = finish(source, result, error);
  if (!v) return call->reply.reject(error);
  // The answer holds the server's id for the notification, which is dropped; the caller gets null.
  g_variant_unref(v);
  call->reply.resolve(nullptr);
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  auto call = adopt(data);
  std::string error;
  GVariant* v = finish(source, result, error);
  if (!v) return call->reply.reject(error);
  bool markup = false;
  GVariantIter* caps = nullptr;
  g_variant_get(v, "(as)", &caps);
  const gchar* cap = nullptr;
  while (g_variant_iter_loop(caps, "&s", &cap))
    if (std::string_view(cap) == "body-markup") markup = true;
  g_variant_iter_free(caps);
  g_variant_unref(v);

  // Chat titles and model text are plain text; a markup server must not
  // read them as tags.
  const std::string body = markup ? escape_body_markup(call->body) : call->body;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!call->options.desktop_entry.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(call->options.desktop_entry.c_str()));
  if (call->sound)
    g_variant_builder_add(&hints, "{sv}", "sound-file", g_variant_new_string(call->sound->c_str()));
  // 0 replaces no earlier notification, the null builder gives an empty list of actions, and -1
  // leaves the expiry to the server. g_variant_new ends the hints builder, so it needs no
  // clearing.
  GVariant* params = g_variant_new("(susssasa{sv}i)", kNotificationAppName.data(), 0u, "",
                                   call->title.c_str(), body.c_str(), nullptr, &hints, -1);
  Call& c = *call;
  bus_call(c, kNotificationsName.data(), kPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"),
           on_notified, std::move(call));
}

void send_notification(std::unique_ptr<Call> call) {
  Call& c = *call;
  bus_call(c, kNotificationsName.data(), kPath, kInterface, "GetCapabilities", nullptr,
           G_VARIANT_TYPE("(as)"), on_capabilities, std::move(call));
}

// --- the session bus, then the command's own steps ------------------------

using Next = void (*)(std::unique_ptr<Call>);

// g_bus_get passes on a single pointer, so the Call and its first step travel together; on_bus
// frees the pair.
struct Pending {
  std::unique_ptr<Call> call;
  Next next;
};

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* e = nullptr;
  pending->call->bus = g_bus_get_finish(result, &e);
  if (!pending->call->bus) {
    // No session bus: no notifications, and `notify` says why.
    const auto text = error_text(e);
    // The step's address tells the two kinds of command apart: without a bus, a permission check
    // answers "not granted" and notify is rejected with the text.
    if (pending->next == check_permission) return pending->call->permission(false);
    return pending->call->reply.reject(text);
  }
  pending->next(std::move(pending->call));
}

void start(std::unique_ptr<Call> call, Next next) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Pending{std::move(call), next});
}

// Thrown while the options are read and caught in run_notification_command, so it does not leave
// this code.
struct OptionsError {
  std::string text;
};

// Null counts as missing: an optional field then gives empty text and a required one throws. A
// body of 5 throws "expected a string", while a null body is accepted.
std::string text_field(const json::object& options, std::string_view key, std::string_view command,
                       bool required) {
  const auto* v = options.if_contains(key);
  if (!v || v->is_null()) {
    if (required) throw OptionsError{missing_key_text(command, key)};
    return {};
  }
  if (!v->is_string()) throw OptionsError{invalid_args_text(key, command, "expected a string")};
  return std::string(v->get_string());
}

}  // namespace

bool is_notification_command(std::string_view command) {
  return command == "is_permission_granted" || command == "request_permission" ||
         command == "notify";
}

std::string escape_body_markup(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  // A single pass over the input, so the & of an entity just written is not escaped again.
  for (char ch : body) {
    if (ch == '&')
      out += "&amp;";
    else if (ch == '<')
      out += "&lt;";
    else if (ch == '>')
      out += "&gt;";
    else
      out += ch;
  }
  return out;
}

std::optional<std::filesystem::path> resource_sound(const std::filesystem::path& resource_dir,
                                                    std::string_view name) {
  // Refusing every slash keeps the lookup directly inside resource_dir. A null byte would cut the
  // path short in the system call.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::nullopt;
  auto path = resource_dir / std::string(name);
  std::error_code ec;
  // With an error_code, a missing file or an unreadable folder gives false instead of an
  // exception.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

void run_notification_command(const NotificationPluginOptions& options, std::string_view command,
                              const json::value& args, Reply reply) {
  const std::string full = "plugin:notification|" + std::string(command);
  auto call = std::make_unique<Call>(options, std::move(reply));
  if (command == "is_permission_granted" || command == "request_permission") {
    call->want_text = command == "request_permission";
    return start(std::move(call), check_permission);
  }
  // The options are checked before the bus is asked for, so bad arguments are rejected at once.
  try {
    const auto* object = args.if_object();
    const auto* opts = object ? object->if_contains("options") : nullptr;
    if (!opts || opts->is_null()) throw OptionsError{missing_key_text(full, "options")};
    if (!opts->is_object())
      throw OptionsError{invalid_args_text("options", full, "expected a map")};
    const auto& o = opts->get_object();
    call->title = text_field(o, "title", full, true);
    call->body = text_field(o, "body", full, false);
    const auto sound = text_field(o, "sound", full, false);
    // A sound that is not found does not fail the command; the notification goes out without the
    // hint.
    if (!sound.empty()) call->sound = resource_sound(options.resource_dir, sound);
  } catch (const OptionsError& e) {
    return call->reply.reject(e.text);
  }
  start(std::move(call), send_notification);
}

}  // namespace zendrik::shell
