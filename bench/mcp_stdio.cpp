// The stdio MCP client against the MCP SDK's own Client over its
// StdioClientTransport (bench/mcp_sdk_client.mjs), each with its own
// instance of server-everything, alternating in the same run:
//  (a) start to answer: spawn, initialize and the initialized notice, 20
//      each (goal: median ratio at most 1.0);
//  (b) 1,000 sequential tools/list requests over one connection each, in
//      alternating blocks of 100 (goal: p50 ratio at most 1.0; p99 printed).
//  (c) 1,000 sequential `echo` tool calls with fresh operation ids through
//      mcp_call_tool against the SDK's callTool, in alternating blocks of
//      100 (goal: p50 ratio at most 1.0; p99 printed);
//  (d) 1,000 `echo` calls with 8 in flight on each side (goal: total-time
//      ratio at most 1.0);
//  (e) cancel to answer: a call waiting on a long operation, cancelled
//      after its hand-over, until the call returns (goal: p99 <= 25 ms).
// `mcp_stdio quick` makes 3 starts and 100 requests each, for a smoke check.
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "mcp/calls.h"
#include "mcp/start.h"
#include "mcp/state.h"
#include "mcp/stdio.h"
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

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string_view(argv[1]) == "quick";
  const int starts = quick ? 3 : 20;
  const int requests = quick ? 100 : 1000;
  constexpr int kBlock = 100;

  const fs::path source = ZENDRIK_SOURCE_DIR;
  const auto script = bench::server_everything(source);
  if (!script) return 1;
  const fs::path& everything = *script;
  const fs::path home = fs::temp_directory_path() / fmt::format("mcp-bench-{}", ::getpid());
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);

  // The reference hands its own environment and folder to its servers: the
  // ones ours get (the plug-in environment, the id's folder), so that both
  // servers do the same start-up work (NODE_EXTRA_CA_CERTS, say, makes node
  // load a certificate bundle).
  const fs::path folder = home / ".kavorent" / "plugin-files" / "everything";
  fs::create_directories(folder);
  platform::Command node = platform::command("node");
  platform::plugin_env(node);
  node.cwd(folder);
  node.arg((source / "bench/mcp_sdk_client.mjs").string());
  auto started_reference = bench::start_reference(std::move(node));
  if (!started_reference) return 1;
  LineReference& reference = *started_reference;

  mcp::McpState state;
  mcp::StdioStart start;
  start.id = "everything";
  // The same node program as the reference's servers.
  auto program = reference.ask("node");
  if (!program) {
    fmt::print(stderr, "the reference did not answer\n");
    return 1;
  }
  start.command = std::string(program->at("node").as_string());
  start.args = {everything.string(), "stdio"};

  // (a) Start to answer, alternating, each side first in every other round.
  std::vector<double> ours_start, sdk_start;
  auto start_ours = [&] {
    const auto begin = Clock::now();
    auto started = mcp::mcp_start_server(state, start);
    ours_start.push_back(ms_since(begin));
    if (!started) {
      fmt::print(stderr, "start failed: {}\n", started.error());
      return false;
    }
    return mcp::mcp_stop_server(state, start.id, std::nullopt).has_value();
  };
  auto start_sdk = [&] {
    auto answer = reference.ask("start");
    if (!answer) {
      fmt::print(stderr, "the reference did not start\n");
      return false;
    }
    sdk_start.push_back(answer->at("ms").to_number<double>());
    return true;
  };
  for (int i = 0; i < starts; ++i) {
    const bool ok = i % 2 == 0 ? start_ours() && start_sdk() : start_sdk() && start_ours();
    if (!ok) return 1;
  }

  // (b) Sequential tools/list over one open connection each.
  auto started = mcp::mcp_start_server(state, start);
  if (!started || !reference.ask("open")) {
    fmt::print(stderr, "could not open the connections for listing\n");
    return 1;
  }
  auto slot = mcp::get(state, start.id);
  std::vector<double> ours_list, sdk_list;
  for (int done = 0; done < requests; done += kBlock) {
    for (int i = 0; i < kBlock; ++i) {
      const auto begin = Clock::now();
      auto listed =
          (*slot)->conn->request("tools/list", boost::json::object{}, std::chrono::seconds(20));
      ours_list.push_back(ms_since(begin));
      if (!listed) {
        fmt::print(stderr, "tools/list failed: {}\n", listed.error());
        return 1;
      }
    }
    auto answer = reference.ask(fmt::format("list {}", kBlock));
    if (!answer) {
      fmt::print(stderr, "the reference did not list\n");
      return 1;
    }
    for (const auto& sample : answer->at("samples").as_array())
      sdk_list.push_back(sample.to_number<double>());
  }
  // (c) Sequential tool calls, each a new operation.
  const mcp::McpBinding binding = (*slot)->binding;
  std::vector<double> ours_call, sdk_call;
  if (!bench::time_echo_calls(state, start.id, binding, reference, requests, kBlock, ours_call,
                              sdk_call))
    return 1;

  // (d) 8 in flight. The operation limit of a slot would stop a long run:
  // a restart gives a fresh one.
  (void)mcp::mcp_stop_server(state, start.id, std::nullopt);
  auto restarted = mcp::mcp_start_server(state, start);
  if (!restarted) return 1;
  auto fresh = mcp::get(state, start.id);
  const mcp::McpBinding parallel_binding = (*fresh)->binding;
  constexpr int kInFlight = 8;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const auto parallel_begin = Clock::now();
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < kInFlight; ++w)
      workers.emplace_back([&] {
        for (int i = next.fetch_add(1); i < requests; i = next.fetch_add(1)) {
          auto ctx = mcp::McpRequestContext{{"bench", "bench"},     "chat",           "par",
                                            fmt::format("p-{}", i), parallel_binding, std::nullopt};
          if (!mcp::mcp_call_tool(state, start.id, "echo",
                                  boost::json::object{{"message", fmt::format("call {}", i)}}, ctx))
            failed = true;
        }
      });
  }
  const double ours_parallel = ms_since(parallel_begin);
  auto sdk_parallel = reference.ask(fmt::format("parallel {} {}", requests, kInFlight));
  if (failed || !sdk_parallel) {
    fmt::print(stderr, "the calls in flight failed\n");
    return 1;
  }

  // (e) Cancel to answer of a call that waits on a long operation.
  std::vector<double> cancel_ms;
  const int cancels = quick ? 10 : 100;
  for (int i = 0; i < cancels; ++i) {
    auto ctx = mcp::McpRequestContext{{"bench", "bench"},     "chat",           "cancel",
                                      fmt::format("c-{}", i), parallel_binding, std::nullopt};
    std::atomic<bool> returned{false};
    Clock::time_point returned_at;
    std::jthread caller([&] {
      (void)mcp::mcp_call_tool(state, start.id, "trigger-long-running-operation",
                               boost::json::object{{"duration", 30}, {"steps", 1}}, ctx);
      returned_at = Clock::now();
      returned = true;
    });
    auto control = mcp::request_control(**fresh, ctx);
    while (!(*control)->with_or([](mcp::ControlFlags& f) { return f.sent; }, true))
      std::this_thread::yield();
    const auto cancelled_at = Clock::now();
    (void)mcp::mcp_cancel_request(state, start.id, ctx);
    caller.join();
    cancel_ms.push_back(
        std::chrono::duration<double, std::milli>(returned_at - cancelled_at).count());
  }

  mcp::shutdown_all(state);
  reference.quit();
  fs::remove_all(home);

  const auto ours_a = bench::latency(ours_start);
  const auto sdk_a = bench::latency(sdk_start);
  bench::print_latency("start to answer, ours", ours_a);
  bench::print_latency("start to answer, SDK client (reference)", sdk_a);
  const double start_ratio = ratio(ours_a.p50, sdk_a.p50);
  bench::print_target("start median ratio", fmt::format("{:.3f}", start_ratio), "<= 1.0",
                      start_ratio <= 1.0, {ours_a, sdk_a});

  const auto ours_b = bench::latency(ours_list);
  const auto sdk_b = bench::latency(sdk_list);
  bench::print_latency("tools/list, ours", ours_b);
  bench::print_latency("tools/list, SDK listTools() (reference)", sdk_b);
  const double list_ratio = ratio(ours_b.p50, sdk_b.p50);
  bench::print_target("tools/list p50 ratio", fmt::format("{:.3f}", list_ratio), "<= 1.0",
                      list_ratio <= 1.0, {ours_b, sdk_b});
  fmt::print("tools/list p99 ratio: {:.3f}\n", ratio(ours_b.p99, sdk_b.p99));

  const auto ours_c = bench::latency(ours_call);
  const auto sdk_c = bench::latency(sdk_call);
  bench::print_latency("tools/call echo, ours (mcp_call_tool)", ours_c);
  bench::print_latency("tools/call echo, SDK callTool() (reference)", sdk_c);
  const double call_ratio = ratio(ours_c.p50, sdk_c.p50);
  bench::print_target("tools/call p50 ratio", fmt::format("{:.3f}", call_ratio), "<= 1.0",
                      call_ratio <= 1.0, {ours_c, sdk_c});
  fmt::print("tools/call p99 ratio: {:.3f}\n", ratio(ours_c.p99, sdk_c.p99));

  const double sdk_total = sdk_parallel->at("ms").to_number<double>();
  fmt::print("{} calls, {} in flight: ours {:.1f} ms, SDK (reference) {:.1f} ms\n", requests,
             kInFlight, ours_parallel, sdk_total);
  const double parallel_ratio = ratio(ours_parallel, sdk_total);
  bench::print_target("in-flight total-time ratio", fmt::format("{:.3f}", parallel_ratio), "<= 1.0",
                      parallel_ratio <= 1.0,
                      {bench::latency({ours_parallel}), bench::latency({sdk_total})});

  const auto cancel = bench::latency(cancel_ms);
  bench::print_latency("cancel to answer of a waiting call", cancel);
  bench::print_target("cancel to answer p99", fmt::format("{:.2f} ms", cancel.p99), "<= 25 ms",
                      cancel.p99 <= 25.0, {cancel, std::nullopt, "ms"});
  return 0;
}
