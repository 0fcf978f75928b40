#include "auth/site.h"

#include "app_config/identity.h"
#include "http/url.h"
#include "platform/env.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

namespace zendrik::auth {
namespace {

// Says once per distinct value that the setting was ignored, so that a
// process that asks for addresses often does not repeat the line.
void report_ignored(const std::string& value) {
  static std::mutex mutex;
  static std::string last_reported;
  std::lock_guard lock(mutex);
  if (value == last_reported) return;
  last_reported = value;
  fmt::print(stderr, "zendrik: {} is not an http(s) origin and is ignored: {}\n",
             kSiteOriginSetting, value);
}

}  // namespace

std::string_view builtin_site_origin() {
  return app_config::kSiteOrigin;
}

std::string usable_site_origin(std::string_view text) {
  auto parsed = http::parse_url(text);
  if (!parsed || !http::is_web_scheme(*parsed)) return {};
  const auto& url = *parsed;
  if (!url.has_authority() || url.encoded_host().empty() || url.has_userinfo()) return {};
  if (!(url.encoded_path().empty() || url.encoded_path() == "/")) return {};
  if (url.has_query() || url.has_fragment()) return {};
  std::string origin = std::string(url.scheme()) + "://" + http::host_for_connection(url);
  if (url.has_port()) origin += ":" + std::string(url.port());
  return origin;
}

std::string site_origin() {
  auto value = platform::env_value(kSiteOriginSetting);
  if (value) {
    std::string origin = usable_site_origin(*value);
    if (!origin.empty()) return origin;
    report_ignored(*value);
  }
  return std::string(builtin_site_origin());
}

std::string remote_auth_config_url() {
  return site_origin() + "/.well-known/zendrik-desktop-auth.json";
}
std::string second_remote_auth_config_url() {
  return site_origin() + "/.well-known/zendrik-kavorent-auth.json";
}
std::string design_files_url() {
  return site_origin() + "/api/design/files";
}
std::string builtin_id_api_base() {
  return site_origin() + "/api/id";
}

}  // namespace zendrik::auth
