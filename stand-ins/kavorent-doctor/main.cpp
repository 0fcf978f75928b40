// kavorent-doctor: the stand-in for the runtime's diagnostics component. It
// takes exactly the component's command line (else exits 2), checks the
// runtime (and one model) for real or answers a canned report, and obeys the
// faults of $HOME/.kavorent/doctor.mode; see README.md.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/serialize.hpp>

#include "checks.h"
#include "zip.h"

namespace zendrik::doctor_stand_in {
namespace json = boost::json;
namespace {

// `request` is handed to run_checks, while `output` is the path the archive is written to.
struct Arguments {
  CheckRequest request;
  std::string output;
};

// The whole text must be one number: "12x" fails because parsing stops before the end. Empty and
// overflowing text fail too, but a leading minus is accepted.
std::optional<long> decimal(std::string_view text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The component's command line, in its fixed order.
std::optional<Arguments> parse_arguments(const std::vector<std::string>& args) {
  Arguments out;
  std::size_t i = 0;
  // Consumes a flag and its value together, moving `i` by two. On a mismatch `i` stays put, so the
  // following calls fail or look at the same position.
  auto take = [&](std::string_view flag) -> std::optional<std::string> {
    if (i + 1 >= args.size() || args[i] != flag) return std::nullopt;
    i += 2;
    return args[i - 1];
  };
  auto runtime = take("--runtime");
  auto worker = take("--worker");
  auto timeout = take("--timeout");
  auto output = take("--output");
  if (!runtime || !worker || !timeout || !output) return std::nullopt;
  // The timeout also selects the form of the command line: "10s" goes with no model, "180s"
  // requires one.
  if (*timeout != "10s" && *timeout != "180s") return std::nullopt;
  out.request.runtime = *runtime;
  out.request.worker = *worker;
  out.request.timeout = std::chrono::seconds(*timeout == "10s" ? 10 : 180);
  out.output = *output;
  if (i == args.size()) return *timeout == "10s" ? std::optional(out) : std::nullopt;
  if (*timeout != "180s") return std::nullopt;
  auto model = take("--model");
  auto layers = take("--gpu-layers");
  if (!model || !layers || !decimal(*layers)) return std::nullopt;
  // This flag has no value, so it is stepped over by hand rather than with take.
  if (i >= args.size() || args[i] != "--model-sha256") return std::nullopt;
  ++i;
  out.request.model = *model;
  if (i < args.size() && args[i] == "--mmproj") {
    auto mmproj = take("--mmproj");
    if (!mmproj) return std::nullopt;
    out.request.mmproj = *mmproj;
  }
  // Whatever is left must be the performance group, complete and in order, with a batch size of
  // exactly 512.
  if (i < args.size()) {
    if (args[i] != "--performance") return std::nullopt;
    ++i;
    auto context = take("--context-size");
    auto batch = take("--batch-size");
    if (!context || !batch || *batch != "512") return std::nullopt;
    const auto size = decimal(*context);
    if (!size) return std::nullopt;
    out.request.performance = true;
    out.request.context_size = *size;
  }
  // Anything after the last recognised argument rejects the whole command line.
  if (i != args.size()) return std::nullopt;
  return out;
}

// Reads one mode per line, dropping trailing blanks and carriage returns and skipping empty lines
// and those starting with '#'. Without HOME or the file the list is empty, and no fault applies.
std::vector<std::string> read_modes() {
  std::vector<std::string> modes;
  const char* home = std::getenv("HOME");
  if (home == nullptr) return modes;
  std::ifstream in(std::string(home) + "/.kavorent/doctor.mode");
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line[0] != '#') modes.push_back(line);
  }
  return modes;
}

// A bare "hang" gives an empty string, "exit:3" gives "3", and an absent mode gives nullopt; the
// first matching line wins. Callers that need no value just test for presence.
std::optional<std::string> mode_value(const std::vector<std::string>& modes,
                                      std::string_view name) {
  for (const std::string& mode : modes) {
    if (mode == name) return std::string();
    // Requiring the colon right after the name keeps "report" from matching "report-bytes:600",
    // where that position holds '-'.
    if (mode.size() > name.size() && mode.starts_with(name) && mode[name.size()] == ':') {
      return mode.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

json::object named(std::string_view name, std::string_view status, std::string_view code = {}) {
  json::object out{{"name", name}, {"status", status}};
  if (!code.empty()) out["code"] = code;
  return out;
}

// Builds the outcome without starting a runtime. Only "vulkan-fail" makes worker_start fail; any
// other value gives passes throughout. The model entries pass in either case and appear only when
// a model was named.
CheckOutcome canned(const std::string& which, const Arguments& args) {
  CheckOutcome out;
  const bool vulkan = which == "vulkan-fail";
  out.checks.push_back(named("host_start", "pass"));
  out.checks.push_back(named("host_http", "pass"));
  out.checks.push_back(
      named("worker_start", vulkan ? "fail" : "pass", vulkan ? "worker_native_init_failed" : ""));
  if (vulkan) out.startup_logs["worker"] = "ggml_vulkan: failed to initialize vulkan";
  if (args.request.model) {
    for (const char* name : {"model_load", "text_generation", "text_stream"}) {
      out.checks.push_back(named(name, "pass"));
    }
  }
  return out;
}

// Never returns. The child ignores SIGTERM while the parent does not, so a SIGTERM that ends the
// parent leaves the child waiting in the same process group.
void hang() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
  }
  for (;;) ::pause();
}

// Modes are read only after the arguments are accepted, so a bad command line exits 2 whatever
// doctor.mode says. Later steps depend on earlier ones: entries are filtered, then judged, then
// written to the report and the archive, and the exit code comes last.
int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_arguments(args);
  if (!parsed) {
    std::cerr << "kavorent-doctor: unexpected arguments\n";
    return 2;
  }
  const std::vector<std::string> modes = read_modes();
  if (mode_value(modes, "hang")) hang();

  CheckOutcome outcome;
  if (auto which = mode_value(modes, "report")) {
    outcome = canned(*which, *parsed);
  } else {
    outcome = run_checks(parsed->request);
  }
  // The filter runs before the verdict, so a dropped model check that failed no longer affects the
  // exit code. Vision and performance entries stay.
  if (mode_value(modes, "no-model-checks")) {
    json::array kept;
    for (auto& check : outcome.checks) {
      const std::string_view name = check.as_object().at("name").as_string();
      if (name != "model_load" && name != "text_generation" && name != "text_stream") {
        kept.push_back(check);
      }
    }
    outcome.checks = std::move(kept);
  }
  // The verdict comes from the outcome itself; the empty-checks mode further down blanks the
  // report but leaves this result alone.
  bool failed = false;
  for (const auto& check : outcome.checks) {
    failed = failed || check.as_object().at("status").as_string() == "fail";
  }

  json::object report;
  report["schema_version"] = 1;
  if (auto version = mode_value(modes, "schema"))
    report["schema_version"] = std::atoi(version->c_str());
  json::array argv_copy;
  for (int k = 0; k < argc; ++k) argv_copy.emplace_back(argv[k]);
  report["argv"] = std::move(argv_copy);
  report["checks"] = mode_value(modes, "empty-checks") ? json::array() : outcome.checks;
  if (!outcome.startup_logs.empty()) report["startup_logs"] = outcome.startup_logs;
  std::string text = json::serialize(report);
  // Trailing spaces keep the JSON valid. A 500-byte report with "report-bytes:600" gains 100
  // spaces and no line feed; a target below the current size changes nothing. The archive gets
  // this same padded text.
  if (auto bytes = mode_value(modes, "report-bytes")) {
    const std::size_t wanted = std::strtoull(bytes->c_str(), nullptr, 10);
    if (wanted > text.size()) text.append(wanted - text.size(), ' ');
  } else {
    text += '\n';
  }
  if (!mode_value(modes, "no-report")) std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushing has to happen before the signal mode, because SIGKILL would discard whatever stdio
  // still buffers.
  std::fflush(stdout);

  if (!mode_value(modes, "no-archive")) {
    std::string archive;
    if (mode_value(modes, "archive-not-zip")) {
      archive = "this is not a zip archive";
    } else {
      const std::string name = "report.json";
      archive = stored_zip({{name, text}});
      if (auto bytes = mode_value(modes, "archive-bytes")) {
        const std::size_t wanted = std::strtoull(bytes->c_str(), nullptr, 10);
        // A stored entry of padding sized so the whole archive has `wanted` bytes.
        const std::size_t overhead = stored_zip({{name, text}, {"padding", ""}}).size();
        // Padding content adds exactly its own length, since header sizes do not depend on it.
        // With a 300-byte report the two-entry overhead is 510 bytes, so "archive-bytes:1000"
        // needs 490 bytes of padding. A target below the overhead gives an empty entry.
        const std::size_t pad = wanted > overhead ? wanted - overhead : 0;
        archive = stored_zip({{name, text}, {"padding", std::string(pad, 'p')}});
      }
    }
    std::ofstream(parsed->output, std::ios::binary) << archive;
  }
  // Report and archive are already written here, so a caller sees complete output from a process
  // that was killed.
  if (mode_value(modes, "signal")) ::raise(SIGKILL);
  // A forced exit code takes precedence over mismatch, which swaps the normal meaning of 0 and 1.
  if (auto code = mode_value(modes, "exit")) return std::atoi(code->c_str());
  if (mode_value(modes, "mismatch")) return failed ? 0 : 1;
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace zendrik::doctor_stand_in

int main(int argc, char** argv) {
  return zendrik::doctor_stand_in::run(argc, argv);
}
