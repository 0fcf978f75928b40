// The MCP sign-in's discovery and status, each against its honest
// reference in the same run:
//   - mcp_oauth::discover through all seven requests (probe, three
//     protected-resource and three authorization-server addresses) against
//     the OAuth stand-in, vs the same seven requests sent one after another
//     by a bare HTTP client (built once per round, as discover builds one);
//     goal: p50 ratio <= 1.2;
//   - mcp_oauth_status for 20 signed-in servers, first pass (store reads),
//     vs secure_store_get of the same 20 entries; goal: p50 ratio <= 1.2.
//     The second pass must read the store not at all.
// It runs in a D-Bus session and gnome-keyring of its own (the program
// re-runs itself under dbus-run-session), with the stand-in's node.
//   mcp_oauth [rounds]     (default 200)
#include "auth/auth_state.h"
#include "auth/keyring_fixture.h"  // tests/auth
#include "auth/secure_store.h"
#include "http/client.h"
#include "lib/json.h"
#include "mcp/oauth_discovery.h"
#include "mcp/oauth_sessions.h"
#include "mcp/oauth_shared.h"
#include "mcp/oauth_status.h"
#include "platform/process.h"
#include "support/figures.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace mo = zendrik::mcp_oauth;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
// Does two jobs: when set, it tells main that this is the re-run, and its value is the path of the
// scratch folder that main removes at the end.
constexpr const char* kInSession = "ZENDRIK_BENCH_KEYRING_SESSION";

// Re-runs this program in a session bus of its own with fresh folders.
int reexec_in_session(char** argv) {
  // A writable array, because mkdtemp replaces the X's in place; the finished path is then handed
  // on through the environment.
  char folder[] = "/tmp/zendrik-bench-mcp-oauth.XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  const std::filesystem::path root(folder);
  for (const char* sub : {"home", "data", "config", "cache", "runtime"})
    std::filesystem::create_directories(root / sub);
  // The XDG rules want the runtime folder to be open to its owner alone.
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  ::setenv(kInSession, folder, 1);
  // The link is resolved here, before the exec: inside dbus-run-session /proc/self/exe would name
  // that program instead of this one.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The "--" ends dbus-run-session's own options, so that what follows is taken as the program to
  // run and its arguments. execvp wants plain char pointers but leaves the text alone, and `self`
  // is still alive when it is called.
  std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                          self.data()};
  for (char** a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
  args.push_back(nullptr);
  ::execvp("dbus-run-session", args.data());
  // Reached only when execvp fails, since on success it replaces this process.
  fmt::print(stderr, "dbus-run-session could not be started\n");
  return 1;
}

// The stand-in of stand-ins/mcp-oauth, stopped with its group.
class StandIn {
 public:
  // Starts the server and waits up to 60 seconds for its first line of output, a JSON object whose
  // "origin" is the base address for the requests of both benchmarks. Gives false when the spawn
  // fails, the output ends early or the line does not parse or has no origin.
  bool start() {
    zendrik::platform::Command command("node");
    command.arg(std::string(ZENDRIK_SOURCE_DIR) + "/stand-ins/mcp-oauth/server.mjs")
        .arg("--exit-with-stdin")
        .set_stdin(zendrik::platform::Stdio::pipe)
        .set_stdout(zendrik::platform::Stdio::pipe)
        .set_stderr(zendrik::platform::Stdio::null)
        .new_process_group();
    auto child = zendrik::platform::spawn(command);
    if (!child) return false;
    // Stored before the wait, so that the destructor also stops the process when one of the later
    // checks gives up.
    child_.emplace(std::move(*child));
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // A read may bring only part of the line, so pieces are added up until a newline shows. The
    // 200 ms poll keeps a silent server from holding the loop past its deadline.
    while (!line.contains('\n') && Clock::now() < deadline) {
      pollfd p{child_->stdout_pipe().get(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      // Zero means that the pipe was closed, so no line can come any more.
      if (n <= 0) return false;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    // Only the text before the first newline is parsed. If the deadline passed without one, find
    // gives npos and substr takes all that came; empty text fails to parse.
    auto first = zendrik::parse_json(line.substr(0, line.find('\n')));
    if (!first || !first->is_object() || !first->as_object().contains("origin")) return false;
    origin = std::string(first->at("origin").as_string());
    return true;
  }
  ~StandIn() {
    if (!child_) return;
    // Asks the whole group to end and allows it five seconds, then kills it; the last wait reaps
    // the child so that no zombie stays behind.
    child_->stop_group(SIGTERM);
    if (!child_->wait_for(Clock::now() + std::chrono::seconds(5))) {
      child_->stop_group(SIGKILL);
      child_->wait();
    }
  }
  // Posts a JSON body to the server's control address; true only for a 200, so a refused script
  // counts as a failure too.
  bool control(const std::string& body) {
    auto client = zendrik::http::Client::build({});
    zendrik::http::Request request{.method = "POST",
                                   .url = origin + "/__control",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .body = body};
    auto answer = client->send(request);
    return answer && answer->status() == 200;
  }
  std::string origin;

 private:
  std::optional<zendrik::platform::Child> child_;
};

// The keyring, counting its reads.
class CountingStore final : public mo::SecretStore {
 public:
  explicit CountingStore(std::shared_ptr<mo::SecretStore> inner) : inner_(std::move(inner)) {}
  std::atomic<int> reads{0};
  std::expected<std::optional<std::string>, std::string> read(std::string_view account,
                                                              std::string_view key) override {
    // Counted before the call is passed on, so reads that fail or find nothing count as well.
    // Writes and removals are passed through uncounted.
    ++reads;
    return inner_->read(account, key);
  }
  std::expected<void, std::string> write(std::string_view account, std::string_view key,
                                         std::string_view text) override {
    return inner_->write(account, key, text);
  }
  std::expected<void, std::string> remove(std::string_view account, std::string_view key) override {
    return inner_->remove(account, key);
  }

 private:
  std::shared_ptr<mo::SecretStore> inner_;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool report(std::string_view name, std::string_view reference_name, const std::vector<double>& ours,
            const std::vector<double>& reference, double goal) {
  const auto o = zendrik::bench::latency(ours);
  const auto r = zendrik::bench::latency(reference);
  zendrik::bench::print_latency(name, o);
  zendrik::bench::print_latency(reference_name, r);
  // Below 1 means that ours is the faster: 24 ms against 20 ms gives 1.20, which just meets a goal
  // of 1.2. Only this p50 ratio is held against the goal; the p99 ratio is merely printed.
  const double ratio = o.p50 / r.p50;
  fmt::print("ratio: {:.2f} p50, {:.2f} p99\n", ratio, o.p99 / r.p99);
  return zendrik::bench::print_target(fmt::format("{} p50 ratio", name),
                                      fmt::format("{:.2f}", ratio), fmt::format("<= {:.1f}", goal),
                                      ratio <= goal, {o, r});
}

// The seven requests of a full discovery, as route answers of the stand-in.
bool script_discovery(StandIn& stand_in) {
  const auto& o = stand_in.origin;
  // The issuer has a path, /tenant, and so has three possible metadata addresses; each of them has
  // a route below.
  json::object pr{{"authorization_servers", json::array{(o + "/tenant").c_str()}}};
  json::object as{{"issuer", o + "/tenant"},
                  {"authorization_endpoint", o + "/authorize"},
                  {"token_endpoint", o + "/token"},
                  {"code_challenge_methods_supported", json::array{"S256"}}};
  // The probe's 401 points to /meta/pr, which itself answers 404, so the search has to go on to
  // the well-known addresses.
  json::object challenge{
      {"status", 401},
      {"headers", json::object{{"WWW-Authenticate",
                                fmt::format(R"(Bearer resource_metadata="{}/meta/pr")", o)}}}};
  // In each group of three only the last address answers 200. That forces the full walk: 1 probe +
  // 3 + 3 = 7 requests. A 200 any earlier would shorten discover's work but not the reference's.
  json::object routes{
      {"/api/mcp", challenge},
      {"/meta/pr", json::object{{"status", 404}}},
      {"/.well-known/oauth-protected-resource/api/mcp", json::object{{"status", 404}}},
      {"/.well-known/oauth-protected-resource", json::object{{"status", 200}, {"body", pr}}},
      {"/.well-known/oauth-authorization-server/tenant", json::object{{"status", 404}}},
      {"/.well-known/openid-configuration/tenant", json::object{{"status", 404}}},
      {"/tenant/.well-known/openid-configuration", json::object{{"status", 200}, {"body", as}}}};
  return stand_in.control(zendrik::to_json(json::object{{"routes", routes}}));
}

// The same seven requests by a bare client: headers as discover sends them,
// bodies of 2xx answers read.
bool bare_seven(const std::string& origin) {
  auto client = zendrik::http::Client::build(mo::http_options());
  if (!client) return false;
  zendrik::http::Request probe{
      .method = "POST",
      .url = origin + "/api/mcp",
      .headers = {{"Content-Type", "application/json"},
                  {"Accept", "application/json, text/event-stream"}},
      .body =
          R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"zendrik-desktop","version":"0"}}})"};
  auto answer = client->send(probe);
  if (!answer || answer->status() != 401) return false;
  int found = 0;
  for (const auto* path :
       {"/meta/pr", "/.well-known/oauth-protected-resource/api/mcp",
        "/.well-known/oauth-protected-resource", "/.well-known/oauth-authorization-server/tenant",
        "/.well-known/openid-configuration/tenant", "/tenant/.well-known/openid-configuration"}) {
    zendrik::http::Request get{
        .url = origin + path, .headers = {{"Accept", "application/json"}}, .body = {}};
    auto got = client->send(get);
    if (!got) return false;
    // The status is tested first, so the body of a 404 is never read.
    if (got->status() == 200 && got->read_up_to(mo::kBodyLimit)) ++found;
  }
  // Exactly two addresses are scripted to answer 200, the last of each group; any other count
  // means that the routes are not the ones set by script_discovery.
  return found == 2;
}

int discovery_rows(StandIn& stand_in, int rounds) {
  if (!script_discovery(stand_in)) return 1;
  const auto server = stand_in.origin + "/api/mcp";
  // Ten untimed rounds of both sides, so that first-use costs stay out of the samples. Their
  // results are dropped, as the timed rounds check their own.
  for (int i = 0; i < 10; ++i) (void)(mo::discover(server) && bare_seven(stand_in.origin));
  std::vector<double> ours, reference;
  int status = 0;
  for (int i = 0; i < rounds; ++i) {
    auto measure_reference = [&] {
      const auto t0 = Clock::now();
      if (!bare_seven(stand_in.origin)) status = 1;
      reference.push_back(ms_since(t0));
    };
    // Alternate which runs first, so that drift hits both alike.
    if (i % 2 == 0) measure_reference();
    const auto t0 = Clock::now();
    auto found = mo::discover(server);
    ours.push_back(ms_since(t0));
    // Checked after the sample is taken, so the comparison is not timed. A wrong answer marks the
    // run as failed, but the remaining rounds and the report still go ahead.
    if (!found || found->issuer != stand_in.origin + "/tenant") status = 1;
    if (i % 2 == 1) measure_reference();
  }
  if (status != 0) fmt::print(stderr, "a discovery went wrong\n");
  report("discover (7 requests)", "bare client, same 7 requests", ours, reference, 1.2);
  return status;
}

int status_rows(const std::string& origin, int rounds) {
  auto auth = std::make_shared<zendrik::auth::AuthState>();
  if (!zendrik::auth::secure_store_account(std::string("bench"), auth)) return 1;
  auto keyring = mo::keyring_store(auth);
  std::vector<std::string> servers, keys;
  for (int i = 0; i < 20; ++i) {
    servers.push_back(fmt::format("{}/mcp/{}", origin, i));
    // The key is made from the canonical address, the same form the record holds as its
    // server_url. keys[i] belongs to servers[i], so both sides of the comparison cover the same 20
    // entries.
    keys.push_back(mo::token_key(mo::canonical_url(servers.back()).value()));
    // The client is set apart from the aggregate: GCC 12 at -O3 takes the
    // nested brace initialiser's strings for uninitialised (a false
    // -Wmaybe-uninitialized).
    mo::StoredAuth record{.server_url = mo::canonical_url(servers.back()).value(),
                          .issuer = origin,
                          .resource = servers.back(),
                          .scope = "mcp:tools",
                          .token_endpoint = origin + "/token",
                          .revocation_endpoint = origin + "/revoke",
                          .client = {},
                          .access_token = fmt::format("access-{}", i),
                          .refresh_token = fmt::format("refresh-{}", i),
                          .expires_at = 1'900'000'000};
    record.client.client_id = "c1";
    record.client.auth_method = "none";
    record.client.redirect_uri = "http://127.0.0.1:1/callback";
    // Written straight to the keyring store, before any counting wrapper exists.
    if (!mo::write_json(*keyring, "bench", keys.back(), record)) return 1;
  }
  // True only when each server is reported as signed in, so a quick but wrong answer cannot pass
  // for a good time.
  auto all_status = [&](mo::OAuthState& state) {
    bool ok = true;
    for (const auto& server : servers) {
      auto answer = mo::mcp_oauth_status(state, server);
      ok = ok && answer && answer->at("signedIn") == json::value(true);
    }
    return ok;
  };
  auto all_get = [&] {
    bool ok = true;
    for (const auto& key : keys) ok = ok && zendrik::auth::secure_store_get(key, "bench", auth);
    return ok;
  };
  // Untimed reads to warm up the path to the keyring before the first sample.
  for (int i = 0; i < 5; ++i) (void)all_get();

  std::vector<double> first, reference, second;
  int status = 0;
  int second_reads = 0;
  for (int i = 0; i < rounds; ++i) {
    // A new state and a new counter in each round: the first pass must start with nothing
    // remembered from the round before, while the second pass reuses this state.
    auto store = std::make_shared<CountingStore>(keyring);
    mo::OAuthState state(auth, store, mo::system_seconds);
    // Alternate which runs first, so that drift in the daemon hits both alike.
    auto measure_reference = [&] {
      const auto t0 = Clock::now();
      if (!all_get()) status = 1;
      reference.push_back(ms_since(t0));
    };
    if (i % 2 == 0) measure_reference();
    auto t0 = Clock::now();
    if (!all_status(state)) status = 1;
    first.push_back(ms_since(t0));
    // The counter runs on through both passes, so its value is noted here. If it stands at 20 now
    // and still at 20 after the second pass, the round adds 0.
    const int reads_after_first = store->reads;
    t0 = Clock::now();
    if (!all_status(state)) status = 1;
    second.push_back(ms_since(t0));
    second_reads += store->reads - reads_after_first;
    if (i % 2 == 1) measure_reference();
  }
  if (status != 0) fmt::print(stderr, "a status or read went wrong\n");
  report("mcp_oauth_status x20, first pass", "secure_store_get x20", first, reference, 1.2);
  zendrik::bench::print_latency("mcp_oauth_status x20, second pass",
                                zendrik::bench::latency(second));
  // The reads are summed over all rounds, so a single one in any second pass misses the target. A
  // missed target is printed but does not change the returned status, which tells only of failed
  // operations.
  zendrik::bench::print_target("store reads in second passes", fmt::format("{}", second_reads), "0",
                               second_reads == 0);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const char* session = std::getenv(kInSession);
  // The first run ends here, as the exec replaces it; the benchmark itself happens in the second
  // run, where the variable is set.
  if (session == nullptr) return reexec_in_session(argv);
  const std::filesystem::path scratch(session);
  // At least 10 rounds: "5" gives 10, and so does text that is no number, which atoi turns into 0.
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  int status = 0;
  {
    zendrik::test::KeyringDaemon daemon;
    if (auto error = daemon.start(); !error.empty()) {
      fmt::print(stderr, "{}\n", error);
      return 1;
    }
    StandIn stand_in;
    if (!stand_in.start()) {
      fmt::print(stderr, "the OAuth stand-in did not start (npm ci in stand-ins/mcp-oauth)\n");
      return 1;
    }
    status |= discovery_rows(stand_in, rounds);
    // A quarter of the rounds, but no fewer than 10: 200 gives 50, and 20 gives 10. The |= keeps a
    // failure from either part, and this part runs even if the one before it failed.
    status |= status_rows(stand_in.origin, std::max(10, rounds / 4));
  }
  // With an error code given, a failed removal neither throws nor changes the exit status.
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return status;
}
