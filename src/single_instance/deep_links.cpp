/*
 * Acts on URLs that reach the application through a second launch or the deep-link event. Both
 * ways offer them to the sign-in callback handler. A second launch shows the window at once and
 * passes each argument on unchanged, while the event path normalises the URLs first and shows the
 * window only for a match.
 */
#include "single_instance/deep_links.h"

#include <optional>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "auth/desktop_callback.h"
#include "lib/json.h"
#include "lib/state_registry.h"
#include "platform/text.h"

namespace zendrik::single_instance {
namespace {

// The URL as a URL serialiser writes it (scheme and host in lower case), or
// nothing when the text is not an absolute URL.
std::optional<std::string> serialised_url(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  u.normalize_scheme();
  if (u.has_authority()) {
    u.set_encoded_host(platform::ascii_lower(u.encoded_host()));
  }
  return std::string(u.buffer());
}

}  // namespace

bool is_deep_link_argument(std::string_view argument) {
  return auth::is_desktop_redirect_uri(argument);
}

void handle_second_launch(AppHandle& app, const std::vector<std::string>& argv,
                          const std::function<void()>& show_main) {
  show_main();
  const auto auth = app.states().get<auth::AuthState>();
  if (!auth) return;
  for (const auto& argument : argv) {
    if (!is_deep_link_argument(argument)) continue;
    (void)auth::handle_desktop_auth_callback(*auth, argument);
    // An array even for one URL, the shape handle_deep_link_event expects.
    boost::json::array payload;
    payload.emplace_back(argument);
    try {
      app.events().emit(kDeepLinkEvent, payload);
    } catch (...) {
      // An event that cannot be delivered is no failure of the launch.
    }
  }
}

void handle_deep_link_event(auth::AuthState& auth, std::string_view payload_json,
                            const std::function<void()>& show_main) {
  auto payload = parse_json(payload_json);
  if (!payload || !payload->is_array()) return;
  // Collected before any is acted on, so a bad last item still rejects the whole payload.
  std::vector<std::string> urls;
  for (const auto& item : payload->get_array()) {
    if (!item.is_string()) return;
    auto url = serialised_url(item.get_string());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  for (const auto& url : urls) {
    if (url == kMailReturnUrl) {
      show_main();
    } else if (auth::handle_desktop_auth_callback(auth, url)) {
      show_main();
    }
  }
}

}  // namespace zendrik::single_instance
