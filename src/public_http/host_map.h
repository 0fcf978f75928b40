// The host map: names under ".test" pointed at loopback servers, so that
// stand-ins of outside services (search engines, public sites) can be
// reached through the guard without opening loopback to content. A listed
// name resolves only to its own address and only that name is admitted
// there: literal loopback URLs and every other name stay refused.
#pragma once

#include "http/ip_address.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace zendrik::public_http {

inline constexpr std::string_view kHostsFileSetting = "ZENDRIK_WEB_HOSTS_FILE";

// Lower-case name → its loopback address.
using HostMap = std::map<std::string, http::IpAddress, std::less<>>;

// Reads "<name> <address>" lines; blank lines and text from "#" to the end
// of a line are skipped. Every name must end in ".test" (no public resolver
// answers it) and be listed once; every address must be loopback (127/8 or
// ::1). The first line that breaks a rule fails the whole text, with a
// sentence naming that line.
[[nodiscard]] std::expected<HostMap, std::string> parse_host_map(std::string_view text);

// The map of the file at `path`. A file that cannot be read or breaks a rule
// is ignored whole (an empty map) with one line on stderr.
HostMap load_host_map(const std::filesystem::path& path);

// The map that ZENDRIK_WEB_HOSTS_FILE names (empty when unset), read once
// per process on first use and never changed after: every guard made with
// the defaults shares it.
std::shared_ptr<const HostMap> web_hosts();

}  // namespace zendrik::public_http
