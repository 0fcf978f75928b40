// The maker's web site as the sign-in and account code addresses it.
//
// The built-in origin is the build's constant (app-config/app.json). The
// setting ZENDRIK_SITE_ORIGIN replaces it for every native sign-in and
// account address (the remote sign-in configuration and its second address,
// the design files API, the ID API base, the account profile and spaces), so
// a local stand-in of the site can take its place. Only an http or https
// origin counts (a path of "/" at most, no user, query or fragment); any other
// value is ignored with a line on stderr, once per distinct value (the
// notices AuthState keeps).
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace zendrik::auth {

inline constexpr std::string_view kSiteOriginSetting = "ZENDRIK_SITE_ORIGIN";

// Says that the setting was ignored, once per distinct value, so that a
// process that asks for addresses often does not repeat the line. Any thread.
class SiteOriginNotices {
 public:
  void report_ignored(const std::string& value);

 private:
  std::mutex mutex_;
  std::string last_reported_;
};

// The built-in origin: scheme and host, no trailing "/".
std::string_view builtin_site_origin();

// The override when it is usable, else the built-in origin; no trailing "/".
// Read afresh on every call; an override that is not used goes to `notices`.
std::string site_origin(SiteOriginNotices& notices);

// The origin ZENDRIK_SITE_ORIGIN names, or nothing when the text is not an
// http(s) origin (scheme and host, optional port, optional "/" as path).
std::string usable_site_origin(std::string_view text);

// The addresses formed from site_origin():
//   remote_auth_config_url         "/.well-known/zendrik-desktop-auth.json"
//   second_remote_auth_config_url  "/.well-known/zendrik-kavorent-auth.json"
//   design_files_url               "/api/design/files"
//   builtin_id_api_base            "/api/id"
std::string remote_auth_config_url(SiteOriginNotices& notices);
std::string second_remote_auth_config_url(SiteOriginNotices& notices);
std::string design_files_url(SiteOriginNotices& notices);
std::string builtin_id_api_base(SiteOriginNotices& notices);

}  // namespace zendrik::auth
