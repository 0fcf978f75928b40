#include "mcp/http_start.h"

#include <boost/json/object.hpp>

#include "mcp/http_auth.h"
#include "mcp/http_transport.h"
#include "mcp/start.h"

namespace zendrik::mcp {

namespace json = boost::json;

namespace {

// A token holding one of these would end its header early.
bool splits_header(std::string_view token) {
  return token.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

json::value http_config(std::string_view url, const std::optional<std::string>& bearer, bool oauth,
                        std::uint64_t timeout_ms) {
  return json::object{
      {"bearer", bearer ? json::value(*bearer) : json::value(nullptr)},
      {"oauth", oauth},
      {"timeoutMs", timeout_ms},
      {"transport", "http"},
      {"url", url},
  };
}

[[nodiscard]] std::expected<json::value, std::string> mcp_start_http_server(
    McpState& state, const HttpStart& start) {
  auto turn = take_start_turn(state, start.id, start.timeout_ms);
  if (!turn) return std::unexpected(std::move(turn.error()));
  const std::uint64_t timeout_ms = turn->timeout_ms;

  // An empty bearer counts as none; only then is a stored sign-in used.
  std::optional<std::string> bearer = start.bearer;
  if (bearer && bearer->empty()) bearer.reset();
  std::shared_ptr<TokenSource> oauth = bearer ? nullptr : stored_sign_in(state, start.url);

  // A token goes nowhere it could be read on the way, and never splits its
  // header; both are refused before the running instance is touched.
  if (bearer && splits_header(*bearer)) return std::unexpected(std::string(kBadBearer));
  if ((bearer || oauth) && !token_url_allowed(start.url))
    return std::unexpected(std::string(kTokenNeedsSecureUrl));

  const json::value config = http_config(start.url, bearer, oauth != nullptr, timeout_ms);
  if (auto stopped = stop_locked(state, start.id); !stopped)
    return std::unexpected(std::move(stopped.error()));

  auto conn =
      std::make_shared<HttpConn>(start.url, bearer, oauth, challenge_note(state, start.url));
  auto result = initialize_http(*conn);
  if (!result) return std::unexpected(std::move(result.error()));
  if (oauth && result->is_object()) result->get_object()["_zendrikOAuth"] = true;

  SlotPtr slot = new_slot(state, std::move(conn), config, timeout_ms);
  return finish_start(state, start.id, slot, std::move(*result));
}

}  // namespace zendrik::mcp
