// The runtime doctor, measured against references in the same run:
//  (a) runtime_manager_diagnose with the component cached (receipt) and the
//      kavorent-doctor stand-in in "report:pass", beside a 256 MiB runtime
//      file, against spawning the same component directly with the same
//      arguments plus `sha256sum` of the runtime and the component
//      (goal: p50 at most 1.2 x the reference + 20 ms);
//  (b) runtime_manager_diagnostic_models on a 4 MiB registry of 10,000
//      entries against Boost.JSON parsing the same bytes plus one stat per
//      entry (goal: p50 at most 2 x the reference).
// `runtime_doctor quick` uses 32 MiB and fewer rounds, for a smoke check.
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/json/parse.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/headless_app.h"
#include "lib/state_registry.h"
#include "platform/process.h"
#include "runtime_manager/commands.h"
#include "runtime_manager/diagnostics_state.h"
#include "runtime_manager/doctor.h"
#include "runtime_manager/model_registry.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/start_failure.h"
#include "support/figures.h"

namespace {

using namespace zendrik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Uses the steady clock, so a change of the system time cannot bend a sample.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// bytes must be a multiple of 1 MiB. Whole blocks are written, and with any other size the
// unsigned remainder would wrap around instead of reaching 0.
void write_big(const fs::path& path, std::uintmax_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  // Fills the block with a repeating, mostly nonzero pattern: i = 2 gives 262 % 251 = 11.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
  for (std::uintmax_t left = bytes; left > 0; left -= block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // Includes the execute bit, as the file stands in for a program.
  fs::permissions(path, fs::perms::owner_all);
}

// The reference: the hashes the doctor takes, then the component itself.
double direct_check(const fs::path& runtime, const fs::path& component, const fs::path& folder) {
  // Each round starts with an empty folder, and preparing it is not timed. A negative result means
  // that a step failed; the caller then stops.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto start = Clock::now();
  platform::Command hash("sha256sum");
  hash.args({runtime.native(), component.native()});
  // Hashing ends before the component starts, so the reference is the sum of the two times.
  auto hashed = platform::output(hash);
  if (!hashed || !hashed->status.success()) return -1;
  platform::Command command(component);
  // The arguments come from the doctor's own builder, so both sides start the component alike.
  command.args(runtime_manager::doctor_arguments(
      runtime, runtime_manager::paired_worker_path(runtime), folder, std::nullopt));
  command.new_process_group().set_stdin(platform::Stdio::null);
  auto ran = platform::output(command);
  if (!ran || !ran->status.success()) return -1;
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "quick";
  char folder[] = "/tmp/zendrik-runtime-doctor-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  // The home and cache variables point into the temporary folder before any state is created, so
  // the run works on the .kavorent folder made here and not on the user's.
  const fs::path home = folder;
  ::setenv("HOME", folder, 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  const fs::path data_root = home / ".kavorent";
  fs::create_directories(data_root / "bin");
  const fs::path runtime = data_root / "bin" / "kavorent-runtime";
  // The parentheses matter, because << binds tighter than ?:. The quick size is 32 << 20 =
  // 33,554,432 bytes, a whole number of blocks as write_big needs.
  write_big(runtime, (quick ? 32ull : 256ull) << 20);
  std::ofstream(data_root / "doctor.mode") << "report:pass\n";

  // The component in its cache, found by the receipt.
  const fs::path stand_in = ZENDRIK_DOCTOR_STAND_IN;
  // value() throws if the hash cannot be taken.
  const std::string doctor_hash = runtime_manager::sha256_file(stand_in).value();
  const fs::path cache = data_root / "diagnostics-component";
  fs::create_directories(cache / doctor_hash);
  // The folder is named after the component's own hash, the same one the receipt records; the two
  // must agree.
  const fs::path component = cache / doctor_hash / "kavorent-doctor";
  fs::copy_file(stand_in, component);
  // Written after the runtime file is complete, since it records that file's hash. Changing the
  // runtime later would leave the receipt describing other bytes.
  std::ofstream(cache / "receipt.json")
      << R"({"sha256":")" << doctor_hash << R"(","targetRuntimeSha256":")"
      << runtime_manager::sha256_file(runtime).value() << R"("})";

  StateRegistry states;
  // States are registered before the registry is frozen, and both happen before the app and the
  // lookup use it.
  runtime_manager::register_states(states);
  states.freeze();
  HeadlessApp app(states);
  auto diagnostics = states.get<runtime_manager::DiagnosticsState>();

  // (a) Cached check.
  const int rounds = quick ? 3 : 15;
  std::vector<double> direct;
  std::vector<double> ours;
  for (int i = 0; i < rounds; ++i) {
    // Reference and measured call take turns, so a change in machine load touches both series.
    const double reference = direct_check(runtime, component, home / "direct");
    const auto start = Clock::now();
    auto answer = runtime_manager::runtime_manager_diagnose(
        app, diagnostics, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    const double measured = ms_since(start);
    // Either failure ends the benchmark, so no failed round enters the percentiles.
    if (!answer || reference < 0) {
      std::fprintf(stderr, "check failed: %s\n", answer ? "reference" : answer.error().c_str());
      return 1;
    }
    direct.push_back(reference);
    ours.push_back(measured);
  }
  const bench::Latency ours_ms = bench::latency(ours);
  const bench::Latency direct_ms = bench::latency(direct);
  bench::print_latency("check: runtime_manager_diagnose (cached component)", ours_ms);
  bench::print_latency("check: sha256sum + the component spawned directly", direct_ms);
  std::printf("ratio: %.2f p50, %.2f p99 check vs direct\n", ours_ms.p50 / direct_ms.p50,
              ours_ms.p99 / direct_ms.p99);
  // The limit depends on the reference of this run: a direct p50 of 400 ms allows 1.2 x 400 + 20 =
  // 500 ms. The fixed 20 ms matter most when the reference is short.
  bench::print_target(
      "check p50", fmt::format("{:.1f} ms", ours_ms.p50),
      fmt::format("<= {:.1f} ms (1.2 x {:.1f} + 20)", 1.2 * direct_ms.p50 + 20, direct_ms.p50),
      ours_ms.p50 <= 1.2 * direct_ms.p50 + 20, {ours_ms, direct_ms});

  // (b) Model choices on a 4 MiB registry.
  const fs::path models = home / "models";
  fs::create_directories(models);
  std::string registry = R"({"models":[)";
  // Brings an entry to about 410 bytes, so 10,000 of them make about 4.1 million.
  const std::string padding(270, 'd');
  const int entries = 10000;
  for (int i = 0; i < entries; ++i) {
    if (i > 0) registry += ',';
    // Doubled braces print as single ones. 7919 shares no factor with 10,000, so each name number
    // occurs once but out of order: entry 1 is Model 7919, entry 2 is Model 5838.
    registry += fmt::format(
        R"({{"id":"model-{0}","name":"Model {1}","filename":"m{0}.gguf","status":"ready",)"
        R"("capabilities":{{"chat":true,"vision":{2}}},"description":"{3}"}})",
        i, (i * 7919) % entries, i % 3 == 0 ? "true" : "false", padding);
    // Only even entries get a file, so half of the lookups succeed and half find nothing.
    if (i % 2 == 0) std::ofstream(models / fmt::format("m{}.gguf", i)) << "x";
  }
  registry += "]}";
  // Stops here with the size if a change to the entries passes the limit, before any round is
  // timed.
  if (registry.size() > runtime_manager::kRegistryMaxBytes) {
    std::fprintf(stderr, "registry too large: %zu\n", registry.size());
    return 1;
  }
  std::ofstream(models / "registry.json", std::ios::binary) << registry;
  std::printf("registry: %zu bytes, %d entries\n", registry.size(), entries);

  const int list_rounds = quick ? 5 : 30;
  std::vector<double> parse_stat;
  std::vector<double> listing;
  runtime_manager::RuntimeOptions options;
  options.models_dir = models.native();
  for (int i = 0; i < list_rounds; ++i) {
    auto start = Clock::now();
    {
      std::ifstream in(models / "registry.json", std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      boost::json::value parsed = boost::json::parse(bytes);
      for (const auto& entry : parsed.at("models").as_array()) {
        struct stat info {};
        // The outcome of the stat is ignored; a missing file still costs one lookup, which is all
        // the reference counts.
        const std::string name(entry.at("filename").as_string());
        ::stat((models / name).c_str(), &info);
      }
    }
    // Read after the inner block has closed, so the reference includes freeing the parsed
    // document.
    parse_stat.push_back(ms_since(start));
    start = Clock::now();
    auto choices = runtime_manager::runtime_manager_diagnostic_models(options);
    listing.push_back(ms_since(start));
    // All 10,000 entries must come back, including those without a file, or the two sides would
    // not have done comparable work.
    if (!choices || choices->as_array().size() != static_cast<std::size_t>(entries)) {
      std::fprintf(stderr, "listing failed\n");
      return 1;
    }
  }
  const bench::Latency list_ms = bench::latency(listing);
  const bench::Latency parse_ms = bench::latency(parse_stat);
  bench::print_latency("choices: runtime_manager_diagnostic_models", list_ms);
  bench::print_latency("choices: Boost.JSON parse + one stat per entry", parse_ms);
  std::printf("ratio: %.2f p50, %.2f p99 choices vs parse + stat\n", list_ms.p50 / parse_ms.p50,
              list_ms.p99 / parse_ms.p99);
  bench::print_target("choices p50 ratio", fmt::format("{:.2f}", list_ms.p50 / parse_ms.p50),
                      "<= 2.00", list_ms.p50 <= 2 * parse_ms.p50, {list_ms, parse_ms});

  fs::remove_all(home);
  // Status 0 means that the rounds completed; whether the targets were met appears in the output
  // alone.
  return 0;
}
