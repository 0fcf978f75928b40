#include "keyring_fixture.h"

#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace zendrik::test {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr std::string_view kPassword = "zendrik-test-keyring";

template <class F>
bool wait_until(F condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

}  // namespace

bool bus_name_has_owner(const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::string KeyringDaemon::start() {
  if (child_) return {};
  platform::Command command("gnome-keyring-daemon");
  command.args({"--foreground", "--unlock", "--components=secrets"})
      .set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::null)
      .set_stderr(platform::Stdio::null)
      .new_process_group();
  auto child = platform::spawn(command);
  if (!child) return "gnome-keyring-daemon: " + child.error();
  // The password ends at the end of its input.
  const int fd = child->stdin_pipe().get();
  if (::write(fd, kPassword.data(), kPassword.size()) != static_cast<ssize_t>(kPassword.size()))
    return "could not hand the password to gnome-keyring-daemon";
  child->stdin_pipe().reset();
  child_.emplace(std::move(*child));
  if (!wait_until([] { return bus_name_has_owner(kSecretsName); }, std::chrono::seconds(15)))
    return "gnome-keyring-daemon did not take org.freedesktop.secrets";
  return {};
}

void KeyringDaemon::stop() {
  if (!child_) return;
  child_->stop_group(SIGTERM);
  if (!child_->wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
    child_->stop_group(SIGKILL);
    child_->wait();
  }
  child_.reset();
  wait_until([] { return !bus_name_has_owner(kSecretsName); }, std::chrono::seconds(5));
  secret_service_disconnect();
}

}  // namespace zendrik::test
