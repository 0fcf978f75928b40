// The scripts of the command channel, injected at document start into the
// top frame of app pages only:
// - the relay runs in the isolated world kChannelWorld, the only place where
//   the reply-capable message handler kChannelHandler exists;
// - the page script runs in the main world and defines
//   window.__zendrikShell { invoke(cmd, args), callback(fn, once),
//   dropCallback(id), commands, siteOrigin }, where `commands` is the frozen
//   list of the catalogue commands this process binds (plug-in commands are
//   not listed), so the page can leave out calls nobody would answer, and
//   `siteOrigin` the maker's site that the account addresses use (the site
//   address setting, else the built-in origin), so the page's account page
//   opens where sign-in goes.
// The two talk through `document` CustomEvents whose detail is JSON text:
// "zendrik:shell-request" {id, cmd, args} → handler → "zendrik:shell-reply"
// {id, reply: {ok, value | error}}; event batches arrive as
// "zendrik:shell-events" [{handler, id, event, payload}].
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zendrik::shell {

inline constexpr std::string_view kChannelWorld = "zendrik-shell";
inline constexpr std::string_view kChannelHandler = "zendrikShell";

std::string_view channel_relay_script();
std::string channel_page_script(const std::vector<std::string>& bound_commands,
                                std::string_view site_origin);

}  // namespace zendrik::shell
