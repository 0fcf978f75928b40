// The base URL, its port, which URLs are local, and joining error texts.
#include <gtest/gtest.h>

#include "runtime_manager/endpoint.h"

namespace zendrik::runtime_manager {
namespace {

// No option gives the default address, but an empty one stays empty. All trailing slashes go and
// nothing else changes: case and blanks stay, so a blank after the slash keeps that slash.
TEST(RuntimeEndpoint, NormalizeRuntimeUrl) {
  struct Row {
    std::optional<std::string> option;
    std::string expected;
  } rows[] = {
      {std::nullopt, "http://localhost:8100"},
      {"http://127.0.0.1:9000///", "http://127.0.0.1:9000"},
      {"///", ""},
      {"", ""},
      {" http://Host:1/ ", " http://Host:1/ "},
      {" http://Host:1/", " http://Host:1"},
  };
  for (const Row& row : rows) EXPECT_EQ(normalize_runtime_url(row.option), row.expected);
}

// An explicit port wins, even 0; otherwise the scheme's default counts. An unknown scheme, text
// that is no URL or a port above 65535 gives 8100.
TEST(RuntimeEndpoint, PortFromUrl) {
  struct Row {
    const char* url;
    const char* port;
  } rows[] = {
      {"http://localhost", "80"},         {"https://localhost", "443"},
      {"http://localhost:8100/", "8100"}, {"http://localhost:80", "80"},
      {"HTTP://LOCALHOST:9", "9"},        {"ws://localhost", "80"},
      {"wss://localhost", "443"},         {"ftp://localhost", "21"},
      {"ftp://localhost:2121", "2121"},   {"gopher://localhost", "8100"},
      {"localhost:8100", "8100"},         {"not a url", "8100"},
      {"http://localhost:99999", "8100"}, {"http://[::1]:7000", "7000"},
      {"http://127.0.0.1:0", "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(runtime_port_from_url(row.url), row.port);
  }
}

TEST(RuntimeEndpoint, IsLocalUrlFollowsWhatwgHosts) {
  struct Row {
    const char* url;
    bool local;
  } rows[] = {
      {"http://localhost:8100", true},
      {"http://LOCALHOST:8100", true},
      {"https://127.10.0.1", true},
      {"http://[::1]:8100", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://127.1:8100", true},
      {"http://0x7f.0.0.1:8100", true},
      {"http://2130706433:8100", true},
      {"http://0177.0.0.1/", true},
      {"http://%6c%6fcalhost/", true},
      {"http://192.168.1.5:8100", false},
      {"http://128.0.0.1", false},
      {"ws://localhost:8100", false},
      {"localhost:8100", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"http://localhost.example:8100", false},
      {"http://user@evil.example#@localhost", false},
      {"", false},
      {"http://", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(is_local_url(row.url), row.local);
  }
}

// The previous error is trimmed, including the wide blank U+3000, and added only if it says
// something new. Trailing dots do not count in that comparison: "A" and "A..." are the same. When
// added, it keeps its own dot.
TEST(RuntimeEndpoint, WithPreviousError) {
  struct Row {
    std::string message;
    std::string previous;
    std::string expected;
  } rows[] = {
      {"A.", "", "A."},
      {"A.", " \n\u3000", "A."},
      {"A.", "A", "A."},
      {"A", "A...", "A"},
      {"B", "  A.  ", "B Последняя ошибка: A."},
      {"Порт занят. Адрес: x.", "Порт занят. Адрес: x.", "Порт занят. Адрес: x."},
      {"B", "Runtime stopped: exit status: 1",
       "B Последняя ошибка: Runtime stopped: exit status: 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.previous);
    EXPECT_EQ(with_previous_error(row.message, row.previous), row.expected);
  }
}

}  // namespace
}  // namespace zendrik::runtime_manager
