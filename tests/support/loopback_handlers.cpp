// The ready-made handlers of loopback_server.h.
#include <charconv>

#include <fmt/format.h>

#include "support/loopback_server.h"

namespace zendrik::test {
namespace {

// Without a '?' find returns npos and the whole target is kept; "/a?b=1" gives "/a".
std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find('?'));
}

}  // namespace

// The handler keeps the headers and the body and passes copies to each respond call, so it can
// answer any number of requests.
Handler reply(int status, HeaderList headers, std::string body) {
  return
      [status, headers = std::move(headers), body = std::move(body)](
          const RecordedRequest&, Exchange& exchange) { exchange.respond(status, headers, body); };
}

Handler redirect(int status, std::string location) {
  return reply(status, {{"Location", std::move(location)}});
}

Handler redirect_without_location(int status) {
  return reply(status);
}

std::string chain_path(int redirects) {
  return fmt::format("/chain/{}", redirects);
}

// Keeps no state between requests, since the number of redirects left travels in the path.
// "/chain/2" redirects to "/chain/1", that to "/chain/0", and there the last handler answers. A
// query is ignored and not carried into the next Location.
Handler redirect_chain(int status, Handler last) {
  return [status, last = std::move(last)](const RecordedRequest& request, Exchange& exchange) {
    std::string_view path = path_of(request.target);
    constexpr std::string_view kPrefix = "/chain/";
    int left = -1;
    if (path.starts_with(kPrefix)) {
      path.remove_prefix(kPrefix.size());
      auto [end, error] = std::from_chars(path.data(), path.data() + path.size(), left);
      // The number must fill the rest of the path: "/chain/" and "/chain/2x" both end in the 404,
      // as does a negative number.
      if (error != std::errc{} || end != path.data() + path.size()) left = -1;
    }
    if (left < 0) {
      exchange.respond(404, {}, "not a chain path");
    } else if (left == 0) {
      last(request, exchange);
    } else {
      exchange.respond(status, {{"Location", chain_path(left - 1)}}, {});
    }
  };
}

// Compares whole paths without the query, in table order, so the first of two equal routes wins.
// The chosen handler still sees the full target.
Handler routes(std::vector<std::pair<std::string, Handler>> table, Handler fallback) {
  return [table = std::move(table), fallback = std::move(fallback)](const RecordedRequest& request,
                                                                    Exchange& exchange) {
    const std::string_view path = path_of(request.target);
    for (const auto& [route, handler] : table) {
      if (route == path) return handler(request, exchange);
    }
    fallback(request, exchange);
  };
}

// When the server stops, the stall ends early and the next handler still runs; its writes then
// fail on the socket that was shut down.
Handler stall_before_head(std::chrono::milliseconds delay, Handler then) {
  return [delay, then = std::move(then)](const RecordedRequest& request, Exchange& exchange) {
    exchange.stall(delay);
    then(request, exchange);
  };
}

Handler stall_mid_body(std::string first, std::chrono::milliseconds delay, std::string rest) {
  return [first = std::move(first), delay, rest = std::move(rest)](const RecordedRequest&,
                                                                   Exchange& exchange) {
    // The length covers both parts, for example 5 for "abc" and "de", so the client knows during
    // the stall that more must come.
    exchange.head(200, {{"Content-Type", "application/octet-stream"},
                        {"Content-Length", std::to_string(first.size() + rest.size())},
                        {"Connection", "close"}});
    exchange.write(first);
    exchange.stall(delay);
    exchange.write(rest);
  };
}

// To cut the body short, promised must exceed the size of first: with 3 bytes sent and 10
// promised, the client sees the end with 7 missing.
Handler cut_body(std::string first, std::size_t promised) {
  return [first = std::move(first), promised](const RecordedRequest&, Exchange& exchange) {
    exchange.head(200, {{"Content-Type", "application/octet-stream"},
                        {"Content-Length", std::to_string(promised)},
                        {"Connection", "close"}});
    exchange.write(first);
    // Marks the connection as gone, so the orderly close after the handler is skipped; on TLS no
    // closing alert is sent either.
    exchange.close();
  };
}

// No Content-Length is sent, so the end of the connection ends the stream. Three events have two
// gaps between them. An event must not contain a line break, because only its first line would get
// the "data: " prefix.
Handler event_stream(std::vector<std::string> events, std::chrono::milliseconds gap) {
  return [events = std::move(events), gap](const RecordedRequest&, Exchange& exchange) {
    exchange.head(200, {{"Content-Type", "text/event-stream"},
                        {"Cache-Control", "no-cache"},
                        {"Connection", "close"}});
    for (std::size_t i = 0; i < events.size() && !exchange.peer_gone(); ++i) {
      if (i > 0) exchange.stall(gap);
      exchange.write(fmt::format("data: {}\n\n", events[i]));
    }
  };
}

}  // namespace zendrik::test
