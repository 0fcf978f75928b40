// Discovery of an MCP server's authorization server against the OAuth
// stand-in, each case checked on the stand-in's request log: the probe, the
// challenge, the candidate addresses in order, the checks of both documents,
// the defaults, the scope and redirects between candidates.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app_config/identity.h"
#include "lib/json.h"
#include "mcp/oauth_discovery.h"
#include "mcp/oauth_shared.h"
#include "mcp/wire.h"
#include "oauth_stand_in.h"

namespace zendrik::mcp_oauth {
namespace {

namespace json = boost::json;

constexpr std::string_view kPr = "/.well-known/oauth-protected-resource";
constexpr std::string_view kAs = "/.well-known/oauth-authorization-server";
constexpr std::string_view kOidc = "/.well-known/openid-configuration";

class Discover : public ::testing::Test {
 protected:
  std::string origin() const { return stand_in_.origin(); }

  // Fixed answers: path -> answer object (JSON text), or "null" to drop one.
  void route(std::string_view path, const std::string& answer) {
    // Doubled braces are fmt escapes: status("/mcp", 404) sends
    // {"routes":{"/mcp":{"status":404}}}. The path is quoted here, but the answer goes in raw and
    // must already be valid JSON.
    stand_in_.control(fmt::format(R"({{"routes":{{{}:{}}}}})", to_json_string(path), answer));
  }
  void status(std::string_view path, int code) {
    route(path, fmt::format(R"({{"status":{}}})", code));
  }
  void document(std::string_view path, const json::value& body) {
    route(path, fmt::format(R"({{"status":200,"body":{}}})", to_json_string(to_json(body))));
  }
  void challenge(std::string_view path, const std::vector<std::string>& values) {
    json::array list;
    for (const auto& value : values) list.emplace_back(value);
    // The header's value is a list so that one answer can hold several challenge values in a given
    // order.
    json::object answer{{"status", 401}, {"headers", json::object{{"WWW-Authenticate", list}}}};
    route(path, to_json(answer));
  }

  json::object resource_document(const std::string& issuer) {
    // The resource is fixed to /mcp, whatever path the document is served on; a test that needs
    // another one overwrites the member.
    return {{"resource", origin() + "/mcp"},
            {"authorization_servers", json::array{issuer.c_str()}}};
  }
  // Passes every check as it stands, so a case that changes one member fails or passes because of
  // that member alone.
  json::object server_document() {
    return {{"issuer", origin()},
            {"authorization_endpoint", origin() + "/authorize"},
            {"token_endpoint", origin() + "/token"},
            {"code_challenge_methods_supported", json::array{"S256"}}};
  }

  // "METHOD path" of every logged request, in order.
  std::vector<std::string> log() {
    std::vector<std::string> lines;
    for (const auto& entry : stand_in_.requests())
      lines.push_back(fmt::format("{} {}", entry.at("method").as_string().c_str(),
                                  entry.at("path").as_string().c_str()));
    return lines;
  }
  // The views may point into temporary strings of the caller's expression; they live until the
  // call is over, and the returned lines are copies.
  std::vector<std::string> gets(std::initializer_list<std::string_view> paths) {
    std::vector<std::string> lines;
    for (const auto path : paths) lines.push_back(fmt::format("GET {}", path));
    return lines;
  }

  test::McpOAuthStandIn stand_in_;
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A 404 or 405 says nothing about sign-in, so discovery continues as it does after a 401; the 401
// here is scripted without a challenge.
TEST_F(Discover, TheProbeIsABareInitializeAndOnlyASuccessEndsTheDiscovery) {
  for (const int code : {200, 404, 405, 401}) {
    SCOPED_TRACE(code);
    stand_in_.reset();
    status("/mcp", code);
    const auto found = discover(origin() + "/mcp");
    if (code == 200) {
      ASSERT_FALSE(found);
      // The text says that this server does not ask for a sign-in. Success is reported through the
      // error side because there is no authorization server to return.
      EXPECT_EQ(found.error(), "MCP OAuth: этот сервер не просит входа");
      EXPECT_EQ(log(), std::vector<std::string>{"POST /mcp"});
    } else {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found->issuer, origin());
      EXPECT_EQ(found->resource, origin() + "/mcp");
      EXPECT_EQ(found->server.token_endpoint, origin() + "/token");
      // Neither the root resource address nor the OpenID address shows up, because the first
      // usable document of each kind ends its search.
      EXPECT_EQ(log(), concat({"POST /mcp"}, gets({std::string(kPr) + "/mcp", kAs})));
    }

    // Checked after both outcomes, since the probe must look the same whatever the server answers
    // to it.
    const auto probe = stand_in_.requests("/mcp").at(0).as_object();
    const auto body = parse_json(probe.at("body").as_string()).value();
    EXPECT_EQ(body.at("jsonrpc"), json::value("2.0"));
    EXPECT_EQ(body.at("id"), json::value(0));
    EXPECT_EQ(body.at("method"), json::value("initialize"));
    EXPECT_EQ(body.at("params").at("protocolVersion"), json::value(mcp::kProtocolVersion));
    EXPECT_EQ(body.at("params").at("capabilities"), json::value(json::object()));
    EXPECT_EQ(body.at("params").at("clientInfo"), json::value(mcp::client_info()));
    std::vector<std::string> names;
    for (const auto& header : probe.at("headers").as_object()) names.emplace_back(header.key());
    std::ranges::sort(names);
    // The whole set of names is compared, so any extra header on the probe, such as a credential,
    // fails the test.
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "content-length", "content-type", "host",
                                               "user-agent"}));
    const auto& headers = probe.at("headers").as_object();
    EXPECT_EQ(headers.at("content-type"), json::value("application/json"));
    EXPECT_EQ(headers.at("accept"), json::value("application/json, text/event-stream"));
    // Built from the application's version constant, so the expectation follows a version change.
    EXPECT_EQ(headers.at("user-agent"),
              json::value(fmt::format("Zendrik-Desktop/{}", app_config::kVersion)));
  }
}

TEST_F(Discover, TheFirstPrintableBearerChallengeNamesTheDocumentAndScope) {
  // This document has no resource member and is still accepted; a missing member is not treated as
  // a mismatch.
  document("/meta/pr", json::object{{"authorization_servers", json::array{origin().c_str()}}});
  // The second value holds no Bearer challenge at all, and the third puts Basic before Bearer in
  // one value, so the reader has to search both across values and within one.
  challenge(
      "/mcp",
      {
          // A byte outside printable ASCII: this value is skipped.
          R"(Bearer resource_metadata="/unused-é", scope="wrong")",
          R"(Basic realm="x")",
          fmt::format(R"(Basic realm="x", Bearer resource_metadata="{}/meta/pr", scope="s1 s2")",
                      origin()),
      });
  const auto found = discover(origin() + "/mcp");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->scope, "s1 s2");
  // The address in the challenge replaces the well-known resource addresses; they are not asked as
  // well.
  EXPECT_EQ(log(), concat({"POST /mcp"}, gets({"/meta/pr", kAs})));
}

TEST_F(Discover, AnUnusableMetadataAddressInTheChallengeEndsTheDiscovery) {
  const auto other =
      fmt::format("http://127.0.0.2:{}/meta/pr", origin().substr(origin().rfind(':') + 1));
  struct Case {
    std::string challenge;
    std::string error;
  };
  for (const auto& c : {Case{fmt::format(R"(Bearer resource_metadata="{}")", other),
                             fmt::format("MCP OAuth: адрес {} не использует HTTPS", other)},
                        Case{R"(Bearer resource_metadata="")", "MCP OAuth: неверный адрес "}}) {
    SCOPED_TRACE(c.challenge);
    stand_in_.reset();
    challenge("/mcp", {c.challenge});
    const auto found = discover(origin() + "/mcp");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), c.error);
    // There is no fallback to the well-known addresses: once a challenge names an address that
    // cannot be used, nothing more is requested.
    EXPECT_EQ(log(), std::vector<std::string>{"POST /mcp"});
  }
}

TEST_F(Discover, CandidatesFollowTheServerPathAndTheIssuerPath) {
  // The server's path, trailing "/" dropped, then the root.
  status("/api/mcp/", 404);
  // The well-known part goes between the origin and the server's path, not behind the path.
  status(std::string(kPr) + "/api/mcp", 404);
  status(kPr, 404);
  auto found = discover(origin() + "/api/mcp/");
  ASSERT_TRUE(found) << found.error();
  // The probe keeps the trailing slash the caller gave; just the metadata address loses it. With
  // both resource addresses at 404, the server's own origin serves as the issuer.
  EXPECT_EQ(log(), concat({"POST /api/mcp/"}, gets({std::string(kPr) + "/api/mcp", kPr, kAs})));

  // An issuer with a path: three addresses, and none answering after a
  // protected-resource document was accepted is an error naming it.
  stand_in_.reset();
  status("/mcp", 401);
  const auto issuer = origin() + "/tenant/";
  document(std::string(kPr) + "/mcp", resource_document(issuer));
  // For the issuer path /tenant/ the first two addresses put the well-known part before /tenant,
  // the third puts it after. The order is checked below through the log.
  for (const auto& path : {std::string(kAs) + "/tenant", std::string(kOidc) + "/tenant",
                           "/tenant" + std::string(kOidc)})
    status(path, 404);
  found = discover(origin() + "/mcp");
  ASSERT_FALSE(found);
  // The issuer appears as the document wrote it, slash included. The origin's defaults are not
  // used here, because an accepted document has named another issuer.
  EXPECT_EQ(found.error(), "MCP OAuth: не найдены метаданные сервера авторизации " + issuer);
  EXPECT_EQ(log(), concat({"POST /mcp"},
                          gets({std::string(kPr) + "/mcp", std::string(kAs) + "/tenant",
                                std::string(kOidc) + "/tenant", "/tenant" + std::string(kOidc)})));
}

TEST_F(Discover, AuthorizationServerDocumentsAreCheckedBeforeUse) {
  struct Case {
    std::string name;
    // Edits a freshly built server_document(), so changes do not add up over the cases.
    std::function<void(json::object&)> change;
    std::string error;  // empty: accepted
  };
  // Declared before the cases because a lambda refers to it. The padded document is valid JSON
  // with all its required members, so its size is what gets it refused.
  const std::string padding(300'000, 'x');
  // Issuers are compared with trailing slashes ignored but letter case kept. A missing method list
  // is accepted, while a present one must contain S256 in exactly that spelling.
  const std::vector<Case> cases = {
      {"issuer with a trailing slash", [&](json::object& d) { d["issuer"] = origin() + "//"; }, ""},
      {"issuer in other case", [&](json::object& d) { d["issuer"] = "HTTP" + origin().substr(4); },
       fmt::format("MCP OAuth: метаданные выданы для HTTP{}, а не для {}", origin().substr(4),
                   origin())},
      {"only plain",
       [](json::object& d) { d["code_challenge_methods_supported"] = json::array{"plain"}; },
       "MCP OAuth: сервер не поддерживает PKCE S256"},
      {"only s256",
       [](json::object& d) { d["code_challenge_methods_supported"] = json::array{"s256"}; },
       "MCP OAuth: сервер не поддерживает PKCE S256"},
      {"no method list", [](json::object& d) { d.erase("code_challenge_methods_supported"); }, ""},
      {"null issuer", [](json::object& d) { d["issuer"] = nullptr; }, ""},
      {"no token endpoint", [](json::object& d) { d.erase("token_endpoint"); },
       "MCP OAuth: метаданные сервера авторизации не разобраны"},
      {"a 300 KB body", [&](json::object& d) { d["zz"] = padding; },
       "MCP OAuth: метаданные сервера авторизации не разобраны"},
      {"a plain-http endpoint elsewhere",
       [](json::object& d) { d["token_endpoint"] = "http://auth.example/token"; },
       "MCP OAuth: адрес http://auth.example/token не использует HTTPS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in_.reset();
    status("/mcp", 401);
    auto doc = server_document();
    c.change(doc);
    document(kAs, doc);
    status(kOidc, 404);
    const auto found = discover(origin() + "/mcp");
    if (c.error.empty()) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found->server.authorization_endpoint, origin() + "/authorize");
    } else {
      ASSERT_FALSE(found);
      // The reported error is the one from the failed check, although the address asked after it
      // answered 404.
      EXPECT_EQ(found.error(), c.error);
    }
    // A failed check moves on to the next address; the first accepted ends.
    EXPECT_EQ(log().back(), "GET " + std::string(c.error.empty() ? kAs : kOidc));
  }

  // A member named twice makes the whole document unreadable.
  stand_in_.reset();
  status("/mcp", 401);
  // Written as text because a json::object cannot hold a key twice. Either endpoint would pass
  // alone, so the repetition is the sole reason for the refusal.
  const auto twice = fmt::format(
      R"({{"issuer":"{0}","authorization_endpoint":"{0}/a","authorization_endpoint":"{0}/b","token_endpoint":"{0}/token"}})",
      origin());
  route(kAs, fmt::format(R"({{"status":200,"body":{}}})", to_json_string(twice)));
  status(kOidc, 404);
  const auto found = discover(origin() + "/mcp");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "MCP OAuth: метаданные сервера авторизации не разобраны");
}

TEST_F(Discover, WithNothingReachableTheOriginsDefaultsApply) {
  status("/mcp", 401);
  // With a 500 everywhere no resource document is accepted, which is the condition for falling
  // back to defaults instead of failing.
  for (const auto& path :
       {std::string(kPr) + "/mcp", std::string(kPr), std::string(kAs), std::string(kOidc)})
    status(path, 500);
  // The slash and the fragment are there to be dropped: the resource below comes out as /mcp.
  const auto defaults = discover(origin() + "/mcp/#frag");
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->issuer, origin());
  EXPECT_EQ(defaults->resource, origin() + "/mcp");
  // Members not set here keep their initial values, so the comparison also fails if discovery
  // fills in anything beyond the three endpoints.
  AuthServer expected;
  expected.authorization_endpoint = origin() + "/authorize";
  expected.token_endpoint = origin() + "/token";
  expected.registration_endpoint = origin() + "/register";
  EXPECT_EQ(defaults->server, expected);
  EXPECT_EQ(defaults->scope, std::nullopt);
}

TEST_F(Discover, ABlankChallengeScopeFallsBackToTheDocumentsScopes) {
  challenge("/mcp", {R"(Bearer scope="   ")"});
  auto resource = resource_document(origin());
  resource["scopes_supported"] = json::array{"a", "b"};
  document(std::string(kPr) + "/mcp", resource);
  const auto found = discover(origin() + "/mcp");
  ASSERT_TRUE(found) << found.error();
  // The listed scopes are joined with single spaces in document order: ["a","b"] becomes "a b".
  EXPECT_EQ(found->scope, "a b");
}

TEST_F(Discover, AResourceDocumentMustSpeakForThisServer) {
  struct Case {
    std::string resource;
    bool accepted;
  };
  // A document may name the server's address or its origin. /mc is a prefix of /mcp as text but
  // not as a path, and /mcp/more lies below the server, so both are refused.
  for (const auto& c :
       {Case{origin() + "/mcp", true}, Case{origin() + "/", true}, Case{origin(), true},
        Case{origin() + "/mc", false}, Case{"https://other.example/mcp", false},
        Case{origin() + "/mcp/more", false}}) {
    SCOPED_TRACE(c.resource);
    stand_in_.reset();
    status("/mcp", 401);
    auto resource = resource_document(origin());
    resource["resource"] = c.resource;
    resource["scopes_supported"] = json::array{"from-document"};
    document(std::string(kPr) + "/mcp", resource);
    status(kPr, 404);
    const auto found = discover(origin() + "/mcp");
    ASSERT_TRUE(found) << found.error();
    // An accepted resource is kept as written, so the origin with a slash stays that way; a
    // refused one gives way to the server's own address.
    EXPECT_EQ(found->resource, c.accepted ? c.resource : origin() + "/mcp");
    EXPECT_EQ(found->scope,
              c.accepted ? std::optional<std::string>("from-document") : std::nullopt);
    // Exactly one request to the root address shows that a refusal moves on to it, and none that
    // an accepted document ends the search.
    const auto root_asked = std::ranges::count(log(), "GET " + std::string(kPr)) == 1;
    EXPECT_EQ(root_asked, !c.accepted);
  }
}

TEST_F(Discover, RedirectsAreFollowedOnlyToSecureAddresses) {
  const auto port = origin().substr(origin().rfind(':') + 1);
  struct Case {
    std::string target;
    bool followed;
  };
  for (const auto& c : {Case{origin() + "/moved/pr", true},
                        Case{fmt::format("http://127.0.0.2:{}/moved/pr", port), false}}) {
    SCOPED_TRACE(c.target);
    stand_in_.reset();
    status("/mcp", 401);
    route(std::string(kPr) + "/mcp",
          fmt::format(R"({{"status":302,"headers":{{"Location":{}}}}})", to_json_string(c.target)));
    auto resource = resource_document(origin());
    // This scope exists in the moved document alone, so finding it proves that the redirect was
    // followed.
    resource["scopes_supported"] = json::array{"moved"};
    document("/moved/pr", resource);
    const auto found = discover(origin() + "/mcp");
    // A refused redirect costs one candidate and not the discovery, which still succeeds from the
    // remaining addresses.
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->scope, c.followed ? std::optional<std::string>("moved") : std::nullopt);
    EXPECT_EQ(std::ranges::count(log(), "GET /moved/pr"), c.followed ? 1 : 0);
  }
  // The probe's own redirect to such an address fails the probe.
  stand_in_.reset();
  // A 307 keeps the method and body, so following it would repeat the POST at the other address.
  route(
      "/mcp",
      fmt::format(R"({{"status":307,"headers":{{"Location":"http://127.0.0.2:{}/mcp"}}}})", port));
  const auto found = discover(origin() + "/mcp");
  ASSERT_FALSE(found);
  // What follows the dash is the detail of the failure, so just the fixed beginning is compared.
  EXPECT_TRUE(found.error().starts_with("MCP OAuth: сервер не отвечает — ")) << found.error();
  EXPECT_EQ(log(), std::vector<std::string>{"POST /mcp"});
}

}  // namespace
}  // namespace zendrik::mcp_oauth
