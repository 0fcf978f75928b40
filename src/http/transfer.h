// One hop of a request: one libcurl easy handle driven by a multi handle of
// its own on the caller's thread (one the client's connection cache lends,
// when it has one). Internal to the client.
#pragma once

#include "http/client.h"
#include "http/connection_share.h"
#include "http/trust.h"

#include <boost/url/url.hpp>

#include <array>
#include <memory>

typedef void CURL;
typedef void CURLM;
struct curl_slist;

namespace zendrik::http {

class Transfer {
 public:
  struct Setup {
    const Options& options;
    const TrustedRoots& roots;
    const Request& request;       // method, headers and body of this hop
    const boost::urls::url& url;  // canonical, no fragment
    std::optional<std::vector<IpAddress>> pinned;
    Clock::time_point deadline;                    // of the whole exchange
    Clock::time_point head_deadline;               // of the head
    std::shared_ptr<ConnectionShare> connections;  // the client's cache, or null
  };

  // Checks the request and starts the hop; nothing is sent until wait_head().
  [[nodiscard]] static std::expected<std::unique_ptr<Transfer>, Error> start(const Setup& setup);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Runs the exchange until the final response's head has arrived.
  [[nodiscard]] std::expected<void, Error> wait_head();
  [[nodiscard]] std::expected<std::string_view, Error> read(std::size_t max);

  int status() const { return status_; }
  const Headers& headers() const { return headers_; }
  const std::string& url() const { return url_; }

 private:
  Transfer() = default;
  enum class Wait { Head, Body };
  [[nodiscard]] std::expected<void, Error> pump(Wait wait);
  std::optional<Error> time_out(Wait wait, Clock::time_point now, Clock::time_point& next) const;
  [[nodiscard]] std::expected<void, Error> wait_for_sockets(Milliseconds poll);
  void collect_done();
  Error curl_error() const;

  friend struct TransferCallbacks;  // libcurl's callbacks, with curl's own types

  // Declared first so it is released last: the easy handle must be cleaned
  // up before the share it uses.
  std::shared_ptr<ConnectionShare> connections_;
  CURLM* multi_ = nullptr;  // lent by connections_ when that is set
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  curl_slist* resolve_list_ = nullptr;
  std::array<char, 256> error_buffer_{};

  std::string url_;
  std::string method_;
  std::string body_;
  TrustedRoots roots_;
  std::optional<std::vector<IpAddress>> pinned_;
  std::string refused_address_;  // set when a socket to an unchecked address was refused
  CancelHook cancel_;

  Clock::time_point deadline_;
  Clock::time_point head_deadline_;
  std::optional<Milliseconds> total_timeout_;
  std::optional<Milliseconds> head_timeout_;
  std::optional<Milliseconds> idle_timeout_;
  Clock::time_point wait_start_;
  Clock::time_point last_byte_;

  // The head: reset at every status line, complete at the blank line of a
  // final (not 1xx) response.
  int status_ = 0;
  Headers headers_;
  bool head_done_ = false;

  // Body bytes received and not yet read; bounded by pausing the transfer.
  std::string pending_;
  std::size_t offset_ = 0;
  bool paused_ = false;

  bool done_ = false;
  int result_ = 0;  // CURLcode once done
  std::optional<Error> failure_;
};

}  // namespace zendrik::http
