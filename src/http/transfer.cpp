#include "http/transfer.h"

#include "http/pull_buffer.h"
#include "http/url.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>

namespace zendrik::http {
namespace {

// libcurl hands the body over in pieces of up to this size...
constexpr long kCurlBufferSize = kPullBufferBytes;
// ...and the transfer pauses once this much waits unread.
constexpr std::size_t kHighWater = 512 * 1024;
// The longest single wait, so that our own time-outs are looked at often.
constexpr Milliseconds kLongestPoll{1000};
// How long a multi handle lent by the client's connection cache keeps the
// certificate store it built: a new connection within this time skips
// parsing the CA bundle (tens of milliseconds); a changed bundle is read
// again after it.
constexpr long kCaCacheSeconds = 3600;

// How far before the overall deadline libcurl's own time-out may end the
// exchange and still be that deadline (not the shorter connect limit).
constexpr Milliseconds kCurlClockSlack{100};

long clamp_ms(Milliseconds ms) {
  return static_cast<long>(std::clamp<Milliseconds::rep>(ms.count(), 1, 0x7fffffff));
}

Milliseconds until(Clock::time_point then, Clock::time_point now) {
  return std::chrono::ceil<Milliseconds>(then - now);
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Headers the client writes itself: a caller's copy would contradict them.
bool is_framing_header(std::string_view name) {
  return same_name(name, "Host") || same_name(name, "Content-Length") ||
         same_name(name, "Transfer-Encoding");
}

}  // namespace

struct TransferCallbacks {
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (t->head_done_) return length;  // trailers are not part of the head
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response begins (after 1xx responses): only the last one counts.
      t->headers_.clear();
      t->status_ = 0;
      std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        std::string_view code = line.substr(space + 1, 3);
        int status = 0;
        for (char c : code) status = c >= '0' && c <= '9' ? status * 10 + (c - '0') : -1000;
        if (status > 0) t->status_ = status;
      }
    } else if (line.empty()) {
      if (t->status_ == 0) {
        long code = 0;
        curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
        t->status_ = static_cast<int>(code);
      }
      if (t->status_ < 100 || t->status_ >= 200) t->head_done_ = true;
    } else if ((line.front() == ' ' || line.front() == '\t') && !t->headers_.empty()) {
      // An obsolete folded line continues the previous value.
      std::string& value = t->headers_.back().second;
      value += ' ';
      value += trim_ows(line);
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      t->headers_.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                               std::string(trim_ows(line.substr(colon + 1))));
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    t->head_done_ = true;
    if (t->pending_.size() - t->offset_ >= kHighWater) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t->offset_ > 0 && t->offset_ == t->pending_.size()) {
      t->pending_.clear();
      t->offset_ = 0;
    }
    t->pending_.append(data, length);
    t->last_byte_ = Clock::now();
    return length;
  }

  static curl_socket_t open_socket(void* user, curlsocktype /*purpose*/, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (t->pinned_) {
      auto ip = IpAddress::from_sockaddr(&address->addr);
      if (!ip || std::find(t->pinned_->begin(), t->pinned_->end(), *ip) == t->pinned_->end()) {
        t->refused_address_ = ip ? ip->to_string() : "an unknown address";
        return CURL_SOCKET_BAD;
      }
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static CURLcode on_ssl_context(CURL* /*handle*/, void* context, void* user) {
    static_cast<Transfer*>(user)->roots_.add_to(static_cast<ssl_ctx_st*>(context));
    return CURLE_OK;
  }
};

[[nodiscard]] std::expected<std::unique_ptr<Transfer>, Error> Transfer::start(const Setup& setup) {
  const Request& request = setup.request;
  if (!is_token(request.method)) return std::unexpected(Error::other("invalid request method"));
  for (const auto& [name, value] : request.headers) {
    if (auto problem = header_problem(name, value)) return std::unexpected(Error::other(*problem));
  }

  std::unique_ptr<Transfer> t(new Transfer);
  t->url_ = std::string(setup.url.buffer());
  t->method_ = request.method;
  t->roots_ = setup.roots;
  t->pinned_ = setup.pinned;
  t->deadline_ = setup.deadline;
  t->head_deadline_ = setup.head_deadline;
  t->total_timeout_ = setup.options.total_timeout;
  t->head_timeout_ = setup.options.head_timeout;
  t->idle_timeout_ = setup.options.idle_timeout;
  t->pending_.reserve(kHighWater + kCurlBufferSize);

  t->cancel_ = request.cancel;
  // A client's own connection cache, which also lends the multi handle;
  // never with pinned addresses, whose every connection must pass the
  // open-socket check.
  if (setup.connections && !setup.pinned) {
    t->connections_ = setup.connections;
    t->multi_ = t->connections_->take_multi();
  } else {
    t->multi_ = curl_multi_init();
  }
  t->easy_ = curl_easy_init();
  if (t->multi_ == nullptr || t->easy_ == nullptr) {
    return std::unexpected(Error::other("the HTTP library could not start a transfer"));
  }
  CURL* h = t->easy_;
  curl_easy_setopt(h, CURLOPT_URL, t->url_.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->error_buffer_.data());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TransferCallbacks::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TransferCallbacks::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &TransferCallbacks::open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, t.get());
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kCurlBufferSize);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (!setup.options.user_agent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, setup.options.user_agent.c_str());
  }
  if (setup.options.no_proxy || setup.pinned) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (!t->roots_.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &TransferCallbacks::on_ssl_context);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, t.get());
  }
  // libcurl caches the certificate store in the multi handle, and the roots
  // callback adds this client's extra roots to it. A multi lent by the
  // client's cache serves this client alone, so its store may be kept; a
  // multi of this transfer alone dies with it, and with extra roots nothing
  // is cached, as no other handle must ever see them.
  if (t->connections_) {
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, kCaCacheSeconds);
  } else if (!t->roots_.empty()) {
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }

  // Time-outs: libcurl enforces the connect one and, as a backstop, the
  // overall one; the head, idle and overall ones are watched in pump().
  auto now = Clock::now();
  if (setup.deadline != Clock::time_point::max()) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(until(setup.deadline, now)));
  }
  if (setup.options.connect_timeout) {
    Milliseconds connect = *setup.options.connect_timeout;
    if (setup.deadline != Clock::time_point::max()) {
      connect = std::min(connect, until(setup.deadline, now));
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(connect));
  }

  if (t->connections_) curl_easy_setopt(h, CURLOPT_SHARE, t->connections_->handle());

  // A pinned name resolves to the checked addresses only.
  if (setup.pinned && !host_address(setup.url) && !setup.pinned->empty()) {
    std::string addresses;
    for (const IpAddress& ip : *setup.pinned) {
      if (!addresses.empty()) addresses += ',';
      addresses += ip.is_v4() ? ip.to_string() : fmt::format("[{}]", ip.to_string());
    }
    // With and without the trailing dot: libcurl versions differ in which
    // form they look up.
    std::string host(setup.url.encoded_host());
    while (host.ends_with('.')) host.pop_back();
    auto port = effective_port(setup.url).value_or(0);
    for (const std::string& name : {host, host + "."}) {
      std::string entry = fmt::format("{}:{}:{}", name, port, addresses);
      t->resolve_list_ = curl_slist_append(t->resolve_list_, entry.c_str());
    }
    curl_easy_setopt(h, CURLOPT_RESOLVE, t->resolve_list_);
  }

  // The method and the body.
  bool has_body = request.body.has_value() && request.method != "HEAD";
  if (has_body) t->body_ = *request.body;
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !has_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, t->method_.c_str());
    }
    if (has_body || request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body_.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, t->body_.data());
    }
  }

  // Exactly the caller's headers: libcurl's defaults are switched off.
  auto add = [&](const std::string& line) {
    t->header_list_ = curl_slist_append(t->header_list_, line.c_str());
  };
  for (const auto& [name, value] : request.headers) {
    if (is_framing_header(name)) continue;
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!find_header(request.headers, "Accept")) add("Accept:");
  if (!find_header(request.headers, "Expect")) add("Expect:");
  if ((has_body || request.method == "POST") && !find_header(request.headers, "Content-Type")) {
    add("Content-Type:");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->header_list_);

  if (curl_multi_add_handle(t->multi_, h) != CURLM_OK) {
    return std::unexpected(Error::other("the HTTP library could not start a transfer"));
  }
  return t;
}

Transfer::~Transfer() {
  if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (connections_) {
    connections_->give_back(multi_);
  } else if (multi_ != nullptr) {
    curl_multi_cleanup(multi_);
  }
  curl_slist_free_all(header_list_);
  curl_slist_free_all(resolve_list_);
}

Error Transfer::curl_error() const {
  auto code = static_cast<CURLcode>(result_);
  if (!refused_address_.empty()) {
    return Error::connect(fmt::format(
        "the connection to {} was refused: not one of the checked addresses", refused_address_));
  }
  // libcurl's clock and the wait's own (time_out) both end the exchange at
  // its overall deadline; whichever notices first, the failure reads the
  // same. libcurl starts counting a moment after the deadline was set, so it
  // fires at or after it, give or take its whole milliseconds.
  if (code == CURLE_OPERATION_TIMEDOUT && total_timeout_ &&
      Clock::now() + kCurlClockSlack >= deadline_)
    return Error::took_longer_than(total_timeout_->count());
  std::string text = error_buffer_[0] != '\0' ? std::string(error_buffer_.data())
                                              : std::string(curl_easy_strerror(code));
  return Error{error_kind_of_curl(code), std::move(text)};
}

void Transfer::collect_done() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
      done_ = true;
      result_ = message->data.result;
    }
  }
}

std::optional<Error> Transfer::time_out(Wait wait, Clock::time_point now,
                                        Clock::time_point& next) const {
  next = deadline_;
  if (now >= deadline_) {
    return Error::took_longer_than(total_timeout_.value_or(Milliseconds(0)).count());
  }
  if (wait == Wait::Head) {
    if (now >= head_deadline_) {
      return Error::timeout(fmt::format("no response head within {} ms",
                                        head_timeout_.value_or(Milliseconds(0)).count()));
    }
    next = std::min(next, head_deadline_);
  } else if (idle_timeout_) {
    Clock::time_point idle_end = std::max(last_byte_, wait_start_) + *idle_timeout_;
    if (now >= idle_end) {
      return Error::timeout(fmt::format("no body data for {} ms", idle_timeout_->count()));
    }
    next = std::min(next, idle_end);
  }
  return std::nullopt;
}

[[nodiscard]] std::expected<void, Error> Transfer::pump(Wait wait) {
  while (true) {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi_, &running);
    if (code != CURLM_OK) return std::unexpected(Error::other(curl_multi_strerror(code)));
    collect_done();
    if (done_) return {};
    if (wait == Wait::Head ? head_done_ : offset_ < pending_.size()) return {};
    auto now = Clock::now();
    Clock::time_point next;
    if (auto error = time_out(wait, now, next)) return std::unexpected(*error);
    Milliseconds poll = std::min(kLongestPoll, until(next, now));
    if (auto waited = wait_for_sockets(poll); !waited) return waited;
  }
}

// Waits for the transfer's sockets, and the cancel hook's descriptor when
// there is one, for at most `poll`. When the hook answers "cancelled" the
// easy handle leaves its multi handle at once, which closes a connection in
// the middle of an exchange instead of keeping it.
[[nodiscard]] std::expected<void, Error> Transfer::wait_for_sockets(Milliseconds poll) {
  int timeout = static_cast<int>(std::max<Milliseconds::rep>(poll.count(), 1));
  if (cancel_.fd < 0) {
    CURLMcode code = curl_multi_poll(multi_, nullptr, 0, timeout, nullptr);
    if (code != CURLM_OK) return std::unexpected(Error::other(curl_multi_strerror(code)));
    return {};
  }
  curl_waitfd watched{cancel_.fd, CURL_WAIT_POLLIN, 0};
  CURLMcode code = curl_multi_poll(multi_, &watched, 1, timeout, nullptr);
  if (code != CURLM_OK) return std::unexpected(Error::other(curl_multi_strerror(code)));
  if (watched.revents != 0 && cancel_.cancelled && cancel_.cancelled()) {
    curl_multi_remove_handle(multi_, easy_);
    return std::unexpected(Error::other("the exchange was cancelled by its caller"));
  }
  return {};
}

[[nodiscard]] std::expected<void, Error> Transfer::wait_head() {
  if (auto pumped = pump(Wait::Head); !pumped) return pumped;
  if (done_ && result_ != CURLE_OK && !head_done_) return std::unexpected(curl_error());
  if (!head_done_) {
    // The exchange ended without a blank line after the head.
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<int>(code);
    head_done_ = true;
  }
  return {};
}

[[nodiscard]] std::expected<std::string_view, Error> Transfer::read(std::size_t max) {
  max = std::max<std::size_t>(max, 1);  // an empty piece means the end
  if (offset_ == pending_.size()) {
    if (failure_) return std::unexpected(*failure_);
    if (!done_) {
      pending_.clear();
      offset_ = 0;
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
      }
      wait_start_ = Clock::now();
      if (offset_ == pending_.size()) {
        if (auto pumped = pump(Wait::Body); !pumped) {
          failure_ = pumped.error();
          return std::unexpected(*failure_);
        }
      }
    }
    if (offset_ == pending_.size()) {
      if (done_ && result_ != CURLE_OK) {
        failure_ = curl_error();
        return std::unexpected(*failure_);
      }
      return std::string_view();
    }
  }
  std::size_t n = std::min(max, pending_.size() - offset_);
  std::string_view piece(pending_.data() + offset_, n);
  offset_ += n;
  return piece;
}

}  // namespace zendrik::http
