#include "auth/desktop_callback.h"

#include <optional>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace zendrik::auth {
namespace {

bool has_scheme(std::string_view text, std::string_view scheme) {
  return text.size() >= scheme.size() + 3 && text.substr(0, scheme.size()) == scheme &&
         text.substr(scheme.size(), 3) == "://";
}

std::optional<std::string> last_state_parameter(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  // URL schemes are case-insensitive; a URL parser writes them in lower case.
  u.normalize_scheme();
  if (u.scheme() != kDesktopScheme && u.scheme() != kKavorentScheme) return std::nullopt;
  std::optional<std::string> state;
  // Form decoding: percent escapes, and "+" as a space.
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  for (const auto& param : u.params(form))
    if (param.key == "state") state = param.has_value ? std::string(param.value) : std::string();
  return state;
}

}  // namespace

bool is_desktop_redirect_uri(std::string_view uri) {
  return has_scheme(uri, kDesktopScheme) || has_scheme(uri, kKavorentScheme);
}

[[nodiscard]] std::expected<CallbackReceiver, std::string> register_desktop_auth_callback(
    AuthState& state, const std::string& oauth_state) {
  auto [sender, receiver] = oneshot<CallbackCompletion>();
  auto stored = state.pending->with([&](auto& map) {
    // A second registration under one state replaces (and closes) the first.
    map.insert_or_assign(oauth_state, std::move(sender));
  });
  if (!stored) return std::unexpected(std::string(kPoisonedText));
  return std::move(receiver);
}

bool handle_desktop_auth_callback(AuthState& state, std::string_view url) {
  const auto oauth_state = last_state_parameter(url);
  if (!oauth_state) return false;
  // Taken out under the lock, completed after it is released.
  auto taken = state.pending->with([&](auto& map) -> std::optional<CallbackSender> {
    auto it = map.find(*oauth_state);
    if (it == map.end()) return std::nullopt;
    CallbackSender sender = std::move(it->second);
    map.erase(it);
    return std::optional<CallbackSender>(std::move(sender));
  });
  if (!taken || !*taken) return false;
  // A flow that stopped waiting meanwhile is no failure of the delivery.
  (*taken)->send(CallbackCompletion(std::string(url)));
  return true;
}

}  // namespace zendrik::auth
