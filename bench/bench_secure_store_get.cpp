// secure_store_get on an existing scoped key against a direct
// secret_password_lookup_sync of the same item, in the same run, against a
// gnome-keyring of the program's own (a fresh D-Bus session, HOME and XDG
// folders; the program re-runs itself under dbus-run-session).
// p50 and p99 of both; goal: p50 <= 1.5 x direct + 1 ms.
//   bench_secure_store_get [rounds]     (default 500)
#include "auth/keyring_fixture.h"  // tests/auth
#include "auth/secure_store.h"
#include "support/figures.h"

// Has to stand before the libsecret include, because the header reads it to decide whether to
// expose its unstable API.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Does two jobs: unset, it marks the first pass, which still has to re-run itself; set, it holds
// the path of the scratch folder that the second pass uses and removes.
constexpr const char* kInSession = "ZENDRIK_BENCH_KEYRING_SESSION";

// Attributes of the item as the direct lookup names them. DONT_MATCH_NAME makes libsecret compare
// the attributes alone and not the schema's name; the entry with a null name ends the attribute
// list.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.zendrik.desktop.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Re-runs this program in a session bus of its own with fresh folders.
int reexec_in_session(char** argv) {
  // A writable array and not a pointer to a literal, since mkdtemp replaces the six X characters
  // in place.
  char folder[] = "/tmp/zendrik-bench-keyring.XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::filesystem::path root(folder);
  for (const char* sub : {"home", "data", "config", "cache", "runtime"})
    std::filesystem::create_directories(root / sub);
  // owner_all is mode 0700, which the XDG base directory rules ask of the runtime folder.
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  ::setenv(kInSession, folder, 1);
  // After the exec /proc/self/exe names dbus-run-session: resolve it first.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // With the argument 200 the command becomes dbus-run-session -- /path/to/self 200. The "--"
  // keeps dbus-run-session from taking our arguments as its own options.
  std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                          self.data()};
  for (char** a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
  // execvp finds the end of the list by this null pointer.
  args.push_back(nullptr);
  ::execvp("dbus-run-session", args.data());
  // Reached only when the exec failed, as a successful one never returns.
  fmt::print(stderr, "dbus-run-session could not be started\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* session = std::getenv(kInSession);
  // On success this call does not come back: the process is replaced, and main starts again inside
  // the session with the variable set.
  if (session == nullptr) return reexec_in_session(argv);
  const std::filesystem::path scratch(session);
  // Fewer than 10 rounds are raised to 10, and so is text that is no number, which atoi turns into
  // 0.
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;

  int status = 0;
  {
    // The inner block ends the daemon object's life before its folders are removed below.
    zendrik::test::KeyringDaemon daemon;
    if (auto error = daemon.start(); !error.empty()) {
      fmt::print(stderr, "{}\n", error);
      return 1;
    }
    const std::string key = "modelProviders.x.apiKey";
    const auto state = std::make_shared<zendrik::auth::AuthState>();
    auto set =
        zendrik::auth::secure_store_set({key, std::string("sk-bench-value"), "bench"}, state);
    if (!set) {
      fmt::print(stderr, "set: {}\n", set.error());
      return 1;
    }
    // Must spell the user attribute just as the store does for this scope, here
    // account:bench:modelProviders.x.apiKey, or the direct lookup finds nothing and the run ends
    // with status 1.
    const std::string user = "account:bench:" + key;
    auto direct = [&] {
      GError* error = nullptr;
      // The last nullptr ends the variadic list of attribute names and values.
      gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service",
                                                  "Zendrik Desktop", "user", user.c_str(), nullptr);
      const bool ok = secret != nullptr && std::string(secret) == "sk-bench-value";
      // Wipes the text before freeing it and accepts null, so the path without a secret needs no
      // branch. The comparison has to come first.
      secret_password_free(secret);
      g_clear_error(&error);
      return ok;
    };
    auto ours = [&] {
      auto got = zendrik::auth::secure_store_get(key, std::string("bench"), state);
      return got && *got == "sk-bench-value";
    };
    // Results are dropped here; a read that keeps failing shows up in the timed rounds.
    for (int i = 0; i < 20; ++i) (void)(direct() && ours());  // warm the session up

    std::vector<double> ours_ms, direct_ms;
    for (int i = 0; i < rounds; ++i) {
      // Alternate so that drift in the daemon hits both alike.
      auto t0 = Clock::now();
      // t1 ends our sample and starts the direct one, so one clock reading serves both. Each
      // side's check of the value is inside its own time.
      if (!ours()) status = 1;
      auto t1 = Clock::now();
      if (!direct()) status = 1;
      auto t2 = Clock::now();
      ours_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      direct_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const auto ours_figures = zendrik::bench::latency(ours_ms);
    const auto direct_figures = zendrik::bench::latency(direct_ms);
    zendrik::bench::print_latency("secure_store_get", ours_figures);
    zendrik::bench::print_latency("secret_password_lookup_sync", direct_figures);
    // With a direct p50 of 2 ms, ours may take up to 1.5 x 2 + 1 = 4 ms.
    const double om = ours_figures.p50, dm = direct_figures.p50;
    fmt::print("ratio: {:.2f} p50, {:.2f} p99\n", om / dm, ours_figures.p99 / direct_figures.p99);
    zendrik::bench::print_target(
        "secure_store_get p50", fmt::format("{:.3f} ms", om),
        fmt::format("<= 1.5 x {:.3f} ms + 1 ms = {:.3f} ms", dm, 1.5 * dm + 1.0),
        om <= 1.5 * dm + 1.0, {ours_figures, direct_figures});
    // The exit status tells of wrong values only; a missed target is printed but leaves it at 0.
    if (status != 0) fmt::print(stderr, "a read gave the wrong value\n");
  }
  std::error_code ignored;
  // The error_code overload keeps a failed clean-up from throwing and hiding the result.
  std::filesystem::remove_all(scratch, ignored);
  return status;
}
