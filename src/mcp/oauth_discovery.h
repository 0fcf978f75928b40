// Discovery of the authorization server that protects an HTTP MCP server:
// the server's Bearer challenge (one it already sent us, else the answer to
// an unauthenticated probe), the protected-resource document (RFC 9728) and
// the authorization-server document (RFC 8414 or OpenID Connect), each
// checked before the sign-in may use it.
//
// Every request of a discovery goes through one client that follows up to 5
// redirects and checks each hop against the secure-address rule, so a
// redirect cannot lead the discovery to plain HTTP on another host.
#pragma once

#include "http/client.h"
#include "mcp/oauth_shared.h"

#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zendrik::mcp_oauth {

inline constexpr int kDiscoveryRedirects = 5;

// The protected-resource document. A null member counts as absent.
struct ProtectedResource {
  std::optional<std::string> resource;
  std::optional<std::vector<std::string>> authorization_servers;
  std::optional<std::vector<std::string>> scopes_supported;
};

// The authorization-server document, or the defaults built from an origin.
struct AuthServer {
  std::optional<std::string> issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::optional<std::string> revocation_endpoint;
  std::optional<std::vector<std::string>> scopes_supported;
  std::optional<std::vector<std::string>> code_challenge_methods_supported;
  std::optional<std::vector<std::string>> token_endpoint_auth_methods_supported;
  bool operator==(const AuthServer&) const = default;
};

struct Discovery {
  std::string issuer;
  std::string resource;
  AuthServer server;
  std::optional<std::string> scope;
};

// Strict readers: a JSON object with unique member names, listed members of
// the right type (null counting as absent), unknown members ignored.
std::optional<ProtectedResource> parse_protected_resource(std::string_view body);
std::optional<AuthServer> parse_auth_server(std::string_view body);

// The client of a discovery: that of http(), but following up to 5
// redirects, each hop passing secure_url's rule.
[[nodiscard]] std::expected<http::Client, std::string> discovery_http();
// A request through that client with the hop check in place.
[[nodiscard]] std::expected<http::Response, http::Error> send_checked(const http::Client& client,
                                                                      http::Request& request);

// GET with "Accept: application/json": the body (read_body) of a 2xx
// answer; nothing for a failed request, another status or a failed read.
std::optional<std::string> get_text(const http::Client& client, std::string_view url);

// "scheme://host[:port]", the port only when it is not the scheme's default.
std::string origin_of(const boost::urls::url_view_base& url);

// Finds and checks the authorization server of the MCP server at `server`.
// With a challenge the server already answered one of our requests with,
// it starts from that; without one, an unauthenticated initialize asks the
// server for its challenge. Every error is one text meant for the user.
[[nodiscard]] std::expected<Discovery, std::string> discover(
    std::string_view server, std::optional<ChallengeParams> known = std::nullopt);

}  // namespace zendrik::mcp_oauth
