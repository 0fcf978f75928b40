// Helpers for the tests of the stream engine: an engine with test options,
// a body whose every byte tells its position, reading a response to its end,
// and waits on conditions.
#pragma once

#include "http/stream_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zendrik::http {

// A wait without a deadline.
inline constexpr auto kNoDeadline = Clock::time_point::max();

inline std::unique_ptr<StreamEngine> make_engine(StreamEngine::Options options = {}) {
  auto engine = StreamEngine::create(options);
  EXPECT_TRUE(engine.has_value()) << engine.error().text;
  return engine ? std::move(*engine) : nullptr;
}

inline std::shared_ptr<StreamedResponse> start(StreamEngine& engine, std::string url,
                                               Headers headers = {}, std::string body = "{}") {
  auto response = std::make_shared<StreamedResponse>();
  EXPECT_TRUE(engine.start(response, {std::move(url), std::move(headers), std::move(body)}));
  return response;
}

// Byte i of the body is the i-th of a cycle of 251 values (a prime, so the
// cycle never lines up with piece sizes): a dropped, doubled or reordered
// byte shows.
inline std::string patterned(std::size_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((offset + i) % 251);
  return bytes;
}

struct ReadOutcome {
  std::string body;
  std::vector<std::size_t> pieces;  // the size of each read
  std::optional<StreamStop> stop;   // how the reading ended, when not at the end
};

// Reads with `max` per read until the end or a stop; no deadline.
inline ReadOutcome read_to_end(StreamedResponse& response, std::size_t max = SIZE_MAX) {
  ReadOutcome outcome;
  for (;;) {
    auto piece = response.read(max, Clock::time_point::max());
    if (!piece) {
      outcome.stop = piece.error();
      return outcome;
    }
    if (piece->empty()) return outcome;
    outcome.pieces.push_back(piece->size());
    outcome.body += *piece;
  }
}

// A one-time signal from a test to a server handler (or back).
class Gate {
 public:
  void open() {
    std::call_once(once_, [&] { promise_.set_value(); });
  }
  void wait() const { future_.wait(); }

 private:
  std::once_flag once_;
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

// Opens the gates when it goes, so that a test that fails early does not
// leave a handler waiting (declare it after the server).
class OpenOnExit {
 public:
  OpenOnExit(std::initializer_list<Gate*> gates) : gates_(gates) {}
  ~OpenOnExit() {
    for (Gate* gate : gates_) gate->open();
  }
  OpenOnExit(const OpenOnExit&) = delete;
  OpenOnExit& operator=(const OpenOnExit&) = delete;

 private:
  std::vector<Gate*> gates_;
};

// Waits until `ready()` holds, looking again every millisecond; the test's
// own time limit ends a wait that never comes true.
template <class Ready>
void wait_until(Ready ready) {
  while (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace zendrik::http
