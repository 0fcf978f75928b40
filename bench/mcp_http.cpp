// The Streamable HTTP MCP client against the MCP SDK's own Client over its
// StreamableHTTPClientTransport (bench/mcp_sdk_http_client.mjs), each with
// its own instance of server-everything in streamableHttp mode on loopback:
// 1,000 sequential `echo` tool calls with fresh operation ids through
// mcp_call_tool against the SDK's callTool, in alternating blocks of 100
// (goal: p50 ratio at most 1.0; p99 printed). Ours builds a new client and
// connection for every POST; the SDK keeps its connections.
// Also printed, without a goal: 50 concurrent `echo` callers on seven
// connections that share one stored sign-in of the OAuth stand-in
// (stand-ins/mcp-oauth), whose token is due and refreshed during every
// round (tokens held in memory in place of the Secret Service).
// `mcp_http quick` makes 100 calls each and 2 rounds, for a smoke check.
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

#include "auth/auth_state.h"
#include "auth/secure_store.h"
#include "http/client.h"
#include "lib/json.h"
#include "mcp/calls.h"
#include "mcp/http_start.h"
#include "mcp/oauth_sessions.h"
#include "mcp/oauth_shared.h"
#include "mcp/state.h"
#include "platform/child_command.h"
#include "platform/process.h"
#include "support/figures.h"
#include "support/mcp_reference.h"

namespace {

using namespace zendrik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using bench::LineReference;
using bench::ms_since;
using bench::ratio;

// Address and port are stored in network byte order, as the socket calls expect. Port 0 asks the
// kernel to choose one when the socket is bound.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Binds to port 0, reads back the number the kernel chose and closes the socket. The port is not
// reserved after that, so it should be used soon.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Probes by making a real TCP connection and closing it at once. It sends no HTTP, so true means
// that something listens, not that MCP answers.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

// server-everything in streamableHttp mode on a free loopback port.
struct HttpServer {
  // Holds a process only between a successful start and stop; while it is empty, stop does
  // nothing.
  std::optional<platform::Child> child;
  std::uint16_t port = 0;

  // Makes up to five attempts, each with a new port, and returns nullopt if none of them ends with
  // a listening server.
  static std::optional<HttpServer> start(const fs::path& script) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      HttpServer server;
      server.port = free_port();
      platform::Command command = platform::command("node");
      command.arg(script.string())
          .arg("streamableHttp")
          .env("PORT", std::to_string(server.port))
          .set_stdin(platform::Stdio::null)
          .set_stdout(platform::Stdio::null)
          .set_stderr(platform::Stdio::null)
          .new_process_group();
      auto child = platform::spawn(command);
      if (!child) continue;
      const auto give_up = Clock::now() + std::chrono::seconds(60);
      // The wait ends when the port accepts, the process exits or 60 seconds pass. Checking for
      // the exit saves the rest of the minute when node fails at once.
      while (!accepts(server.port) && !child->try_wait(platform::Reap::no) &&
             Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // The loop can end for three reasons, so the port is probed again to tell success from the
      // other two.
      if (accepts(server.port)) {
        server.child = std::move(*child);
        return server;
      }
      // The server was put in a process group of its own, so the kill reaches its children too.
      // wait then collects the process before the next attempt.
      child->stop_group(SIGKILL);
      child->wait();
    }
    return std::nullopt;
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/mcp", port); }
  void stop() {
    if (!child) return;
    child->stop_group(SIGKILL);
    child->wait();
    // Emptying child makes a second stop harmless and keeps the group from being signalled again
    // after its process is gone.
    child.reset();
  }
};

// Secrets in memory, per account, in place of the Secret Service.
class MemoryStore final : public mcp_oauth::SecretStore {
 public:
  // A missing entry is a success that holds an empty optional, not an error. The text is copied
  // under the lock, so the caller can use it while another thread writes.
  std::expected<std::optional<std::string>, std::string> read(std::string_view account,
                                                              std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto it = texts_.find({std::string(account), std::string(key)});
    if (it == texts_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> write(std::string_view account, std::string_view key,
                                         std::string_view text) override {
    std::lock_guard lock(mutex_);
    texts_[{std::string(account), std::string(key)}] = std::string(text);
    return {};
  }
  // Erasing an absent entry also counts as success.
  std::expected<void, std::string> remove(std::string_view account, std::string_view key) override {
    std::lock_guard lock(mutex_);
    texts_.erase({std::string(account), std::string(key)});
    return {};
  }

 private:
  std::mutex mutex_;
  // The key is the pair of account and key, so two accounts can hold the same key without
  // overwriting each other.
  std::map<std::pair<std::string, std::string>, std::string> texts_;
};

// Sends one JSON body to a control address and returns the parsed answer. A failure to build the
// client, send, read or parse gives nullopt alike, without saying which step it was.
std::optional<boost::json::value> post_control(const std::string& url, const std::string& body) {
  http::Options options;
  options.total_timeout = std::chrono::seconds(30);
  // The target is on loopback, where a proxy from the environment would only get in the way.
  options.no_proxy = true;
  auto client = http::Client::build(std::move(options));
  if (!client) return std::nullopt;
  http::Request request{.method = "POST", .url = url, .headers = {}, .body = body};
  request.headers.emplace_back("Content-Type", "application/json");
  auto response = client->send(request);
  if (!response) return std::nullopt;
  auto text = response->read_up_to(1 << 20);
  if (!text) return std::nullopt;
  auto value = parse_json(*text);
  return value ? std::optional(std::move(*value)) : std::nullopt;
}

// Fifty callers at once on seven connections sharing one sign-in whose
// token falls due in every round; the latency of every call.
std::optional<std::vector<double>> refreshed_round_samples(const fs::path& source, int rounds) {
  platform::Command node = platform::command("node");
  // Standard input is a pipe held by this process and --exit-with-stdin ties the server to it.
  // Standard output is piped because the server announces its origin there.
  node.arg((source / "stand-ins/mcp-oauth/server.mjs").string())
      .arg("--exit-with-stdin")
      .set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::null)
      .new_process_group();
  auto child = platform::spawn(node);
  if (!child) return std::nullopt;
  std::string line;
  // The announcement may arrive in pieces, so chunks are gathered up to the first newline. The
  // 60-second limit applies to each wait, not to the whole line.
  while (line.find('\n') == std::string::npos) {
    pollfd wait{child->stdout_pipe().get(), POLLIN, 0};
    if (::poll(&wait, 1, 60'000) <= 0) return std::nullopt;
    char chunk[512];
    const ssize_t n = ::read(wait.fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    line.append(chunk, static_cast<std::size_t>(n));
  }
  auto announced = parse_json(line.substr(0, line.find('\n')));
  if (!announced) return std::nullopt;
  const std::string origin(announced->at("origin").as_string());
  const std::string server = origin + "/mcp";
  auto stop = [&] {
    child->stop_group(SIGKILL);
    child->wait();
  };

  // The mode is set first and the token minted second, and only if the first request was answered.
  // Afterwards minted holds the answer to the second request, with both tokens.
  auto minted = post_control(origin + "/__control", R"({"mode":"oauth"})");
  minted =
      minted ? post_control(origin + "/__control", R"({"mint":{"clientId":"c1","expiresIn":3600}})")
             : std::nullopt;
  if (!minted) {
    stop();
    return std::nullopt;
  }
  auto auth = std::make_shared<auth::AuthState>();
  (void)auth::secure_store_account("bench", auth);
  auto store = std::make_shared<MemoryStore>();
  // A clock in seconds that moves only when a round advances it, so a token falls due without real
  // waiting. It is atomic because calling threads may read it, and it is declared before state so
  // that it outlives the lambda that refers to it.
  std::atomic<std::uint64_t> now{1'900'000'000};
  mcp::McpState state;
  state.oauth = std::make_shared<mcp_oauth::OAuthState>(auth, store, [&] { return now.load(); });
  const std::string canonical = mcp_oauth::canonical_url(server).value();
  // The record is what a finished sign-in would leave. Its expiry of now + 3600 agrees with the
  // expiresIn of the minted token, and it is stored under the canonical URL's key before the
  // connections start.
  const mcp_oauth::StoredAuth record{
      .server_url = canonical,
      .issuer = origin,
      .resource = server,
      .scope = "mcp:tools",
      .token_endpoint = origin + "/token",
      .revocation_endpoint = std::nullopt,
      .client = {"c1", std::nullopt, "none", "http://127.0.0.1:1/callback"},
      .access_token = std::string(minted->at("access_token").as_string()),
      .refresh_token = std::string(minted->at("refresh_token").as_string()),
      .expires_at = now + 3600};
  (void)mcp_oauth::write_json(*store, "bench", mcp_oauth::token_key(canonical), record);

  std::vector<std::pair<std::string, mcp::McpBinding>> connections;
  // The connections are started before the clock moves, while the token still has its full 3,600
  // seconds.
  for (int i = 0; i < 7; ++i) {
    const std::string id = fmt::format("w{}", i);
    auto started =
        mcp::mcp_start_http_server(state, mcp::HttpStart{id, server, std::nullopt, std::nullopt});
    if (!started) {
      fmt::print(stderr, "signed-in start failed: {}\n", started.error());
      stop();
      return std::nullopt;
    }
    connections.emplace_back(id, *JsonType<mcp::McpBinding>::read(started->at("_zendrikBinding")));
  }
  constexpr std::size_t kCallers = 50;
  std::vector<double> samples;
  std::atomic<bool> failed{false};
  for (int round = 0; round < rounds && !failed; ++round) {
    // The first step takes the clock from 1,900,000,000 to 1,900,003,570, against an expiry of
    // 1,900,003,600. Later rounds repeat this as long as a refresh grants 3,600 seconds again.
    now += 3600 - 30;  // the token now expires in 30 s: this round refreshes it
    // The slots exist before the threads start and each caller writes its own, so no lock is
    // needed.
    std::vector<double> round_ms(kCallers);
    {
      // The jthreads join when this block closes, so round_ms is complete before it is copied into
      // samples.
      std::vector<std::jthread> callers;
      for (std::size_t i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
          // Fifty callers over seven connections: connection 0 serves eight (0, 7, up to 49) and
          // the others seven each.
          const auto& [id, binding] = connections[i % connections.size()];
          // Round and caller number together make the operation id unique, so no call repeats an
          // earlier one's id.
          const mcp::McpRequestContext context{
              {"bench", "bench"}, "chat", "run", fmt::format("r{}-{}", round, i), binding,
              std::nullopt};
          const auto begin = Clock::now();
          auto called = mcp::mcp_call_tool(state, id, "echo",
                                           boost::json::object{{"message", "refresh"}}, context);
          round_ms[i] = ms_since(begin);
          if (!called) {
            fmt::print(stderr, "signed-in call failed: {}\n", called.error().message());
            failed = true;
          }
        });
    }
    samples.insert(samples.end(), round_ms.begin(), round_ms.end());
  }
  // The clients are shut down while the server still runs, and the server is killed after that.
  mcp::shutdown_all(state);
  stop();
  // One failed call discards the whole result, since its latency would not be that of a completed
  // echo.
  if (failed) return std::nullopt;
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string_view(argv[1]) == "quick";
  const int calls = quick ? 100 : 1000;
  // A full run makes ten blocks of 100 per side, a quick run one.
  constexpr int kBlock = 100;

  // The source folder is fixed at build time, so the scripts are looked up there whatever the
  // working directory is.
  const fs::path source = ZENDRIK_SOURCE_DIR;
  const auto script = bench::server_everything(source);
  if (!script) return 1;
  const fs::path& everything = *script;
  // With a server for each client, neither side meets sessions or load left by the other.
  auto ours_server = HttpServer::start(everything);
  auto sdk_server = HttpServer::start(everything);
  if (!ours_server || !sdk_server) {
    fmt::print(stderr, "server-everything did not listen\n");
    return 1;
  }

  platform::Command node = platform::command("node");
  node.arg((source / "bench/mcp_sdk_http_client.mjs").string());
  auto started_reference = bench::start_reference(std::move(node));
  if (!started_reference) return 1;
  LineReference& reference = *started_reference;
  // The SDK client connects here, before any timing, just as ours is started below; the samples
  // then cover tool calls and not the set-up.
  if (!reference.ask("open " + sdk_server->url())) {
    fmt::print(stderr, "the reference did not connect\n");
    return 1;
  }

  mcp::McpState state;
  auto started = mcp::mcp_start_http_server(
      state, mcp::HttpStart{"everything", ours_server->url(), std::nullopt, std::nullopt});
  if (!started) {
    fmt::print(stderr, "start failed: {}\n", started.error());
    return 1;
  }
  // The start returns the binding that the later tool calls have to present.
  const mcp::McpBinding binding = *JsonType<mcp::McpBinding>::read(started->at("_zendrikBinding"));

  std::vector<double> ours_call, sdk_call;
  if (!bench::time_echo_calls(state, "everything", binding, reference, calls, kBlock, ours_call,
                              sdk_call))
    return 1;

  // Both clients and servers are gone before the signed-in rounds begin, so they do not compete
  // with those for the processor.
  mcp::shutdown_all(state);
  reference.quit();
  ours_server->stop();
  sdk_server->stop();

  // Each round yields 50 samples: 100 in a quick run and 1,000 in a full one.
  auto refreshed = refreshed_round_samples(source, quick ? 2 : 20);
  if (!refreshed) {
    fmt::print(stderr, "the signed-in rounds failed\n");
    return 1;
  }

  const auto ours = bench::latency(ours_call);
  const auto sdk = bench::latency(sdk_call);
  bench::print_latency("tools/call echo over HTTP, ours (mcp_call_tool)", ours);
  bench::print_latency("tools/call echo over HTTP, SDK callTool() (reference)", sdk);
  // Ours at 1.9 ms against 2.0 ms for the SDK gives 0.950 and meets the goal; 2.1 ms gives 1.050
  // and misses it.
  const double call_ratio = ratio(ours.p50, sdk.p50);
  bench::print_target("tools/call p50 ratio", fmt::format("{:.3f}", call_ratio), "<= 1.0",
                      call_ratio <= 1.0, {ours, sdk});
  fmt::print("tools/call p99 ratio: {:.3f}\n", ratio(ours.p99, sdk.p99));
  bench::print_latency("50 concurrent callers, token refreshed in every round (no goal)",
                       bench::latency(*refreshed));
  // A missed goal is only printed; status 1 is for a step that failed.
  return 0;
}
