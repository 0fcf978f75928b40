/*
 * Runs an HTTP exchange as a loop of single transfers. build() gathers the roots, the optional
 * connection share and the options once, and copies of a Client share them. For each hop, send()
 * consults the guard, starts a Transfer and waits for its head, then either wraps that transfer in
 * a Response or rewrites the request for the next hop. A Response owns its transfer, so the body
 * is pulled from the same Transfer that produced the head.
 */
#include "http/client.h"

#include "http/connection_share.h"
#include "http/redirect.h"
#include "http/transfer.h"
#include "http/trust.h"
#include "http/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

namespace zendrik::http {

struct Client::Shared {
  TrustedRoots roots;
  std::shared_ptr<ConnectionShare> connections;  // null unless share_connections
};

void global_init() {
  // Concurrent callers wait here until the one initialisation has finished, so none goes on to use
  // libcurl half set up.
  static std::once_flag once;
  // A failure here resurfaces as a failed transfer: no handle can be made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

[[nodiscard]] std::expected<Client, Error> Client::build(Options options) {
  global_init();
  auto roots = TrustedRoots::load(options.extra_ca_pem);
  if (!roots) return std::unexpected(Error::other(roots.error()));
  auto shared = std::make_shared<Shared>();
  shared->roots = std::move(*roots);
  if (options.share_connections) shared->connections = ConnectionShare::create();
  // This moves options away, so whatever is read from it has to be read above.
  return Client(std::move(shared), std::make_shared<const Options>(std::move(options)));
}

[[nodiscard]] std::expected<Response, Error> Client::send(Request& request, HopGuard* guard) const {
  const Options& options = *options_;
  auto start = Clock::now();
  // Both deadlines are fixed once, before the loop, so redirects spend the same budget: with a
  // total of 600 s and a first hop of 5 s, the next hop has 595 s left.
  Clock::time_point deadline =
      options.total_timeout ? start + *options.total_timeout : Clock::time_point::max();
  Clock::time_point head_deadline =
      options.head_timeout ? start + *options.head_timeout : Clock::time_point::max();

  auto parsed = parse_url(request.url);
  if (!parsed) return std::unexpected(Error::other(fmt::format("invalid URL: {}", parsed.error())));
  boost::urls::url url = std::move(*parsed);
  if (!is_web_scheme(url)) {
    return std::unexpected(Error::other("only http and https URLs can be requested"));
  }
  url.remove_fragment();

  // With max = 2, two redirects are followed and a third fails, so at most three requests go out.
  for (int redirects = 0;; ++redirects) {
    request.url = std::string(url.buffer());
    // Made anew from the options for each hop, so addresses the guard pinned for one host do not
    // carry over to the next.
    HopGuard::Hop hop{deadline, options.pinned};
    if (guard != nullptr) {
      if (auto checked = guard->before_hop(url, hop); !checked) {
        return std::unexpected(checked.error());
      }
    }
    // Checked after the guard because its work counts too. Without a total time-out the deadline
    // is time_point::max(), so the dereference below is reached only when the option holds a
    // value.
    if (Clock::now() >= deadline) {
      return std::unexpected(Error::took_longer_than(options.total_timeout->count()));
    }
    auto transfer = Transfer::start({options, shared_->roots, request, url, hop.pinned, deadline,
                                     head_deadline, shared_->connections});
    if (!transfer) return std::unexpected(transfer.error());
    if (auto head = (*transfer)->wait_head(); !head) return std::unexpected(head.error());

    int status = (*transfer)->status();
    if (options.redirects.max == 0 || !is_redirect_status(status)) {
      return Response(std::move(*transfer));
    }
    auto location = find_header((*transfer)->headers(), "Location");
    if (!location) return Response(std::move(*transfer));
    if (redirects >= options.redirects.max) {
      return std::unexpected(Error::other(std::string(kTooManyRedirectsText)));
    }
    if (!location_is_acceptable(*location)) {
      return std::unexpected(Error::other(std::string(kBadLocationText)));
    }
    auto next = resolve_reference(url, *location);
    if (!next) return std::unexpected(Error::other(std::string(kBadLocationText)));
    next->remove_fragment();
    if (guard != nullptr) {
      if (auto checked = guard->check_redirect(*next); !checked) {
        return std::unexpected(checked.error());
      }
    }
    if (!is_web_scheme(*next)) {
      return std::unexpected(Error::other("a redirect led to a URL other than http or https"));
    }
    // The request's parts are moved out here and moved back below; a return in between would leave
    // the caller's request gutted. url is replaced last, as the rules compare it with the target.
    RedirectedRequest redirected{std::move(request.method), std::move(request.headers),
                                 std::move(request.body)};
    apply_redirect_rules(redirected, status, url, *next);
    request.method = std::move(redirected.method);
    request.headers = std::move(redirected.headers);
    request.body = std::move(redirected.body);
    url = std::move(*next);
  }
}

// These members are defined here, where Transfer is a complete type: unique_ptr needs that to
// delete it, and client.h only declares the class.
Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const {
  return transfer_->status();
}
const std::string& Response::url() const {
  return transfer_->url();
}
const Headers& Response::headers() const {
  return transfer_->headers();
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  return find_header(transfer_->headers(), name);
}

[[nodiscard]] std::expected<std::string_view, Error> Response::read(std::size_t max) {
  return transfer_->read(max);
}

[[nodiscard]] std::expected<std::string, Error> Response::read_up_to(std::size_t limit) {
  std::string body;
  // Each read asks only for what is still missing, and a limit of 0 returns an empty string
  // without reading. A failure drops the bytes gathered so far.
  while (body.size() < limit) {
    auto piece = transfer_->read(limit - body.size());
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) break;
    body.append(*piece);
  }
  return body;
}

}  // namespace zendrik::http
