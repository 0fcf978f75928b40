// telemetry_send and the web view's error log against the plain work they
// wrap, measured in the same run.
//  (1) 500 sequential telemetry_send calls through the dispatcher (given
//  the parsed arguments, as the shell gives them; the call run on the
//  blocking pool, its answer written) with a 100-event batch of about 40 KB,
//  against a loopback server answering 204; alternated with the same POST of
//  the same bytes made directly with a fresh http::Client per request.
//  Targets: p50 ≤ 1.2 ×, p99 ≤ 1.5 ×. Printed without a goal: the same call
//  dispatched from the IPC text, its parse included.
//  (2) 5,000 reports of 8,000-character messages to the error log (what
//  webview_error_log runs: the log folder, the line, the size check, the
//  append; the log starts over past 1 MiB on the way), in a temporary HOME,
//  alternated with open(O_APPEND), write and close of the same lines.
//  Target: total ≤ 2 ×. Printed without a goal: the same reports through
//  the dispatcher.
//   telemetry_send [--calls N] [--reports N]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "auth/auth_state.h"
#include "desktop/webview_error_log.h"
#include "http/client.h"
#include "lib/catalogue.h"
#include "lib/command_table.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "platform/folders.h"
#include "support/figures.h"
#include "support/loopback_server.h"
#include "telemetry/send.h"

namespace fs = std::filesystem;
using namespace zendrik;
using Clock = std::chrono::steady_clock;

namespace {

// Waits for the one answer of a call; the answer is written as the shell
// writes it before it goes to the page.
class AnswerSink : public ReplySink {
 public:
  void deliver(Answer answer) override {
    std::string text = to_json(answer.value);
    std::lock_guard lock(mutex_);
    ok_ = answer.ok;
    text_ = std::move(text);
    done_ = true;
    changed_.notify_one();
  }
  // The answer as "ok <json>" or "error <json>".
  std::string wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    return (ok_ ? "ok " : "error ") + text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false, ok_ = false;
  std::string text_;
};

// A batch as the interface sends it: install id, context and 100 events.
boost::json::value telemetry_batch() {
  boost::json::array events;
  for (int i = 0; i < 100; ++i) {
    events.push_back(boost::json::object{
        {"name", i % 10 == 0 ? "app_open" : "usage"},
        {"at", fmt::format("2026-12-18T00:{:02}:{:02}.000Z", i / 60, i % 60)},
        {"props",
         boost::json::object{
             {"views", boost::json::object{{"chat", i}, {"workbench", 2 * i}, {"settings", 1}}},
             {"messages", 3 * i},
             {"providers", boost::json::object{{"zendrik", i}, {"ollama", 1}, {"cloud", 2}}},
             {"errors", boost::json::object{{"ui_exception", 0}, {"answer_cloud", 1}}},
             {"screen", "Настройки → Возможности"},
             {"note", std::string(160, 'x')},
         }}});
  }
  return boost::json::object{{"install_id", "3f2b8c1e-5d4a-4b6f-9e7d-0a1b2c3d4e5f"},
                             {"context", boost::json::object{{"app_version", "0.0.16"},
                                                             {"channel", "stable"},
                                                             {"os", "linux"},
                                                             {"os_version", "6.8"},
                                                             {"arch", "x86_64"},
                                                             {"chip", "AMD Ryzen 7"},
                                                             {"ram_gb", 32},
                                                             {"locale", "ru-RU"},
                                                             {"timezone", "Europe/Moscow"}}},
                             {"events", std::move(events)}};
}

// An error report of exactly `chars` characters: a message and stack lines,
// Cyrillic and Latin, with line feeds.
std::string error_message(std::size_t chars) {
  const std::u32string piece =
      U"[window] Ошибка: не удалось прочитать ответ\n    at render (app://localhost/assets/"
      U"index-3f2b.js:12:345)\n";
  std::u32string text;
  while (text.size() < chars) text += piece;
  text.resize(chars);
  std::string utf8;
  for (const char32_t c : text) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

bool append_plain(const fs::path& file, const std::string& line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
}

double sum(const std::vector<double>& samples) {
  double total = 0;
  for (const double s : samples) total += s;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 500, reports = 5000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--reports") == 0) reports = std::max(1, std::atoi(argv[i + 1]));
  }
  char pattern[] = "/tmp/telemetry-send-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);
  bool all_met = true;

  auto catalogue = parse_catalogue(builtin_catalogue_text());
  CommandTable table(std::move(*catalogue));
  telemetry::register_commands(table);
  desktop::register_webview_error_log_commands(table);
  if (!table.errors().empty()) return 1;
  table.freeze();
  StateRegistry states;
  states.manage(std::make_shared<auth::AuthState>());
  HeadlessApp app(states);
  const Caller caller{"main", "main", "app://localhost/index.html"};

  // (1) telemetry_send.
  {
    test::LoopbackServer server(test::reply(204));
    const std::string endpoint = server.url("/api/desktop/telemetry");
    ::setenv("ZENDRIK_TELEMETRY_URL", endpoint.c_str(), 1);
    const std::string payload = to_json(telemetry_batch());
    const std::string args = "{\"payload\":" + payload + "}";

    // The shell hands the dispatcher the arguments it parsed with the rest
    // of the request; that parse is timed apart, as the text path below.
    const boost::json::value parsed_args = *parse_json(args);
    const auto through_dispatcher = [&](Clock::time_point& start) {
      boost::json::value call_args = parsed_args;
      auto sink = std::make_shared<AnswerSink>();
      start = Clock::now();
      table.dispatch(app, "telemetry_send", std::move(call_args), caller, Reply(sink));
      return sink->wait() == "ok null";
    };
    const auto through_text = [&] {
      auto sink = std::make_shared<AnswerSink>();
      table.dispatch_text(app, "telemetry_send", args, caller, Reply(sink));
      return sink->wait() == "ok null";
    };
    const auto direct_post = [&] {
      http::Options options;
      options.total_timeout = telemetry::kSendLimit;
      auto client = http::Client::build(std::move(options));
      if (!client) return false;
      http::Request request;
      request.method = "POST";
      request.url = endpoint;
      request.headers = {{"Content-Type", "application/json"}};
      request.body = payload;
      auto response = client->send(request);
      if (!response || response->status() != 204) return false;
      return response->read_up_to(telemetry::kMaxAnswerBytes + 1).has_value();
    };
    Clock::time_point start;
    for (int i = 0; i < 20; ++i) {  // warm-up, not counted
      if (!through_dispatcher(start) || !direct_post() || !through_text()) return 1;
    }
    std::vector<double> ours, reference, with_text;
    for (int i = 0; i < calls; ++i) {
      if (!through_dispatcher(start)) return 1;
      ours.push_back(bench::ms_since(start));
      start = Clock::now();
      if (!direct_post()) return 1;
      reference.push_back(bench::ms_since(start));
      start = Clock::now();
      if (!through_text()) return 1;
      with_text.push_back(bench::ms_since(start));
    }
    const auto lo = bench::latency(ours), lr = bench::latency(reference);
    std::printf("%d sequential calls, a batch of %zu bytes, a loopback server answering 204\n",
                calls, payload.size());
    bench::print_latency("telemetry_send through the dispatcher", lo);
    bench::print_latency("reference: the same POST, fresh http::Client", lr);
    const auto lt = bench::latency(with_text);
    bench::print_latency("telemetry_send from the IPC text (its parse included)", lt);
    const double p50_ratio = bench::ratio(lo.p50, lr.p50);
    const double p99_ratio = bench::ratio(lo.p99, lr.p99);
    all_met &= bench::print_target("telemetry_send p50 / direct POST p50",
                                   fmt::format("{:.2f} x", p50_ratio), "<= 1.2 x", p50_ratio <= 1.2,
                                   {lo, lr});
    all_met &= bench::print_target("telemetry_send p99 / direct POST p99",
                                   fmt::format("{:.2f} x", p99_ratio), "<= 1.5 x", p99_ratio <= 1.5,
                                   {lo, lr});
    bench::print_figure("telemetry_send from the IPC text, p50 / direct POST p50",
                        fmt::format("{:.2f} x", bench::ratio(lt.p50, lr.p50)), {lt, lr});
  }

  // (2) The error log.
  {
    const std::string message = error_message(desktop::kWebviewErrorMaxChars);
    const std::string line = desktop::webview_error_line(1766016000, message);
    const fs::path plain_file = root / "plain.log";
    std::vector<double> ours, reference;
    for (int i = 0; i < reports; ++i) {
      auto start = Clock::now();
      if (!desktop::append_webview_error(platform::log_dir(), message)) return 1;
      ours.push_back(bench::ms_since(start));
      start = Clock::now();
      if (!append_plain(plain_file, line)) return 1;
      reference.push_back(bench::ms_since(start));
    }
    const std::string args = "{\"message\":" + to_json_string(message) + "}";
    std::vector<double> dispatched;
    for (int i = 0; i < reports; ++i) {
      const auto start = Clock::now();
      auto sink = std::make_shared<AnswerSink>();
      table.dispatch_text(app, "webview_error_log", args, caller, Reply(sink));
      if (sink->wait() != "ok null") return 1;
      dispatched.push_back(bench::ms_since(start));
    }
    const auto lo = bench::latency(ours), lr = bench::latency(reference);
    const double total = sum(ours), total_reference = sum(reference);
    std::printf(
        "\n%d reports of %zu characters (lines of %zu bytes; the log starts over past "
        "1 MiB)\n",
        reports, desktop::kWebviewErrorMaxChars, line.size());
    bench::print_latency("append_webview_error (log folder, line, size check, append)", lo);
    bench::print_latency("reference open(O_APPEND), write, close", lr);
    std::printf("totals: %.1f ms against %.1f ms\n", total, total_reference);
    const double total_ratio = bench::ratio(total, total_reference);
    all_met &= bench::print_target("webview_error_log total / open-write-close total",
                                   fmt::format("{:.2f} x", total_ratio), "<= 2 x", total_ratio <= 2,
                                   {lo, lr});
    const auto ld = bench::latency(dispatched);
    bench::print_figure("webview_error_log through the dispatcher, total",
                        fmt::format("{:.1f} ms ({:.2f} x the reference)", sum(dispatched),
                                    bench::ratio(sum(dispatched), total_reference)),
                        {ld, lr});
  }

  fs::remove_all(root);
  return all_met ? 0 : 1;
}
