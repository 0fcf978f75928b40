/*
 * Finds the authorization server behind an MCP server by walking a chain: a challenge, a
 * protected-resource document, an authorization-server document and at last a scope. discover
 * checks the address and builds the client, then hands both to a Discoverer, whose run drives the
 * steps in order. Each fetched document is read through DocumentReader and turned down as a whole
 * when one listed member has the wrong type. The probe and the document fetches both go out
 * through send_checked, which puts the redirect check in place. A candidate address that gives no
 * answer is passed over, while a named address that breaks the secure-address rule ends the
 * discovery.
 */
#include "mcp/oauth_discovery.h"

#include "http/headers.h"
#include "http/url.h"
#include "lib/json.h"
#include "mcp/oauth_shared.h"
#include "mcp/wire.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <boost/json/object.hpp>

namespace zendrik::mcp_oauth {

namespace json = boost::json;

namespace {

// Reads the listed members of one document; a member of the wrong type
// marks the whole document unreadable.
class DocumentReader {
 public:
  explicit DocumentReader(const json::object& object) : object_(object) {}

  // An empty result has two meanings: an absent or null member leaves ok() true, a member of
  // another type turns it false. The parsers therefore ask ok() after their last read.
  std::optional<std::string> text(std::string_view name) {
    const auto* member = present(name);
    if (!member) return std::nullopt;
    if (!member->is_string()) return fail<std::string>();
    return std::string(member->get_string());
  }

  // One item that is not a string fails the whole list. An empty array gives an empty vector
  // rather than nothing, so callers that need an entry test for both.
  std::optional<std::vector<std::string>> texts(std::string_view name) {
    const auto* member = present(name);
    if (!member) return std::nullopt;
    if (!member->is_array()) return fail<std::vector<std::string>>();
    std::vector<std::string> items;
    for (const auto& item : member->get_array()) {
      if (!item.is_string()) return fail<std::vector<std::string>>();
      items.emplace_back(item.get_string());
    }
    return items;
  }

  bool ok() const { return ok_; }

 private:
  const json::value* present(std::string_view name) const {
    const auto* member = object_.if_contains(name);
    return member && !member->is_null() ? member : nullptr;
  }
  template <class T>
  std::optional<T> fail() {
    // Never set back to true, so one check after all reads covers every member whatever order they
    // were read in.
    ok_ = false;
    return std::nullopt;
  }
  // Held by reference: the parsed object must outlive the reader, which is why both parsers keep
  // it in a local declared first.
  const json::object& object_;
  bool ok_ = true;
};

std::optional<json::object> document_object(std::string_view body) {
  auto value = parse_json_unique_keys(body);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->get_object());
}

// Removes all trailing slashes, so "/a//" becomes "/a" and a bare "/" becomes empty.
std::string_view slashes_trimmed(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Without a known default, origin_of writes out whatever port the address has.
std::optional<std::uint16_t> scheme_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// Checks every hop after the first: a redirect may not leave HTTPS (or
// plain HTTP to this machine).
class SecureHops final : public http::HopGuard {
 public:
  [[nodiscard]] std::expected<void, http::Error> before_hop(const boost::urls::url_view_base&,
                                                            Hop&) override {
    // Nothing to refuse here: the addresses a Discoverer starts from are built from URLs that have
    // already passed secure_url. Only redirect targets are new.
    return {};
  }
  [[nodiscard]] std::expected<void, http::Error> check_redirect(
      const boost::urls::url_view_base& next) override {
    auto checked = secure_url(next.buffer());
    if (!checked) return std::unexpected(http::Error::other(checked.error()));
    return {};
  }
};

// True when the document's resource names this server: the same canonical
// address, or one of its leading path segments on the same origin.
bool names_this_server(std::string_view resource, std::string_view canonical_server) {
  // Both sides are compared in canonical form, so a mere difference in spelling that canonical_url
  // removes does not turn a document down.
  auto canonical = canonical_url(resource);
  if (!canonical) return false;
  if (*canonical == canonical_server) return true;
  if (!canonical_server.starts_with(*canonical)) return false;
  // The index is in range: the resource is a prefix of the server address and not equal to it, so
  // at least one more character follows.
  const char next = canonical_server[canonical->size()];
  // The prefix must end where a segment ends: a resource with path "/mcp" covers "/mcp/v1" and
  // "/mcp?x=1", but not "/mcp2".
  if (next != '/' && next != '?') return false;
  auto mine = http::parse_url(canonical_server);
  auto theirs = http::parse_url(*canonical);
  // A text prefix alone does not prove the same host and port, so the origins are compared as
  // well. A resource with a query counts only on an exact match, since "?a=b" is also a prefix of
  // "?a=b/c" without being a path above it.
  return mine && theirs && origin_of(*mine) == origin_of(*theirs) && !theirs->has_query();
}

std::string probe_body() {
  json::object params;
  params["protocolVersion"] = mcp::kProtocolVersion;
  params["capabilities"] = json::object();
  params["clientInfo"] = mcp::client_info();
  json::object body;
  body["jsonrpc"] = "2.0";
  body["id"] = 0;
  body["method"] = "initialize";
  body["params"] = std::move(params);
  return to_json(body);
}

std::string path_slashes_trimmed(const boost::urls::url_view_base& url) {
  // The path stays percent-encoded, because it is pasted into the metadata addresses as it is. A
  // server at the root gives an empty text, which callers take as having no path.
  return std::string(slashes_trimmed(url.encoded_path()));
}

}  // namespace

std::optional<ProtectedResource> parse_protected_resource(std::string_view body) {
  auto object = document_object(body);
  if (!object) return std::nullopt;
  DocumentReader reader(*object);
  ProtectedResource document{.resource = reader.text("resource"),
                             .authorization_servers = reader.texts("authorization_servers"),
                             .scopes_supported = reader.texts("scopes_supported")};
  if (!reader.ok()) return std::nullopt;
  return document;
}

std::optional<AuthServer> parse_auth_server(std::string_view body) {
  auto object = document_object(body);
  if (!object) return std::nullopt;
  DocumentReader reader(*object);
  // Kept as optionals until the final check, because value_or("") below would hide whether the two
  // required endpoints were present at all.
  auto issuer = reader.text("issuer");
  auto authorization = reader.text("authorization_endpoint");
  auto token = reader.text("token_endpoint");
  AuthServer document{
      .issuer = std::move(issuer),
      .authorization_endpoint = authorization.value_or(""),
      .token_endpoint = token.value_or(""),
      .registration_endpoint = reader.text("registration_endpoint"),
      .revocation_endpoint = reader.text("revocation_endpoint"),
      .scopes_supported = reader.texts("scopes_supported"),
      .code_challenge_methods_supported = reader.texts("code_challenge_methods_supported"),
      .token_endpoint_auth_methods_supported =
          reader.texts("token_endpoint_auth_methods_supported")};
  // An endpoint that is present but empty still passes here; checked_document puts it through
  // secure_url afterwards.
  if (!reader.ok() || !authorization || !token) return std::nullopt;
  return document;
}

[[nodiscard]] std::expected<http::Client, std::string> discovery_http() {
  auto options = http_options();
  // Only the number of redirects is set here. The check of each target comes with send_checked, so
  // requests of a discovery have to go through that function.
  options.redirects = http::RedirectPolicy::follow(kDiscoveryRedirects);
  auto client = http::Client::build(std::move(options));
  if (!client) return std::unexpected(client.error().text);
  return std::move(*client);
}

[[nodiscard]] std::expected<http::Response, http::Error> send_checked(const http::Client& client,
                                                                      http::Request& request) {
  SecureHops hops;
  return client.send(request, &hops);
}

std::optional<std::string> get_text(const http::Client& client, std::string_view url) {
  http::Request request;
  request.url = std::string(url);
  request.headers = {{"Accept", "application/json"}};
  auto answer = send_checked(client, request);
  // The reason for a failure is dropped, since the callers only need to know that they should go
  // on to their next candidate.
  if (!answer || answer->status() < 200 || answer->status() > 299) return std::nullopt;
  auto body = read_body(*answer);
  if (!body) return std::nullopt;
  return std::move(*body);
}

std::string origin_of(const boost::urls::url_view_base& url) {
  std::string origin = fmt::format("{}://{}", url.scheme(), url.encoded_host());
  const auto port = scheme_port(url.scheme());
  // For https, port 443 is left out and 8443 is written; for http, 443 is written. A colon with no
  // digits after it counts as no port.
  if (url.has_port() && !url.port().empty() && (!port || url.port_number() != *port))
    origin += fmt::format(":{}", url.port());
  return origin;
}

namespace {

// The state of one discovery, step by step.
class Discoverer {
 public:
  Discoverer(boost::urls::url server, http::Client client)
      : server_(std::move(server)), client_(std::move(client)) {}

  [[nodiscard]] std::expected<Discovery, std::string> run(std::optional<ChallengeParams> known) {
    // A challenge handed in by the caller saves the extra POST, and with it the outcome where the
    // server turns out to need no sign-in.
    auto challenge =
        known ? std::expected<ChallengeParams, std::string>(std::move(*known)) : probe();
    if (!challenge) return std::unexpected(challenge.error());
    // A failure here is not returned yet. In the loop it only turns down documents that name a
    // resource, and it is reported once the address itself is needed.
    auto canonical = canonical_url(server_.buffer());

    auto candidates = resource_candidates(*challenge);
    if (!candidates) return std::unexpected(candidates.error());
    std::optional<ProtectedResource> accepted;
    // The first acceptable document wins, so the order set by resource_candidates is the order of
    // preference. Unreadable documents and those without an authorization server are passed over.
    for (const auto& candidate : *candidates) {
      auto body = get_text(client_, candidate);
      if (!body) continue;
      auto document = parse_protected_resource(*body);
      if (!document || !document->authorization_servers || document->authorization_servers->empty())
        continue;
      // A document may speak only for this server, never name another's
      // audience for the tokens.
      if (document->resource && (!canonical || !names_this_server(*document->resource, *canonical)))
        continue;
      accepted = std::move(document);
      break;
    }
    // Only the first listed authorization server is used; the others are not tried if it fails.
    // Without an accepted document the MCP server's own origin takes that role.
    const std::string issuer =
        accepted ? accepted->authorization_servers->front() : origin_of(server_);

    // The issuer may come from a fetched document, so it has to pass the address rule before any
    // request is built from it. The text as received is kept beside it for the comparison in
    // checked_document.
    auto issuer_url = secure_url(issuer);
    if (!issuer_url) return std::unexpected(issuer_url.error());
    auto server = authorization_server(*issuer_url, issuer);
    if (!server) return std::unexpected(server.error());
    // No metadata address answered. That is an error when a document named this issuer, but
    // without such a document the endpoints are assumed at fixed paths of the origin. A document
    // that answered and failed its checks has already ended the run above, so these defaults never
    // stand in for a rejected one.
    if (!*server) {
      if (accepted)
        return std::unexpected(
            fmt::format("MCP OAuth: не найдены метаданные сервера авторизации {}", issuer));
      const auto origin = origin_of(*issuer_url);
      *server = AuthServer{};
      (*server)->authorization_endpoint = origin + "/authorize";
      (*server)->token_endpoint = origin + "/token";
      (*server)->registration_endpoint = origin + "/register";
    }

    if (!canonical) return std::unexpected(canonical.error());
    // The resource as the accepted document spells it goes before the canonical address, even when
    // it names only a leading part of the server's path.
    Discovery found{.issuer = issuer,
                    .resource = accepted && accepted->resource ? *accepted->resource : *canonical,
                    .server = std::move(**server),
                    .scope = std::nullopt};
    // The challenge's scope comes first and is kept untrimmed; a blank one counts as absent. Next
    // come the document's scopes joined by spaces, so "read" and "write" give "read write".
    // Otherwise the scope stays empty.
    if (const auto scope = challenge->find("scope");
        scope != challenge->end() && !platform::trim(scope->second).empty()) {
      found.scope = scope->second;
    } else if (accepted && accepted->scopes_supported && !accepted->scopes_supported->empty()) {
      std::string joined;
      for (const auto& item : *accepted->scopes_supported)
        joined += (joined.empty() ? "" : " ") + item;
      found.scope = std::move(joined);
    }
    return found;
  }

 private:
  // The unauthenticated initialize; its challenge parameters when the
  // server asks for more than that.
  [[nodiscard]] std::expected<ChallengeParams, std::string> probe() {
    http::Request request;
    request.method = "POST";
    request.url = std::string(server_.buffer());
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json, text/event-stream"}};
    request.body = probe_body();
    auto answer = send_checked(client_, request);
    if (!answer)
      return std::unexpected(
          fmt::format("MCP OAuth: сервер не отвечает — {}", answer.error().text));
    // A server that answers the plain request needs no tokens, so the discovery stops with a text
    // that says so.
    if (answer->status() >= 200 && answer->status() <= 299)
      return std::unexpected(std::string("MCP OAuth: этот сервер не просит входа"));
    // Any other status goes on, with or without a Bearer challenge. Empty parameters simply leave
    // the well-known addresses as the only candidates.
    return bearer_challenge(*answer).value_or(ChallengeParams());
  }

  [[nodiscard]] std::expected<std::vector<std::string>, std::string> resource_candidates(
      const ChallengeParams& challenge) const {
    std::vector<std::string> candidates;
    if (const auto named = challenge.find("resource_metadata"); named != challenge.end()) {
      // An address the server named itself but that breaks the rule is an error, not a reason to
      // fall back to the well-known ones.
      auto url = secure_url(named->second);
      if (!url) return std::unexpected(url.error());
      candidates.emplace_back(url->buffer());
    }
    // The address for the server's own path goes before the one for the whole host. A server at
    // "/mcp/" gives "/.well-known/oauth-protected-resource/mcp" and then the same without "/mcp";
    // a server at the root gives only the latter.
    const auto origin = origin_of(server_);
    const auto path = path_slashes_trimmed(server_);
    if (!path.empty())
      candidates.push_back(origin + "/.well-known/oauth-protected-resource" + path);
    candidates.push_back(origin + "/.well-known/oauth-protected-resource");
    return candidates;
  }

  // The first document that passes every check; nothing when no candidate
  // answered one; the last check's error when some answered but none passed.
  [[nodiscard]] std::expected<std::optional<AuthServer>, std::string> authorization_server(
      const boost::urls::url& issuer_url, const std::string& issuer) {
    const auto origin = origin_of(issuer_url);
    const auto path = path_slashes_trimmed(issuer_url);
    std::vector<std::string> candidates;
    // With an issuer path "/t" the well-known part is first put before it, as in
    // "/.well-known/openid-configuration/t", and last appended, as in
    // "/t/.well-known/openid-configuration". Without a path both forms are the same, so two
    // candidates are enough.
    if (!path.empty()) {
      candidates = {origin + "/.well-known/oauth-authorization-server" + path,
                    origin + "/.well-known/openid-configuration" + path,
                    origin + path + "/.well-known/openid-configuration"};
    } else {
      candidates = {origin + "/.well-known/oauth-authorization-server",
                    origin + "/.well-known/openid-configuration"};
    }
    std::optional<std::string> last_error;
    for (const auto& candidate : candidates) {
      auto body = get_text(client_, candidate);
      if (!body) continue;
      auto checked = checked_document(*body, issuer);
      if (checked) return std::optional<AuthServer>(std::move(*checked));
      // A rejected document does not end the search, because a later candidate may still pass; its
      // error matters only if none does.
      last_error = std::move(checked.error());
    }
    if (last_error) return std::unexpected(std::move(*last_error));
    // An empty success is kept apart from an error, because run may use its default endpoints only
    // in this case.
    return std::optional<AuthServer>();
  }

  [[nodiscard]] static std::expected<AuthServer, std::string> checked_document(
      std::string_view body, const std::string& issuer) {
    auto document = parse_auth_server(body);
    if (!document)
      return std::unexpected(std::string("MCP OAuth: метаданные сервера авторизации не разобраны"));
    // Guards against metadata that belongs to another issuer. Only trailing slashes are forgiven,
    // so "/t" matches "/t/" while a difference in case does not. A document without an issuer
    // passes.
    if (document->issuer && slashes_trimmed(*document->issuer) != slashes_trimmed(issuer))
      return std::unexpected(fmt::format("MCP OAuth: метаданные выданы для {}, а не для {}",
                                         *document->issuer, issuer));
    for (const auto* endpoint : {&document->authorization_endpoint, &document->token_endpoint})
      if (auto url = secure_url(*endpoint); !url) return std::unexpected(url.error());
    if (document->registration_endpoint)
      if (auto url = secure_url(*document->registration_endpoint); !url)
        return std::unexpected(url.error());
    // A server that lists no methods at all is accepted; a list that lacks "S256", even an empty
    // one, is not.
    if (const auto& methods = document->code_challenge_methods_supported) {
      if (std::ranges::find(*methods, "S256") == methods->end())
        return std::unexpected(std::string("MCP OAuth: сервер не поддерживает PKCE S256"));
    }
    return std::move(*document);
  }

  const boost::urls::url server_;
  const http::Client client_;
};

}  // namespace

[[nodiscard]] std::expected<Discovery, std::string> discover(std::string_view server,
                                                             std::optional<ChallengeParams> known) {
  // From here on the checked URL is used in place of the caller's text, for the probe as well as
  // for the origin and path of the candidates.
  auto url = secure_url(server);
  if (!url) return std::unexpected(url.error());
  auto client = discovery_http();
  if (!client) return std::unexpected(client.error());
  return Discoverer(std::move(*url), std::move(*client)).run(std::move(known));
}

}  // namespace zendrik::mcp_oauth
