/*
 * Sends one request through the HTTP client with the guard attached to its redirect loop.
 * request_with_budget sets the client's limits and passes a BudgetGuard to send. The guard
 * resolves and pins each hop it is called for and vets redirect URLs by their form. Afterwards the
 * request's final state is copied back into the caller's arguments.
 */
#include "public_http/public_http.h"

#include "http/url.h"

namespace zendrik::public_http {
namespace {

// Checks every hop of the client's redirect loop: resolves the host within
// the budget, refuses what is not public, pins the hop to what was checked.
class BudgetGuard final : public http::HopGuard {
 public:
  explicit BudgetGuard(const Guard& guard) : guard_(guard) {}

  [[nodiscard]] std::expected<void, http::Error> before_hop(const boost::urls::url_view_base& url,
                                                            Hop& hop) override {
    auto addresses = resolve_destination(url, guard_, hop.deadline);
    if (!addresses) {
      // The shared text is the only sign that time ran out, so it is compared here to report a
      // timeout instead of a general error.
      if (addresses.error() == kBudgetText) return std::unexpected(budget_used_up());
      return std::unexpected(http::Error::other(addresses.error()));
    }
    // Literal and listed hosts return from resolve_destination without a look at the clock, so the
    // deadline is tested again here.
    if (Clock::now() >= hop.deadline) return std::unexpected(budget_used_up());
    std::vector<http::IpAddress> pinned;
    for (const http::SocketAddress& address : *addresses) pinned.push_back(address.ip);
    hop.pinned = std::move(pinned);
    return {};
  }

  // Judges only scheme, credentials and host name; addresses are the business of before_hop.
  [[nodiscard]] std::expected<void, http::Error> check_redirect(
      const boost::urls::url_view_base& next) override {
    if (auto valid = validate_url(next); !valid) {
      return std::unexpected(http::Error::other(valid.error()));
    }
    return {};
  }

 private:
  static http::Error budget_used_up() { return http::Error::timeout(std::string(kBudgetText)); }
  // Held by reference: the Guard must outlive this object, which here lives only for one call of
  // request_with_budget.
  const Guard& guard_;
};

}  // namespace

[[nodiscard]] std::expected<http::Response, http::Error> request_with_budget(
    boost::urls::url& url, std::string& method, http::Headers& headers,
    std::optional<std::string>& body, std::chrono::milliseconds budget, const Guard& guard) {
  http::Options options;
  options.user_agent = std::string(kUserAgent);
  options.total_timeout = budget;
  options.connect_timeout = kMaxConnectTimeout;
  options.no_proxy = true;
  options.redirects = http::RedirectPolicy::follow(kMaxRedirects);
  auto client = http::Client::build(std::move(options));
  if (!client) return std::unexpected(client.error());

  url.remove_fragment();
  // The request works on copies, so the caller's method, headers and body stay intact until send
  // returns; then they are replaced, even when send failed.
  http::Request request{method, std::string(url.buffer()), headers, body};
  BudgetGuard hop_guard(guard);
  auto response = client->send(request, &hop_guard);

  // The arguments now describe the last request made.
  if (auto last = http::parse_url(request.url)) url = std::move(*last);
  method = std::move(request.method);
  headers = std::move(request.headers);
  body = std::move(request.body);
  return response;
}

}  // namespace zendrik::public_http
