/*
 * Resolves the proxy's upstream addresses and retry time unit, each from its setting or a built-in
 * value. The addresses share one normaliser, which leaves the built-in text untouched.
 */
#include "giga_proxy/settings.h"

#include "platform/env.h"
#include "platform/text.h"

#include <charconv>

namespace zendrik::giga_proxy {
namespace {

std::string address_setting(std::string_view name, std::string_view built_in) {
  auto value = platform::env_value(name);
  if (!value) return std::string(built_in);
  std::string_view address = platform::trim(*value);
  while (address.ends_with('/')) address.remove_suffix(1);
  // The view points into the local `value`, so the result has to be copied out before returning.
  return std::string(address);
}

}  // namespace

std::string default_base() {
  return address_setting(kApiBaseSetting, kBuiltInApiBase);
}

std::string upstream_base(std::string_view address) {
  if (address.empty() || address == kBuiltInApiBase) return default_base();
  return std::string(address);
}

std::string second_base() {
  return address_setting(kSecondBaseSetting, kBuiltInSecondBase);
}

std::string oauth_url() {
  return address_setting(kOauthUrlSetting, kBuiltInOauthUrl);
}

std::chrono::milliseconds retry_unit() {
  constexpr std::chrono::milliseconds kDefault{1000};
  auto value = platform::env_value(kRetryUnitSetting);
  if (!value) return kDefault;
  std::string_view text = platform::trim(*value);
  std::uint32_t ms = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The whole text must be digits: "500ms" stops the parse at "m" and gives 1000 ms, as do an
  // empty text, "0" and a number too large for 32 bits.
  if (error != std::errc() || end != text.data() + text.size() || ms == 0) return kDefault;
  return std::chrono::milliseconds(ms);
}

}  // namespace zendrik::giga_proxy
