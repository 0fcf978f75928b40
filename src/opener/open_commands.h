// The four commands that hand a folder or a link to the desktop's default
// application: the log folder, the application data folder, a page of the
// maker's site, and a web or mail link clicked in rendered text.
#pragma once

#include <string>
#include <string_view>

#include "lib/command_table.h"

namespace zendrik::opener {

inline constexpr std::string_view kExternalRefusedText = "External URL is not allowed";
inline constexpr std::string_view kLinkRefusedText = "Only web and mail links open from notes";

// The host of the maker's site (app-config's site origin without scheme,
// port or path).
std::string site_host();

// Whether desktop_external_open may open `url`, compared byte for byte:
// "https://" + host exactly, "https://" + host + "/…", "https://www." + host
// + "/…", or this application's macOS notification-settings link.
bool external_url_allowed(std::string_view url, std::string_view host);

// The trimmed link when it is a web or mail link (scheme compared without
// regard to ASCII case), else nothing.
std::optional<std::string> openable_link(std::string_view url);

// A "mailto:" link without its attach= and attachment= parameters (any
// letter case, percent-encoded names included), which some mail programs
// read as local files to attach. Anything else comes back unchanged.
std::string without_mail_attachments(std::string_view link);

void register_open_commands(CommandTable& table);

}  // namespace zendrik::opener
