// The loopback way back of a browser sign-in: a TCP listener on this machine
// bound for one sign-in, and the thread that takes the browser's one
// redirect request, answers it with the callback page and hands the request
// URL to the waiting flow.
//
// The thread ends with its flow: it polls the listener, then the connection,
// together with the wait's wake descriptor, so a flow that stops waiting
// (time-out, cancel, error) closes the port at once instead of leaving it
// bound until some connection happens to arrive.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "auth/auth_state.h"
#include "auth/callback_wait.h"
#include "platform/unique_fd.h"

namespace zendrik::auth {

inline constexpr std::string_view kDefaultLoopbackPath = "/auth/callback";
inline constexpr std::size_t kCallbackReadLimit = 4096;
inline constexpr std::string_view kCallbackPathMismatch = "OAuth callback path mismatch";
inline constexpr std::string_view kCallbackNotFoundMessage = "Страница не найдена.";
inline constexpr std::string_view kCallbackDoneMessage =
    "Можно вернуться в Zendrik Desktop. Это окно закроется само.";

// A bound, listening TCP socket (blocking, close-on-exec, SO_REUSEADDR so a
// retry on a fixed port is not refused by the last connection's TIME_WAIT).
class LoopbackListener {
 public:
  LoopbackListener() = default;
  explicit LoopbackListener(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  platform::UniqueFd fd_;
};

struct LoopbackRedirect {
  // "http://{host}:{bound port}{path}": localhost written as 127.0.0.1, the
  // configured query and fragment dropped, an empty path written "/".
  std::string redirect_uri;
  std::string path;
  LoopbackListener listener;
};

// Binds a listener for a loopback redirect URI: its host (127.0.0.1 when
// none), its explicit port (0, the system's choice, when none or 80). Fails
// with the URL parser's, the resolver's or the system's message.
[[nodiscard]] std::expected<LoopbackRedirect, std::string> effective_loopback_redirect_uri(
    std::string_view uri);

// The answer of the thread to the bytes of one read (loopback_http's
// one_read.h): status, page and the completion the flow receives. The thread
// writes it with loopback_http::respond as a text/html page. Exposed for
// tests.
struct CallbackAnswer {
  std::uint16_t status = 0;  // 200 or 404
  std::string reason;        // "OK" or "Not Found"
  std::string page;
  CallbackCompletion completion;
  bool answered = true;  // false: the connection is closed without an answer
};
CallbackAnswer answer_callback_request(std::string_view request_bytes,
                                       std::string_view expected_path);

// One loopback callback: its thread, the waiting end of its completion and
// the wait shared with the thread and with Cancel. Destroying it stops the
// wait and joins the thread, which by then has closed the listener.
class LoopbackCallback {
 public:
  LoopbackCallback(CallbackReceiver receiver, std::shared_ptr<CallbackWait> wait);
  ~LoopbackCallback();
  LoopbackCallback(const LoopbackCallback&) = delete;
  LoopbackCallback& operator=(const LoopbackCallback&) = delete;

  CallbackReceiver& receiver() { return receiver_; }
  const std::shared_ptr<CallbackWait>& wait() const { return wait_; }
  // Stops waiting (unless the request already arrived) and joins the thread.
  void finish();

 private:
  friend std::unique_ptr<LoopbackCallback> start_loopback_callback(LoopbackListener, std::string);
  CallbackReceiver receiver_;
  std::shared_ptr<CallbackWait> wait_;
  std::thread thread_;
};

// Takes the listener and the expected request path and starts the thread.
// When no thread (or no wake descriptor) can be made, the completion is a
// failure with the system's text.
std::unique_ptr<LoopbackCallback> start_loopback_callback(LoopbackListener listener,
                                                          std::string expected_path);

}  // namespace zendrik::auth
