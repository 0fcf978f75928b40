// The runtime doctor: runs the release's diagnostics component against the
// runtime, or one model of it, and keeps its report (doctor_reports.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/app_context.h"
#include "runtime_manager/diagnostics_state.h"
#include "runtime_manager/model_registry.h"
#include "runtime_manager/options.h"

namespace zendrik::runtime_manager {

inline constexpr std::string_view kDiagnoseInstallBusy =
    "Дождитесь завершения установки или запуска runtime";
inline constexpr std::string_view kModelCheckWhileBusy =
    "Дождитесь завершения текущего ответа перед проверкой модели";
inline constexpr std::string_view kContextOutOfRange =
    "Контекст проверки должен быть от 1024 до 32768 токенов";
inline constexpr std::string_view kNoDoctorInRelease =
    "В этом релизе ещё нет диагностического компонента. Обновите runtime после выхода нового "
    "релиза.";
inline constexpr std::string_view kNoDoctorChecksum =
    "В manifest отсутствует контрольная сумма диагностического компонента";
inline constexpr std::string_view kDoctorStartFailed = "Не удалось запустить проверку runtime: ";
inline constexpr std::string_view kRuntimeCheckTooLong =
    "Проверка runtime превысила 90 секунд. Повторите проверку.";
inline constexpr std::string_view kModelCheckTooLong =
    "Проверка модели превысила 15 минут. Повторите проверку.";
inline constexpr std::string_view kNoReport =
    "Диагностический компонент не создал отчёт. Обновите runtime.";
inline constexpr std::string_view kModelNotChecked =
    "Диагностический компонент не проверил модель. Обновите runtime.";
inline constexpr std::string_view kArchiveTooLarge =
    "Архив диагностики превышает допустимый размер";
inline constexpr std::string_view kArchiveDamaged = "Архив диагностики повреждён";
inline constexpr std::string_view kCheckStoppedAtExit =
    "Проверка runtime остановлена: приложение закрывается";

// How long a check may run before its component's group is stopped.
struct DoctorLimits {
  std::chrono::milliseconds runtime_check{std::chrono::seconds(90)};
  std::chrono::milliseconds model_check{std::chrono::minutes(15)};
};

// The component's command line after the program (see the stand-in's README
// for the form).
std::vector<std::string> doctor_arguments(const std::filesystem::path& runtime,
                                          const std::filesystem::path& worker,
                                          const std::filesystem::path& report_folder,
                                          const std::optional<ModelProbe>& probe);

// Runs the component once in `report_folder` (made owner-only, with the
// ownership marker) and answers its validated report. While it runs, its
// process sits in `state`'s running slot, where the exit routine can stop it.
[[nodiscard]] std::expected<boost::json::value, std::string> run_doctor_with_model(
    DiagnosticsState& state, const std::filesystem::path& component,
    const std::filesystem::path& runtime, const std::filesystem::path& worker,
    const std::filesystem::path& report_folder, const std::optional<ModelProbe>& probe,
    const DoctorLimits& limits = {});

// The component to run: a local build's, the cached one of the receipt, or
// a fresh download of the release's.
[[nodiscard]] std::expected<std::filesystem::path, std::string> find_doctor_component(
    AppHandle& app, const RuntimeOptions& options);

// One check under DiagnosticsState::busy: {"id", "report"}.
[[nodiscard]] std::expected<boost::json::value, std::string> diagnose_runtime_model(
    AppHandle& app, const RuntimeOptions& options, const std::optional<ModelProbe>& probe,
    const DoctorLimits& limits = {});

// runtime_manager_diagnose (async): the check under RUNTIME_INSTALL_BUSY.
[[nodiscard]] std::expected<boost::json::value, std::string> runtime_manager_diagnose(
    AppHandle& app, std::shared_ptr<DiagnosticsState> state, RuntimeOptions payload,
    std::optional<std::string> model_id, std::optional<bool> cpu_only,
    std::optional<bool> performance, std::optional<std::uint32_t> context_size);

// The exit routine's part: stops a running component's whole group.
void stop_running_doctor(DiagnosticsState& state);

}  // namespace zendrik::runtime_manager
