// The two roads by which the application's URLs arrive: the argv of a
// second launch, and the deep-link event "deep-link://new-url" (a JSON array
// of URLs). Both offer sign-in callbacks to the waiting sign-ins and bring
// the main window forward.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_state.h"
#include "lib/app_context.h"

namespace zendrik::single_instance {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
inline constexpr std::string_view kMailReturnUrl = "zendrik-desktop://mail/complete";

// An argument is a deep link when it begins with "zendrik-desktop://" or
// "zendrik-kavorent://" (exact bytes).
bool is_deep_link_argument(std::string_view argument);

// Second launch: bring the main window forward, then for every deep link in
// argv order offer it to the waiting sign-ins and emit the deep-link event
// with that one URL. Everything else in argv is dropped.
void handle_second_launch(AppHandle& app, const std::vector<std::string>& argv,
                          const std::function<void()>& show_main);

// Deep-link event: a payload that is not an array of valid absolute URLs is
// ignored whole. Each URL, in its serialised form: the exact mail return
// address brings the window forward; anything else is offered to the
// waiting sign-ins and brings the window forward only when one took it.
void handle_deep_link_event(auth::AuthState& auth, std::string_view payload_json,
                            const std::function<void()>& show_main);

}  // namespace zendrik::single_instance
