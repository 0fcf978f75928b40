// ollama_registry_info against the plain HTTP work it wraps, measured in the
// same run.
//  2,000 sequential lookups through the dispatcher (given the parsed
//  arguments, as the shell gives them; the call run on the blocking pool,
//  its answer written) against a loopback server that answers a registry
//  manifest (config, model, template and params layers) and its config
//  blob; alternated with the same two GETs (the manifest with its Accept
//  header, then the config) by one fresh http::Client with the same
//  options, bodies read whole.
//  Targets: p50 ≤ 1.2 ×, p99 ≤ 1.2 ×.
//   model_registry [--calls N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "http/client.h"
#include "lib/catalogue.h"
#include "lib/command_table.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "model_library/commands.h"
#include "model_library/registry.h"
#include "support/figures.h"
#include "support/loopback_server.h"

using namespace zendrik;
using Clock = std::chrono::steady_clock;

namespace {

class FutureSink : public ReplySink {
 public:
  void deliver(Answer answer) override { promise_.set_value(std::move(answer)); }
  std::future<Answer> future() { return promise_.get_future(); }

 private:
  std::promise<Answer> promise_;
};

std::string digest_of(char fill) {
  return "sha256:" + std::string(64, fill);
}

// A manifest as the public registry serves one.
std::string registry_manifest(const std::string& config_digest) {
  const auto layer = [](std::string_view type, std::uint64_t size, char fill) {
    return boost::json::object{{"mediaType", type}, {"digest", digest_of(fill)}, {"size", size}};
  };
  return to_json(boost::json::object{
      {"schemaVersion", 2},
      {"mediaType", "application/vnd.docker.distribution.manifest.v2+json"},
      {"config",
       {{"mediaType", "application/vnd.docker.container.image.v1+json"},
        {"digest", config_digest},
        {"size", 487}}},
      {"layers",
       boost::json::array{layer("application/vnd.ollama.image.model", 5'225'375'616ULL, 'a'),
                          layer("application/vnd.ollama.image.template", 1'723, 'b'),
                          layer("application/vnd.ollama.image.license", 11'338, 'd'),
                          layer("application/vnd.ollama.image.params", 120, 'e')}}});
}

std::string registry_config() {
  return to_json(
      boost::json::object{{"model_format", "gguf"},
                          {"model_family", "qwen3"},
                          {"model_families", {"qwen3"}},
                          {"model_type", "8.2B"},
                          {"file_type", "Q4_K_M"},
                          {"architecture", "amd64"},
                          {"os", "linux"},
                          {"rootfs", {{"type", "layers"}, {"diff_ids", {digest_of('a')}}}}});
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 2000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, std::atoi(argv[i + 1]));
  }
  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);

  const std::string config_digest = digest_of('c');
  const std::string manifest_path = "/v2/library/qwen3/manifests/8b";
  const std::string config_path = "/v2/library/qwen3/blobs/" + config_digest;
  const test::HeaderList json_type = {{"Content-Type", "application/json"}};
  test::LoopbackServer server(test::routes(
      {{manifest_path,
        test::reply(200, {{"Content-Type", "application/vnd.docker.distribution.manifest.v2+json"}},
                    registry_manifest(config_digest))},
       {config_path, test::reply(200, json_type, registry_config())}}));
  ::setenv(std::string(model_library::kRegistrySetting).c_str(), server.origin().c_str(), 1);

  auto catalogue = parse_catalogue(builtin_catalogue_text());
  CommandTable table(std::move(*catalogue));
  model_library::register_registry_commands(table);
  if (!table.is_bound("ollama_registry_info")) return 1;
  table.freeze();
  StateRegistry states;
  HeadlessApp app(states);
  const Caller caller{"main", "main", "app://localhost/index.html"};
  const boost::json::value parsed_args = boost::json::object{{"name", "qwen3"}, {"tag", "8b"}};

  // The copy of the two-member arguments is timed with the call: it is
  // negligible beside the exchange.
  const auto through_dispatcher = [&] {
    boost::json::value call_args = parsed_args;
    auto sink = std::make_shared<FutureSink>();
    auto answer = sink->future();
    table.dispatch(app, "ollama_registry_info", std::move(call_args), caller, Reply(sink));
    const Answer a = answer.get();
    return a.ok && a.value.is_object() && a.value.at("parameters") == "8.2B";
  };
  const auto direct_gets = [&] {
    http::Options options;
    options.total_timeout = model_library::kRegistryRequestLimit;
    options.redirects = http::RedirectPolicy::follow(model_library::kRegistryRedirects);
    auto client = http::Client::build(std::move(options));
    if (!client) return false;
    http::Request manifest;
    manifest.url = server.url(manifest_path);
    manifest.headers = {{"Accept", "application/vnd.docker.distribution.manifest.v2+json"}};
    auto first = client->send(manifest);
    if (!first || first->status() != 200) return false;
    if (!first->read_up_to(model_library::kRegistryBodyLimit + 1)) return false;
    http::Request config;
    config.url = server.url(config_path);
    auto second = client->send(config);
    if (!second || second->status() != 200) return false;
    return second->read_up_to(model_library::kRegistryBodyLimit + 1).has_value();
  };

  // Rounds below zero warm both sides up and are not counted.
  constexpr int kWarmUpRounds = 20;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  std::vector<double> ours, reference;
  for (int round = -kWarmUpRounds; round < calls; ++round) {
    const auto before_lookup = Clock::now();
    if (!through_dispatcher()) return 1;
    const auto before_gets = Clock::now();
    if (!direct_gets()) return 1;
    const auto after_gets = Clock::now();
    if (round < 0) continue;
    ours.push_back(ms(before_gets - before_lookup));
    reference.push_back(ms(after_gets - before_gets));
  }
  const auto lo = bench::latency(ours), lr = bench::latency(reference);
  std::printf("%d sequential lookups, a loopback server answering the manifest and the config\n",
              calls);
  bench::print_latency("ollama_registry_info through the dispatcher", lo);
  bench::print_latency("reference: the same two GETs, fresh http::Client", lr);
  // Both percentiles have the same goal.
  struct Row {
    std::string_view what;
    double ratio;
  };
  bool all_met = true;
  for (const Row& row :
       {Row{"ollama_registry_info p50 / two plain GETs p50", bench::ratio(lo.p50, lr.p50)},
        Row{"ollama_registry_info p99 / two plain GETs p99", bench::ratio(lo.p99, lr.p99)}}) {
    all_met &= bench::print_target(row.what, fmt::format("{:.2f} x", row.ratio), "<= 1.2 x",
                                   row.ratio <= 1.2, {lo, lr});
  }
  return all_met ? 0 : 1;
}
