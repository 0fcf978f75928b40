// The public-HTTP guard: the one gate for URLs that come from content (pages
// an agent fetches, search engines, sources to verify, images in letters).
// A URL passes only when every address its host resolves to is public; the
// connection is pinned to exactly the addresses that were checked, and every
// redirect hop is checked afresh, all within one time budget. Refusals are
// Russian sentences for the user.
#pragma once

#include "http/client.h"
#include "http/ip_address.h"
#include "public_http/host_map.h"

#include <boost/url/url.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::public_http {

using http::Clock;

// Refusal texts.
inline constexpr std::string_view kTooLongText = "слишком длинный адрес";
inline constexpr std::string_view kBadUrlText = "неверный адрес";
inline constexpr std::string_view kSchemeText = "открываются только адреса http и https";
inline constexpr std::string_view kCredentialsText = "адрес с логином или паролем не открывается";
inline constexpr std::string_view kNoHostText = "в адресе нет хоста";
inline constexpr std::string_view kNoPortText = "в адресе нет порта";
inline constexpr std::string_view kLocalText =
    "адреса этого компьютера, локальной сети и служебных диапазонов так не открываются — "
    "используйте show_page";
inline constexpr std::string_view kNoAddressText = "хост не имеет доступных адресов";
inline constexpr std::string_view kTooManyAddressesText = "хост вернул слишком много адресов";
inline constexpr std::string_view kBudgetText = "истекло время ожидания страницы";
// "не удалось найти {host}: {resolver's error}"
std::string resolve_failed_text(std::string_view host, std::string_view error);

inline constexpr std::size_t kMaxUrlBytes = 4096;
inline constexpr std::size_t kMaxAddresses = 64;
inline constexpr int kMaxRedirects = 8;
inline constexpr std::chrono::seconds kMaxConnectTimeout{10};
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Safari/605.1.15";

// False for the loopback, private, link-local, shared, documentation,
// benchmarking, multicast and reserved ranges of IPv4, and for IPv6 outside
// 2000::/3 and the protocol, documentation, 6to4 ranges inside it. An
// IPv4-mapped IPv6 address (::ffff:a.b.c.d) is judged as its IPv4 address.
bool is_public_ip(const http::IpAddress& address);

// Resolves a host name for a port, every answer in resolver order,
// duplicates included. Gives up at the deadline (the error text then does
// not matter: the caller sees that the deadline passed).
using Resolver = std::function<std::expected<std::vector<http::SocketAddress>, std::string>(
    const std::string& host, std::uint16_t port, Clock::time_point deadline)>;
using AddressTest = std::function<bool(const http::IpAddress&)>;

// The operating system's resolver (getaddrinfo, stream sockets), on a thread
// of its own that is abandoned at the deadline. At most 65 answers are kept,
// enough to tell that there were more than 64.
[[nodiscard]] std::expected<std::vector<http::SocketAddress>, std::string> system_resolve(
    const std::string& host, std::uint16_t port, Clock::time_point deadline);

// What the guard resolves with and what it accepts: the system's resolver
// and is_public_ip unless a test injects others. A name in `hosts` is not
// resolved: it goes to its listed loopback address, admitted for it alone.
struct Guard {
  Resolver resolve = system_resolve;
  AddressTest is_public = is_public_ip;
  std::shared_ptr<const HostMap> hosts = web_hosts();
};

// The scheme is http or https, there is no user name or password, there is
// a host, and the host is not local by its name (localhost, *.localhost,
// *.local, *.internal, trailing dots and letter case ignored). Address
// literals pass here and are judged by their address.
[[nodiscard]] std::expected<void, std::string> validate_url(const boost::urls::url_view_base& url);

// The checked addresses of a URL's host with its port, duplicates removed;
// refused when any address is not public.
[[nodiscard]] std::expected<std::vector<http::SocketAddress>, std::string> resolve_destination(
    const boost::urls::url_view_base& url, const Guard& guard = {},
    Clock::time_point deadline = Clock::time_point::max());

struct PublicTarget {
  std::string url;  // canonical, without its fragment
  // The checked addresses: a caller that connects by itself pins to them
  // instead of resolving the name again.
  std::vector<http::SocketAddress> addresses;
};

// Checks a URL text without fetching anything.
[[nodiscard]] std::expected<PublicTarget, std::string> check_public_target(
    std::string_view url, const Guard& guard = {},
    Clock::time_point deadline = Clock::time_point::max());

// One guarded exchange with redirects (at most 8), within `budget`: each hop
// is resolved and checked, pinned to its checked addresses, sent without a
// proxy with the Safari user agent, the remaining budget as its overall
// time-out and at most 10 s of it to connect. On return the four in-and-out
// arguments describe the last request made. The body of the response is
// still to be read, within the same budget. Errors carry the refusal text or
// the client's own.
[[nodiscard]] std::expected<http::Response, http::Error> request_with_budget(
    boost::urls::url& url, std::string& method, http::Headers& headers,
    std::optional<std::string>& body, std::chrono::milliseconds budget, const Guard& guard = {});

}  // namespace zendrik::public_http
