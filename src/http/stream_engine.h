// Streamed requests, any number at once, on one thread of the engine's own:
// one libcurl multi handle drives every transfer, so no caller ever waits
// inside the HTTP library and a cancel never has to interrupt a blocked
// call. Starts, cancels and resumes reach the thread through a queue and
// curl_multi_wakeup, so they take effect at once, even while no server sends
// anything. Each response streams into a StreamedResponse
// (streamed_response.h), with back-pressure.
//
//   auto engine = http::StreamEngine::create({.buffer_limit = 4 << 20});
//   auto response = std::make_shared<http::StreamedResponse>();
//   engine->start(response, {.url = "https://example.com/v1/x", .headers = {...}, .body = "{}"});
//   auto head = response->wait_head(deadline);
//   while (auto piece = response->read(SIZE_MAX, deadline))
//     if (piece->empty()) break; else use(*piece);
//
// Every request is a POST of the caller's body with exactly the caller's
// headers (libcurl's own Accept and Expect, and its form Content-Type, are
// not sent). No proxy, no redirects, no retries, nothing decompressed; a
// connect time-out and no overall time-out. TLS trusts the system's roots
// plus ZENDRIK_EXTRA_CA_FILE (trust.h).
#pragma once

#include "http/client.h"
#include "http/error.h"
#include "http/headers.h"
#include "http/streamed_response.h"

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace zendrik::http {

struct StreamRequest {
  std::string url;  // http or https
  Headers headers;  // sent as given, in order
  std::string body;
};

struct StreamEngineOptions {
  // Unread bytes a response holds before its transfer pauses.
  std::size_t buffer_limit = 4 * 1024 * 1024;
  Milliseconds connect_timeout{20'000};
  // The longest the thread sleeps when nothing happens. Queued work wakes it
  // at once regardless; this only bounds how long a lost wake-up could last.
  Milliseconds idle_wait{1'000};
};

class StreamEngine {
 public:
  using Options = StreamEngineOptions;

  // Loads the trusted roots and starts the thread. Fails when the roots
  // cannot be loaded (ZENDRIK_EXTRA_CA_FILE unreadable or without a
  // certificate) or libcurl cannot start.
  [[nodiscard]] static std::expected<std::unique_ptr<StreamEngine>, Error> create(
      Options options = {});
  // Ends every transfer (their responses fail) and joins the thread.
  ~StreamEngine();
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  // Sends the request; the response then fills in. False, and nothing is
  // sent, when the response was cancelled (or started) before. A failure to
  // start the transfer arrives as the response's failure.
  bool start(const std::shared_ptr<StreamedResponse>& response, StreamRequest request);

  std::size_t buffer_limit() const;

 private:
  struct Core;  // the thread's state and its libcurl handles
  explicit StreamEngine(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace zendrik::http
