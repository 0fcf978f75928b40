// The maker's web site as the sign-in and account code addresses it.
//
// The built-in origin is the build's constant (app-config/app.json). The
// setting ZENDRIK_SITE_ORIGIN replaces it for every native sign-in and
// account address (the remote sign-in configuration and its second address,
// the design files API, the ID API base, the account profile and spaces), so
// a local stand-in of the site can take its place. Only an http or https
// origin counts (a path of "/" at most, no user, query or fragment); any other
// value is ignored with a line on stderr.
#pragma once

#include <string>
#include <string_view>

namespace zendrik::auth {

inline constexpr std::string_view kSiteOriginSetting = "ZENDRIK_SITE_ORIGIN";

// The built-in origin: scheme and host, no trailing "/".
std::string_view builtin_site_origin();

// The override when it is usable, else the built-in origin; no trailing "/".
// Read afresh on every call.
std::string site_origin();

// The origin ZENDRIK_SITE_ORIGIN names, or nothing when the text is not an
// http(s) origin (scheme and host, optional port, optional "/" as path).
std::string usable_site_origin(std::string_view text);

// The addresses formed from site_origin().
std::string remote_auth_config_url();         // "/.well-known/zendrik-desktop-auth.json"
std::string second_remote_auth_config_url();  // "/.well-known/zendrik-kavorent-auth.json"
std::string design_files_url();               // "/api/design/files"
std::string builtin_id_api_base();            // "/api/id"

}  // namespace zendrik::auth
