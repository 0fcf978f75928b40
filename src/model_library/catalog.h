// The maker's remote model catalogue: fetched as JSON and passed on
// unexamined; what it holds is the interface's business.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace zendrik::auth {
class SiteOriginNotices;
}

namespace zendrik::model_library {

inline constexpr std::string_view kCatalogSetting = "ZENDRIK_MODEL_CATALOG_URL";
inline constexpr std::string_view kCatalogPath = "/api/desktop/model-catalog";
// The whole fetch, redirects and body included.
inline constexpr std::chrono::milliseconds kCatalogLimit{30'000};

// The setting as the whole address when it is set and not blank (its
// "VITE_" twin only when it is unset), else the maker's API origin followed
// by kCatalogPath.
std::string model_catalog_url(auth::SiteOriginNotices& notices);

// The catalogue's JSON as received, or fetch_json's error text unchanged.
[[nodiscard]] std::expected<boost::json::value, std::string> model_catalog_remote(
    std::string_view url, std::chrono::milliseconds limit = kCatalogLimit);

}  // namespace zendrik::model_library
