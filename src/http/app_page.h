// Whether a web view's page is the interface embedded in this program. The
// shell serves it under its own scheme, app://localhost (any port), and
// some windows reach it as http://app.localhost (no port). Callers check the
// web view's label themselves; this reads only the URL the shell reported.
#pragma once

#include <string_view>

namespace zendrik::http {

// app://localhost on any port, without user name or password.
bool is_own_app_page(std::string_view url);

// is_own_app_page, or http://app.localhost without an explicit port and
// without user name or password.
bool is_interface_page(std::string_view url);

}  // namespace zendrik::http
