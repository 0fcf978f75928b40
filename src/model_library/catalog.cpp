/*
 * Picks the model catalogue's address, letting an environment setting override the maker's origin,
 * and downloads its JSON.
 */
#include "model_library/catalog.h"

#include <utility>

#include "auth/fetch_json.h"
#include "auth/provider_config.h"
#include "platform/env.h"

namespace zendrik::model_library {

std::string model_catalog_url(auth::SiteOriginNotices& notices) {
  if (auto configured = platform::env_value(kCatalogSetting)) return std::move(*configured);
  return auth::zendrik_api_origin(notices) + std::string(kCatalogPath);
}

[[nodiscard]] std::expected<boost::json::value, std::string> model_catalog_remote(
    std::string_view url, std::chrono::milliseconds limit) {
  // The limit becomes one fixed deadline, counted from this call on the monotonic clock.
  return auth::fetch_json(url, std::chrono::steady_clock::now() + limit);
}

}  // namespace zendrik::model_library
