// Reading pages through a real browser, and listing the browsers this
// machine offers. The program drives no browser itself: every request
// starts one short-lived worker, the agent engine's Node running the engine
// script with "--browser-worker", in a process group of its own. The worker
// gets one JSON request line on its input and answers with one JSON value on
// its output, {"ok": true, "result": …} or {"ok": false, "error": "…"}; the
// answer counts only when the worker exits with status 0. At most two
// workers run at once in the whole process (the permits of
// WebResearchState); a third caller waits for one of them to end.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_context.h"
#include "web_research/state.h"

namespace zendrik::web_research::external_browser {

namespace text {
inline constexpr std::string_view kNoRuntime = "browser runtime unavailable";
inline constexpr std::string_view kPermitsUnavailable = "browser worker unavailable";
inline constexpr std::string_view kBusy = "Браузеры заняты; повторите чтение позже.";
inline constexpr std::string_view kCannotStart = "Не удалось запустить браузерный модуль.";
inline constexpr std::string_view kRequestRefused = "Браузерный модуль не принял запрос.";
inline constexpr std::string_view kNoInput = "browser input unavailable";
inline constexpr std::string_view kNoOutput = "browser output unavailable";
inline constexpr std::string_view kReaderStopped = "browser reader stopped";
inline constexpr std::string_view kReadFailed = "browser read failed";
inline constexpr std::string_view kInterrupted =
    "Браузерное чтение прервано или превысило время ожидания.";
inline constexpr std::string_view kTooLarge = "Слишком большой снимок страницы.";
inline constexpr std::string_view kBadJson = "Браузер вернул неверный JSON.";
inline constexpr std::string_view kUnavailable = "Браузер недоступен.";
}  // namespace text

// Workers that may run at once in one process.
inline constexpr std::size_t kMaxWorkers = 2;
// The largest answer taken; one byte more is read only to see the overflow.
inline constexpr std::size_t kMaxAnswerBytes = 6 * 1024 * 1024;

struct WorkerLimits {
  // How long a caller waits for one of the running workers to end.
  std::chrono::milliseconds permit_wait{25'000};
  // Running time from which the worker's group is killed: the worker is
  // polled every 25 ms and killed once its whole seconds pass 41. Reading
  // its output ends by this deadline too.
  std::chrono::milliseconds run_limit{42'000};
};

// One counted place among the running workers of a state; the place is
// given back (and one waiting caller woken) when the permit goes away.
class Permit {
 public:
  // Waits up to `wait` for a free place: kBusy when none frees in time.
  [[nodiscard]] static std::expected<Permit, std::string> acquire(WebResearchState& state,
                                                                  std::chrono::milliseconds wait);

  Permit(Permit&& other) noexcept;
  Permit& operator=(Permit&&) = delete;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();

 private:
  explicit Permit(WebResearchState& state) : state_(&state) {}
  WebResearchState* state_;
};

// The program that runs a worker: `node` with `script` as its first
// argument, then "--browser-worker".
struct Runtime {
  std::filesystem::path node;
  std::filesystem::path script;

  // One exchange with a fresh worker under a permit; blocks the calling
  // thread for all of it (up to the permit wait plus the run limit). The
  // answer's "result" (null when absent), or one of the texts above.
  [[nodiscard]] std::expected<boost::json::value, std::string> request(
      WebResearchState& state, const boost::json::object& request,
      const WorkerLimits& limits = {}) const;
};

// The installation's engine files (agent_kernel::assets), with its texts.
[[nodiscard]] std::expected<Runtime, std::string> installed_runtime();

// Where the workers come from and how long they may take; tests give their
// own program and shorter limits.
struct WorkerSetup {
  std::function<std::expected<Runtime, std::string>()> runtime = installed_runtime;
  WorkerLimits limits;
};

// Reads one page. The URL is checked to be a public target first (that
// check's text on refusal, and no worker started), then sent as given;
// `browser` is the caller's browser name, already checked, "auto" when none.
[[nodiscard]] std::expected<boost::json::value, std::string> read(
    WebResearchState& state, AppHandle* app, std::string_view url,
    std::optional<std::string_view> browser, const WorkerSetup& setup = {});

// Which browsers the worker can use.
[[nodiscard]] std::expected<boost::json::value, std::string> list(WebResearchState& state,
                                                                  const WorkerSetup& setup = {});

// The interface's question for the browser list: only the main window's
// own interface may ask (the kernel gate's text otherwise), then list.
[[nodiscard]] std::expected<boost::json::value, std::string> web_browsers(
    WebResearchState& state, const Caller& caller, const WorkerSetup& setup = {});

}  // namespace zendrik::web_research::external_browser
