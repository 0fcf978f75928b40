// Serving one connection of the GigaChat proxy: read the request, check its
// path and key, get an access token, forward it (a chat body translated) to
// the listener's upstream with retries after 429 and one after 401, and send
// GigaChat's answer back (chat answers and the personal model list
// translated).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zendrik::http {
class Client;
}

namespace zendrik::giga_proxy {

class TokenCache;

// GigaChat's body is read in pieces of at most this many bytes.
inline constexpr std::size_t kPieceBytes = 8192;

inline constexpr std::string_view kNoSuchPathText = "Нет такого пути у прокси Giga";
inline constexpr std::string_view kNoKeyText = "Сохраните ключ авторизации Giga в настройках";
inline constexpr std::string_view kTooManyRequestsText =
    "GigaChat: слишком много запросов подряд — лимит вашего тарифа. Подождите минуту и повторите.";
inline constexpr std::string_view kTokenRefusedText = "Giga не принял токен";

// Serves one request on `connection` for the listener of `upstream` (a
// base URL without trailing "/"), with access tokens from `tokens`. The
// caller closes the connection. An error means the connection ended without
// an answer or with an incomplete one; the caller has nothing to do with it.
[[nodiscard]] std::expected<void, std::string> handle(int connection, const std::string& upstream,
                                                      const http::Client& client,
                                                      TokenCache& tokens);

// A whole JSON error answer {"error":{"message":…}} with the CORS headers.
void error_answer(int connection, std::uint16_t status, std::string_view reason,
                  std::string_view message);

}  // namespace zendrik::giga_proxy
