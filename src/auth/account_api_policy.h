// Which account API calls the application may forward for the interface:
// exactly nine forms, compared after the method was upper-cased and the
// path's outer "/" removed. Anything else is refused without a request.
#pragma once

#include <string_view>

namespace zendrik::auth::account_api_policy {

// GET oauth/providers, GET security/activity, PUT profile, PUT password,
// POST me/delete, POST me/delete/code, POST sessions/revoke-others,
// POST password/reset/request, and DELETE sessions/<id> with an id of 1 to
// 128 ASCII letters, digits, "-" and "_". Case-sensitive; a query or a
// fragment never matches.
bool allows(std::string_view method, std::string_view path);

}  // namespace zendrik::auth::account_api_policy
