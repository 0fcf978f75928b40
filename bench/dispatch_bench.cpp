// Cost of the dispatcher against hand-written code measured in the same run:
//  - sync path: parse the IPC text, dispatch a 3-argument command and
//    serialise the answer, against parse + a direct call + serialise;
//  - async round trip: dispatch to the blocking pool and back through the
//    reply, against a bare two-thread condition-variable handoff (p50, p99).
// Targets: sync path <= 1.5x; async round trip p50 <= 3x.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "lib/command_table.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "support/figures.h"

namespace {

using Clock = std::chrono::steady_clock;
using zendrik::Answer;

// Both the dispatcher and the direct path call this function. It does next to nothing, so the
// measured time is the work around it.
std::expected<bool, std::string> resize(std::string id, std::uint16_t cols, std::uint16_t rows) {
  return !id.empty() && cols > 0 && rows > 0;
}

// Gives the async command a record type to answer with. The handler returns an empty list, so no
// entry is ever serialised.
struct SkillEntry {
  static constexpr std::string_view kRecordName = "SkillEntry";
  std::string name;
  static constexpr auto record_fields() {
    return std::tuple{zendrik::field("name", &SkillEntry::name)};
  }
};

class StoreSink : public zendrik::ReplySink {
 public:
  // Serialising here makes the dispatched side pay for the same last step as the direct one. Each
  // answer overwrites the one before.
  void deliver(Answer answer) override { text = boost::json::serialize(answer.value); }
  std::string text;
};

// Serves one round trip: done is never set back, so a reused sink would let wait return at once.
class WaitSink : public zendrik::ReplySink {
 public:
  void deliver(Answer) override {
    std::lock_guard lock(mutex);
    // The flag is set under the mutex, so an answer that arrives before wait is called is not
    // lost: the predicate finds it and does not sleep.
    done = true;
    cv.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

// Gives the mean time of a call, with the loop's own small cost included for both sides alike.
template <class F>
double ns_per_op(int iterations, F&& body) {
  const auto t0 = Clock::now();
  for (int i = 0; i < iterations; ++i) body();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / iterations;
}

// p50 and p99 (the samples at n/2 and n*99/100 once sorted), max and count.
zendrik::bench::Latency percentiles(std::vector<double> v) {
  // Needs at least one sample. With 5,000 samples p50 is the one at index 2,500 and p99 the one at
  // 5,000 x 99 / 100 = 4,950.
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100], v.back(), v.size()};
}

}  // namespace

int main() {
  auto catalogue = zendrik::parse_catalogue(zendrik::builtin_catalogue_text());
  zendrik::CommandTable table(std::move(*catalogue));
  table.sync("terminal_resize", &resize);
  table.async(
      "skills_list",
      [](std::optional<std::string>) -> std::expected<std::vector<SkillEntry>, std::string> {
        return std::vector<SkillEntry>{};
      });
  // Both commands are registered before this point, and all dispatching comes after it.
  table.freeze();
  zendrik::StateRegistry states;
  zendrik::HeadlessApp app(states);
  const zendrik::Caller caller{"main", "main", "app://localhost/"};
  const std::string args = R"({"id":"terminal-1","cols":120,"rows":40})";

  // --- sync path
  constexpr int kSync = 200000;
  auto sink = std::make_shared<StoreSink>();
  std::string direct_text;
  double dispatched = 0, direct = 0;
  // Alternating blocks of both sides spread a slow change in machine speed over the two sums.
  for (int round = 0; round < 3; ++round) {
    dispatched += ns_per_op(kSync, [&] {
      table.dispatch_text(app, "terminal_resize", args, caller, zendrik::Reply(sink));
    });
    direct += ns_per_op(kSync, [&] {
      // The text is parsed anew on each call, since dispatch_text also starts from raw text.
      auto v = zendrik::parse_json(args);
      const auto& o = v->get_object();
      auto r = resize(std::string(o.at("id").get_string()),
                      static_cast<std::uint16_t>(o.at("cols").to_number<std::uint64_t>()),
                      static_cast<std::uint16_t>(o.at("rows").to_number<std::uint64_t>()));
      // Written to a string outside the lambda, so the result is kept as the sink keeps its own.
      direct_text = boost::json::serialize(boost::json::value(*r));
    });
  }
  // Each sum holds three means, so dividing by 3 gives ns per call; the ratio needs no division.
  std::printf("sync path: dispatcher %.0f ns, direct %.0f ns, ratio: %.2f\n", dispatched / 3,
              direct / 3, dispatched / direct);
  // Means over 3 x 200,000 calls each: no percentiles.
  zendrik::bench::print_target("sync path, mean time ratio",
                               fmt::format("{:.2f} x", dispatched / direct), "<= 1.5 x",
                               dispatched / direct <= 1.5);

  // --- async round trip
  constexpr int kAsync = 5000;
  std::vector<double> pool_ns, handoff_ns;
  // One request at a time: the next starts only after the answer, so this measures latency and not
  // throughput.
  for (int i = 0; i < kAsync; ++i) {
    auto wait = std::make_shared<WaitSink>();
    const auto t0 = Clock::now();
    // The empty object will do because the handler's one argument is optional.
    table.dispatch(app, "skills_list", boost::json::object(), caller, zendrik::Reply(wait));
    wait->wait();
    pool_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
  }
  {
    // The handoff runs on two counters guarded by one mutex: main raises request, and the worker
    // copies it to answered.
    std::mutex mutex;
    std::condition_variable to_worker, to_main;
    int request = 0, answered = 0;
    bool stop = false;
    std::thread worker([&] {
      std::unique_lock lock(mutex);
      for (int seen = 0;;) {
        // seen starts at 0 and main counts from 1, so each request is new exactly once. The wait
        // gives up the mutex, which the worker otherwise holds.
        to_worker.wait(lock, [&] { return stop || request > seen; });
        if (stop) return;
        seen = request;
        answered = seen;
        to_main.notify_one();
      }
    });
    for (int i = 1; i <= kAsync; ++i) {
      const auto t0 = Clock::now();
      std::unique_lock lock(mutex);
      request = i;
      to_worker.notify_one();
      // Waiting releases the mutex, and only then can the worker run. Comparing with i ignores
      // spurious wake-ups.
      to_main.wait(lock, [&] { return answered == i; });
      handoff_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    }
    {
      std::lock_guard lock(mutex);
      // Set under the mutex, or the worker could check the predicate, miss the change and sleep
      // through the notification.
      stop = true;
    }
    to_worker.notify_one();
    // The thread has to end before the mutex and condition variables it uses go out of scope.
    worker.join();
  }
  const auto pool = percentiles(pool_ns);
  const auto bare = percentiles(handoff_ns);
  std::printf(
      "async round trip: dispatcher p50 %.0f ns p99 %.0f ns; bare handoff p50 %.0f ns p99 %.0f ns; "
      "p50 ratio: %.2f\n",
      pool.p50, pool.p99, bare.p50, bare.p99, pool.p50 / bare.p50);
  // A pool p50 of 12,000 ns against a bare 5,000 ns gives 2.40 x, which meets the goal.
  zendrik::bench::print_target("async round trip, p50 ratio",
                               fmt::format("{:.2f} x", pool.p50 / bare.p50), "<= 3 x",
                               pool.p50 / bare.p50 <= 3.0, {pool, bare, "ns"});
  // Missed targets are only printed; they do not change the exit status.
  return 0;
}
