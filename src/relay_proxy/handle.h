// Serving one connection of the relay: read the request, route it to the
// registered provider, stream the answer back, log the exchange.
#pragma once

#include "http/headers.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zendrik::http {
class Client;
}

namespace zendrik::relay_proxy {

struct RelayState;

// The body is relayed in pieces of at most this many bytes.
inline constexpr std::size_t kPieceBytes = 8192;

inline constexpr std::string_view kUnknownProviderText =
    "Этот адрес провайдера не настроен в приложении";
inline constexpr std::string_view kNoSuchPathText = "Нет такого пути у провайдера";
inline constexpr std::string_view kMethodText = "Только GET и POST";
inline constexpr std::string_view kProviderTimeoutText = "Провайдер не ответил вовремя";
inline constexpr std::string_view kNoConnectionText = "Нет связи с провайдером";

// Reads one request from the connection, routes it by the relay's
// registered providers, answers it and logs it. The caller closes the
// connection afterwards.
void handle(int connection, const http::Client& client, RelayState& relay);

// A JSON error answer {"error":{"message":…}} with the CORS headers.
void error_answer(int connection, std::uint16_t status, std::string_view reason,
                  std::string_view message);

// The head of a relayed answer: the provider's status with the standard
// reason phrase, its headers (lower-case names) without hop-by-hop ones,
// access-control-*, content-length or values that are not visible ASCII,
// then the relay's CORS headers, Access-Control-Expose-Headers and
// "Connection: close". No length: the body ends with the connection.
std::string relayed_head(int status, const http::Headers& provider_headers);

// The request path split into upstream id, rest and query.
struct RoutedPath {
  std::string id, rest, query;
};
RoutedPath route_path(std::string_view target);

// The headers sent to the provider: the first authorization, content-type
// and accept header of the caller, in that order, under lower-case names.
http::Headers forwarded_headers(const http::Headers& caller_headers);

}  // namespace zendrik::relay_proxy
