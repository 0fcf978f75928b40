/*
 * Takes a URL from text to checked socket addresses. check_public_target limits the length, parses
 * and drops the fragment, then calls resolve_destination. That one runs validate_url first, so a
 * URL refused by its form costs no lookup, and then obtains addresses from a literal, the host map
 * or the guard's resolver. Apart from host map entries, addresses must pass the guard's test
 * before they are returned.
 */
#include "public_http/public_http.h"

#include "http/url.h"

#include <fmt/format.h>

#include <algorithm>

namespace zendrik::public_http {

std::string resolve_failed_text(std::string_view host, std::string_view error) {
  return fmt::format("не удалось найти {}: {}", host, error);
}

[[nodiscard]] std::expected<void, std::string> validate_url(const boost::urls::url_view_base& url) {
  if (!http::is_web_scheme(url)) return std::unexpected(std::string(kSchemeText));
  if (!url.encoded_user().empty() || !url.encoded_password().empty()) {
    return std::unexpected(std::string(kCredentialsText));
  }
  if (!url.has_authority() || url.encoded_host().empty()) {
    return std::unexpected(std::string(kNoHostText));
  }
  // Only names are matched here. The suffixes include their dot, so "printer.local" is refused but
  // "mylocal" is not.
  if (!http::host_address(url)) {
    std::string host = http::rule_host(url);
    if (host.empty() || host == "localhost" || host.ends_with(".localhost") ||
        host.ends_with(".local") || host.ends_with(".internal")) {
      return std::unexpected(std::string(kLocalText));
    }
  }
  return {};
}

namespace {

std::optional<http::IpAddress> listed_address(const Guard& guard,
                                              const boost::urls::url_view_base& url) {
  // A guard may carry a null map, which counts as an empty one.
  if (!guard.hosts) return std::nullopt;
  auto found = guard.hosts->find(http::rule_host(url));
  if (found == guard.hosts->end()) return std::nullopt;
  return found->second;
}

}  // namespace

[[nodiscard]] std::expected<std::vector<http::SocketAddress>, std::string> resolve_destination(
    const boost::urls::url_view_base& url, const Guard& guard, Clock::time_point deadline) {
  if (auto valid = validate_url(url); !valid) return std::unexpected(valid.error());
  auto port = http::effective_port(url);
  if (!port) return std::unexpected(std::string(kNoPortText));
  if (url.encoded_host().empty()) return std::unexpected(std::string(kNoHostText));

  std::vector<http::SocketAddress> addresses;
  if (auto literal = http::host_address(url)) {
    // A literal goes through the same public test below as resolved answers do.
    addresses.push_back({*literal, *port});
  } else if (auto listed = listed_address(guard, url)) {
    // Checked by the map's own rules when it was read; no resolver is asked.
    return std::vector{http::SocketAddress{*listed, *port}};
  } else {
    std::string host(url.encoded_host());
    auto resolved = guard.resolve(host, *port, deadline);
    // Tested before the resolver's own error, so a lookup cut off by the deadline is reported as a
    // spent budget and a late success is not used.
    if (Clock::now() >= deadline) return std::unexpected(std::string(kBudgetText));
    if (!resolved) return std::unexpected(resolve_failed_text(host, resolved.error()));
    addresses = std::move(*resolved);
  }
  if (addresses.empty()) return std::unexpected(std::string(kNoAddressText));
  // Counts raw answers before duplicates are removed: 65 copies of one address are refused too.
  if (addresses.size() > kMaxAddresses) return std::unexpected(std::string(kTooManyAddressesText));
  for (const http::SocketAddress& address : addresses) {
    if (!guard.is_public(address.ip)) return std::unexpected(std::string(kLocalText));
  }
  std::vector<http::SocketAddress> unique;
  // Keeps the first of equal addresses and so the resolver's order. The quadratic search is
  // bounded by the limit of 64.
  for (const http::SocketAddress& address : addresses) {
    if (std::find(unique.begin(), unique.end(), address) == unique.end()) {
      unique.push_back(address);
    }
  }
  return unique;
}

[[nodiscard]] std::expected<PublicTarget, std::string> check_public_target(
    std::string_view url, const Guard& guard, Clock::time_point deadline) {
  // Checked before parsing, so oversized text never reaches the parser.
  if (url.size() > kMaxUrlBytes) return std::unexpected(std::string(kTooLongText));
  auto parsed = http::parse_url(url);
  if (!parsed) return std::unexpected(std::string(kBadUrlText));
  parsed->remove_fragment();
  auto addresses = resolve_destination(*parsed, guard, deadline);
  if (!addresses) return std::unexpected(addresses.error());
  return PublicTarget{std::string(parsed->buffer()), std::move(*addresses)};
}

}  // namespace zendrik::public_http
