#include "auth/site.h"

#include "app_config/identity.h"
#include "http/url.h"
#include "platform/env.h"

#include <fmt/format.h>

#include <cstdio>

namespace zendrik::auth {

void SiteOriginNotices::report_ignored(const std::string& value) {
  std::lock_guard lock(mutex_);
  if (value == last_reported_) return;
  last_reported_ = value;
  fmt::print(stderr, "zendrik: {} is not an http(s) origin and is ignored: {}\n",
             kSiteOriginSetting, value);
}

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

std::string site_origin(SiteOriginNotices& notices) {
  auto value = platform::env_value(kSiteOriginSetting);
  if (value) {
    std::string origin = usable_site_origin(*value);
    if (!origin.empty()) return origin;
    notices.report_ignored(*value);
  }
  return std::string(builtin_site_origin());
}

std::string remote_auth_config_url(SiteOriginNotices& notices) {
  return site_origin(notices) + "/.well-known/zendrik-desktop-auth.json";
}
std::string second_remote_auth_config_url(SiteOriginNotices& notices) {
  return site_origin(notices) + "/.well-known/zendrik-kavorent-auth.json";
}
std::string design_files_url(SiteOriginNotices& notices) {
  return site_origin(notices) + "/api/design/files";
}
std::string builtin_id_api_base(SiteOriginNotices& notices) {
  return site_origin(notices) + "/api/id";
}

}  // namespace zendrik::auth
