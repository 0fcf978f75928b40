/*
 * Decides whether a method and path pair may be forwarded. DELETE is settled entirely by the
 * session id check and never reaches the table; any other method must equal a table entry in both
 * parts. Comparison is exact, so callers normalize first.
 */
#include "auth/account_api_policy.h"

#include <array>

namespace zendrik::auth::account_api_policy {
namespace {

struct Form {
  std::string_view method, path;
};

constexpr std::array<Form, 8> kFixedForms{{
    {"GET", "oauth/providers"},
    {"GET", "security/activity"},
    {"PUT", "profile"},
    {"PUT", "password"},
    {"POST", "me/delete"},
    {"POST", "me/delete/code"},
    {"POST", "sessions/revoke-others"},
    {"POST", "password/reset/request"},
}};

constexpr std::string_view kSessionsPrefix = "sessions/";
constexpr std::size_t kMaxSessionId = 128;

// With "/", "." and "%" outside this set an id stays a single path segment: "sessions/a/b" and
// "sessions/.." are both refused.
bool is_session_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool allows(std::string_view method, std::string_view path) {
  if (method == "DELETE") {
    if (!path.starts_with(kSessionsPrefix)) return false;
    const std::string_view id = path.substr(kSessionsPrefix.size());
    if (id.empty() || id.size() > kMaxSessionId) return false;
    for (char c : id)
      if (!is_session_id_char(c)) return false;
    return true;
  }
  for (const Form& form : kFixedForms)
    if (form.method == method && form.path == path) return true;
  return false;
}

}  // namespace zendrik::auth::account_api_policy
