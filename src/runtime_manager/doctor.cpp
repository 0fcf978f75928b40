#include "runtime_manager/doctor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "platform/atomic_file.h"
#include "platform/child_command.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "runtime_manager/doctor_reports.h"
#include "runtime_manager/download_verified.h"
#include "runtime_manager/lookup.h"
#include "runtime_manager/paths.h"
#include "runtime_manager/process_tree.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/runtime_state.h"
#include "runtime_manager/start_failure.h"
#include "runtime_manager/system_info.h"
#include "runtime_manager/update_check.h"

namespace zendrik::runtime_manager {
namespace json = boost::json;

namespace {

constexpr auto kDoctorPoll = std::chrono::milliseconds(100);
constexpr std::string_view kArchiveName = "runtime-diagnostics.zip";
constexpr std::string_view kComponentName = "kavorent-doctor";
constexpr std::uint64_t kBusyProbeMs = 900;

bool model_checks_passed(const json::value& report) {
  for (const std::string_view wanted : {"model_load", "text_generation", "text_stream"}) {
    bool passed = false;
    for (const json::value& check : report.at("checks").get_array()) {
      const json::object& fields = check.get_object();
      if (fields.at("name").get_string() == wanted && fields.at("status").get_string() == "pass") {
        passed = true;
        break;
      }
    }
    if (!passed) return false;
  }
  return true;
}

// Waits for the component, polling its slot in `state`. Answers how it
// ended, or the text that ended the wait; the component is reaped (and its
// group swept) on every way out.
[[nodiscard]] std::expected<platform::ExitStatus, std::string> await_component(
    DiagnosticsState& state, std::chrono::milliseconds limit, std::string_view too_long) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::optional<platform::Child> taken;
    bool timed_out = false;
    {
      auto slot = state.running.lock();
      if (!slot) return std::unexpected(std::string(kPoisonedText));
      std::optional<platform::Child>& child = **slot;
      // The exit routine stopped and took the component.
      if (!child) return std::unexpected(std::string(kCheckStoppedAtExit));
      const std::optional<platform::ExitStatus> status = child->try_wait(platform::Reap::no);
      timed_out = !status && std::chrono::steady_clock::now() >= deadline;
      if (status || timed_out) taken = std::exchange(child, std::nullopt);
      if (status && status->wait_error) {
        // The exit could not be collected: end the group and say why.
        stop_process_tree(*taken);
        return std::unexpected(*status->wait_error);
      }
    }
    if (timed_out) {
      stop_process_tree(*taken);
      return std::unexpected(std::string(too_long));
    }
    if (taken) {
      // Nothing the component started outlives the check; the leader is
      // reaped only now, so the group id stayed reserved for the sweep.
      taken->stop_group(SIGKILL);
      return taken->wait();
    }
    std::this_thread::sleep_for(kDoctorPoll);
  }
}

[[nodiscard]] std::expected<void, std::string> write_receipt(const std::filesystem::path& file,
                                                             std::string_view sha256,
                                                             std::string_view runtime_hash) {
  json::object receipt;
  receipt["sha256"] = sha256;
  receipt["targetRuntimeSha256"] = runtime_hash;
  const std::string text = to_json(receipt);
  platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd || !platform::write_fully(fd.get(), text)) {
    return std::unexpected(platform::os_error_text(errno));
  }
  return {};
}

std::optional<std::filesystem::path> cached_component(const std::filesystem::path& cache,
                                                      std::string_view runtime_hash) {
  auto text = read_bounded(cache / "receipt.json", 64 * 1024);
  if (!text) return std::nullopt;
  auto receipt = parse_json(*text);
  if (!receipt || !receipt->is_object()) return std::nullopt;
  const json::value* sha = receipt->get_object().if_contains("sha256");
  const json::value* target = receipt->get_object().if_contains("targetRuntimeSha256");
  if (sha == nullptr || !sha->is_string() || !is_sha256_hex(sha->get_string())) return std::nullopt;
  if (target == nullptr || !target->is_string() || target->get_string() != runtime_hash) {
    return std::nullopt;
  }
  const std::filesystem::path component = cache / std::string(sha->get_string()) / kComponentName;
  auto hash = sha256_file(component);
  if (!hash || !same_sha256(*hash, sha->get_string())) return std::nullopt;
  return component;
}

}  // namespace

std::vector<std::string> doctor_arguments(const std::filesystem::path& runtime,
                                          const std::filesystem::path& worker,
                                          const std::filesystem::path& report_folder,
                                          const std::optional<ModelProbe>& probe) {
  std::vector<std::string> args = {
      "--runtime", runtime.native(),       "--worker", worker.native(),
      "--timeout", probe ? "180s" : "10s", "--output", (report_folder / kArchiveName).native()};
  if (!probe) return args;
  args.insert(args.end(), {"--model", probe->model.native(), "--gpu-layers",
                           std::to_string(probe->gpu_layers), "--model-sha256"});
  if (probe->mmproj) args.insert(args.end(), {"--mmproj", probe->mmproj->native()});
  if (probe->context_size) {
    args.insert(args.end(), {"--performance", "--context-size",
                             std::to_string(*probe->context_size), "--batch-size", "512"});
  }
  return args;
}

[[nodiscard]] std::expected<json::value, std::string> run_doctor_with_model(
    DiagnosticsState& state, const std::filesystem::path& component,
    const std::filesystem::path& runtime, const std::filesystem::path& worker,
    const std::filesystem::path& report_folder, const std::optional<ModelProbe>& probe,
    const DoctorLimits& limits) {
  if (auto made = private_dir(report_folder); !made) return std::unexpected(made.error());
  if (auto marker = private_file(report_folder / kOwnedMarker); !marker) {
    return std::unexpected(marker.error());
  }
  auto out = private_file(report_folder / "stdout.json");
  if (!out) return std::unexpected(out.error());
  auto err = private_file(report_folder / "stderr.txt");
  if (!err) return std::unexpected(err.error());

  platform::Command command = platform::command(component);
  command.args(doctor_arguments(runtime, worker, report_folder, probe))
      .new_process_group()
      .set_stdin(platform::Stdio::null)
      .stdout_to_file(out->get())
      .stderr_to_file(err->get());
  {
    auto slot = state.running.lock();
    if (!slot) return std::unexpected(std::string(kPoisonedText));
    auto child = platform::spawn(command);
    if (!child) return std::unexpected(std::string(kDoctorStartFailed) + child.error());
    **slot = std::move(*child);
  }
  out->reset();
  err->reset();
  auto status = await_component(state, probe ? limits.model_check : limits.runtime_check,
                                probe ? kModelCheckTooLong : kRuntimeCheckTooLong);
  if (!status) return std::unexpected(status.error());

  auto text = read_bounded(report_folder / "stdout.json", kReportMaxBytes);
  if (!text) return std::unexpected(text.error());
  auto report = parse_json(*text);
  if (!report) return std::unexpected(std::string(kNoReport));
  const bool exited = status->code.has_value();
  const int code = exited ? (*status->code & 0xff) : 0;
  if (auto valid = validate_report(*report, exited, code); !valid) {
    return std::unexpected(valid.error());
  }
  if (probe && exited && code == 0 && !model_checks_passed(*report)) {
    return std::unexpected(std::string(kModelNotChecked));
  }
  const std::filesystem::path archive = report_folder / kArchiveName;
  struct stat info {};
  if (::stat(archive.c_str(), &info) != 0) return std::unexpected(platform::os_error_text(errno));
  if (static_cast<std::uint64_t>(info.st_size) > kArchiveMaxBytes) {
    return std::unexpected(std::string(kArchiveTooLarge));
  }
  auto bytes = read_bounded(archive, kArchiveMaxBytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() < 4 || !bytes->starts_with(std::string_view("PK\x03\x04", 4))) {
    return std::unexpected(std::string(kArchiveDamaged));
  }
  std::error_code ignored;
  std::filesystem::remove(report_folder / "stdout.json", ignored);
  std::filesystem::remove(report_folder / "stderr.txt", ignored);
  return std::move(*report);
}

[[nodiscard]] std::expected<std::filesystem::path, std::string> find_doctor_component(
    AppHandle& app, const RuntimeOptions& options) {
  if (options.local_build_dir) {
    const std::string_view folder = platform::trim(*options.local_build_dir);
    if (!folder.empty()) {
      const std::filesystem::path local = platform::expand_home(folder) / kComponentName;
      struct stat info {};
      if (::stat(local.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return local;
    }
  }
  std::string runtime_hash;
  if (auto runtime = find_runtime_binary()) {
    if (auto hash = sha256_file(*runtime)) runtime_hash = std::move(*hash);
  }
  const std::filesystem::path cache = platform::runtime_data_dir() / "diagnostics-component";
  if (auto cached = cached_component(cache, runtime_hash)) return *cached;

  auto release = runtime_manager_check_update(options);
  if (!release) return std::unexpected(release.error());
  const json::value* url =
      release->is_object() ? release->get_object().if_contains("doctorUrl") : nullptr;
  if (url == nullptr || !url->is_string()) return std::unexpected(std::string(kNoDoctorInRelease));
  const json::value* sha = release->get_object().if_contains("doctorSha256");
  if (sha == nullptr || !sha->is_string() || !is_sha256_hex(sha->get_string())) {
    return std::unexpected(std::string(kNoDoctorChecksum));
  }
  const std::string sha256(sha->get_string());
  const std::filesystem::path folder = cache / sha256;
  if (auto made = private_dir(folder); !made) return std::unexpected(made.error());
  const std::filesystem::path component = folder / kComponentName;
  auto present = sha256_file(component);
  if (!present || !same_sha256(*present, sha256)) {
    const std::filesystem::path download = folder / "doctor.download";
    auto fetched = download_verified(app.events(), std::string_view(url->get_string()), download,
                                     sha256, "doctor");
    if (!fetched) return std::unexpected(fetched.error());
    if (::unlink(component.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(platform::os_error_text(errno));
    }
    if (::rename(download.c_str(), component.c_str()) != 0) {
      return std::unexpected(platform::os_error_text(errno));
    }
  }
  if (auto written = write_receipt(cache / "receipt.json", sha256, runtime_hash); !written) {
    return std::unexpected(written.error());
  }
  return component;
}

[[nodiscard]] std::expected<json::value, std::string> diagnose_runtime_model(
    AppHandle& app, const RuntimeOptions& options, const std::optional<ModelProbe>& probe,
    const DoctorLimits& limits) {
  auto state = app.states().get<DiagnosticsState>();
  if (!state) return std::unexpected(std::string("Diagnostics state unavailable"));
  // Held until the component's run has ended, whatever the caller does.
  auto busy = DiagnosticsBusyGuard::take(*state);
  if (!busy) return std::unexpected(std::string(kDiagnosticsBusy));
  auto component = find_doctor_component(app, options);
  if (!component) return std::unexpected(component.error());
  const std::filesystem::path runtime =
      find_runtime_binary().value_or(managed_runtime_binary_path());
  const std::filesystem::path worker = paired_worker_path(runtime);
  auto id = new_report_id();
  if (!id) return std::unexpected(id.error());
  auto root = reports_root();
  if (!root) return std::unexpected(root.error());
  prune_reports(*root);
  const std::filesystem::path folder = *root / *id;
  std::expected<json::value, std::string> report;
  try {
    report = run_doctor_with_model(*state, *component, runtime, worker, folder, probe, limits);
  } catch (const std::exception& failure) {
    report = std::unexpected(std::string(failure.what()));
  }
  if (!report) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return std::unexpected(report.error());
  }
  if (auto kept = state->remember(*id, folder / kArchiveName); !kept) {
    return std::unexpected(kept.error());
  }
  json::object answer;
  answer["id"] = *id;
  answer["report"] = std::move(*report);
  return answer;
}

[[nodiscard]] std::expected<json::value, std::string> runtime_manager_diagnose(
    AppHandle& app, std::shared_ptr<DiagnosticsState>, RuntimeOptions payload,
    std::optional<std::string> model_id, std::optional<bool> cpu_only,
    std::optional<bool> performance, std::optional<std::uint32_t> context_size) {
  auto held = InstallBusyGuard::take();
  if (!held) return std::unexpected(std::string(kDiagnoseInstallBusy));
  std::optional<ModelProbe> probe;
  if (model_id) {
    if (auto system = fetch_runtime_system(payload.base_url, kBusyProbeMs)) {
      const json::object& fields = system->get_object();
      const json::value* engine = fields.if_contains("engine_state");
      const json::value* queue = fields.if_contains("queue_depth");
      const bool engaged =
          engine != nullptr && engine->is_string() &&
          (engine->get_string() == "generating" || engine->get_string() == "loading");
      const bool queued = queue != nullptr && ((queue->is_uint64() && queue->get_uint64() > 0) ||
                                               (queue->is_int64() && queue->get_int64() > 0));
      if (engaged || queued) return std::unexpected(std::string(kModelCheckWhileBusy));
    }
    const bool cpu = cpu_only.value_or(false) || payload.compute == "cpu";
    auto resolved = resolve_model(runtime_models_dir(payload.models_dir), *model_id, cpu);
    if (!resolved) return std::unexpected(resolved.error());
    probe = std::move(*resolved);
    if (performance.value_or(false)) {
      const std::uint32_t size = context_size.value_or(16384);
      if (size < 1024 || size > 32768) return std::unexpected(std::string(kContextOutOfRange));
      probe->context_size = size;
    }
  }
  if (cpu_only.value_or(false)) payload.compute = "cpu";
  return diagnose_runtime_model(app, payload, probe);
}

void stop_running_doctor(DiagnosticsState& state) {
  auto slot = state.running.lock();
  if (!slot) return;
  if (auto& child = **slot) {
    stop_process_tree(*child);
    child.reset();
  }
}

}  // namespace zendrik::runtime_manager
