// The caller gates. The kernel gate admits only the main web view showing
// the app's own embedded interface (app://localhost, any port); the web
// tools, the permits, the command runner and the diagnostics reports use it
// too. The lab gate admits the same callers and, only when a development
// URL is configured, the main web view showing a page of that loopback
// development server. Both read the shell's Caller (labels and the URL read
// from the view), never anything page script says.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_context.h"

namespace zendrik::agent_kernel {

inline constexpr std::string_view kCallerUnavailable = "Kernel caller unavailable";
inline constexpr std::string_view kMainWebviewOnly =
    "Kernel is available only to the main local webview";

// An empty URL means the shell could not read it.
[[nodiscard]] std::expected<void, std::string> authorize(const Caller& caller);

}  // namespace zendrik::agent_kernel

namespace zendrik::agent_kernel_lab {

inline constexpr std::string_view kCannotIdentify = "Kernel lab: cannot identify caller";
inline constexpr std::string_view kMainWebviewOnly =
    "Kernel lab is available only to the main local webview";

// True when both URLs have the same tuple origin (scheme, host, port with
// the scheme's default filled in). Opaque origins (app:, file:, data:, …)
// equal nothing, not even themselves.
bool caller_allowed(std::string_view caller_url, std::string_view development_url);

// The lab gate with a given development URL (none: only the app page).
[[nodiscard]] std::expected<void, std::string> authorize(
    const Caller& caller, std::optional<std::string_view> development_url);

// The development URL of this build: the interface's development server in
// debug builds made with the ZENDRIK_DEV_SERVER option, else none.
std::optional<std::string_view> configured_development_url();

}  // namespace zendrik::agent_kernel_lab
