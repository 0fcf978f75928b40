// The page the browser shows after an OAuth redirect reaches the
// application: a small dark card with a tick or a cross, a heading and a
// message, which closes itself after 1.2 seconds. Used by the loopback
// callback of the browser sign-in (and by the other OAuth flows).
#pragma once

#include <string>
#include <string_view>

namespace zendrik::auth {

inline constexpr std::string_view kCallbackSuccessHeading = "Вход выполнен";
inline constexpr std::string_view kCallbackFailureHeading = "Не удалось войти";

// "&" first (so entities in the text are escaped again), then "<", ">" and
// the double quote. The apostrophe stays.
std::string escape_callback_message(std::string_view message);

// The whole UTF-8 document: the success variant when `success`, else the
// failure variant, with the escaped message under the heading.
std::string oauth_callback_page_html(bool success, std::string_view message);

}  // namespace zendrik::auth
