/*
 * Gives the command table four synchronous commands that open folders and links through the
 * opener. The folder commands create the folder first and answer its path; the link commands
 * answer true once the opener has accepted the link, else an error text. One link command compares
 * the URL with the site's own addresses, the other admits web and mail links and drops attachment
 * parameters. Both check before calling open_uri, which looks at neither scheme nor host.
 */
#include "opener/open_commands.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "app_config/identity.h"
#include "opener/opener.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace zendrik::opener {
namespace {

constexpr std::string_view kNotificationSettingsLink =
    "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=com.zendrik.desktop";

// Value of one hexadecimal digit in either case, -1 for another character: 'F' is lowered first
// and gives 'f' - 'a' + 10 = 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = platform::ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A query parameter's name as a mail program reads it: percent-decoded and
// lowercased.
std::string parameter_name(std::string_view parameter) {
  const std::string_view raw = parameter.substr(0, parameter.find('='));
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // The bound makes sure both digits exist; a cut-off or malformed escape stays as written.
    // "%41ttach" gives 4 * 16 + 1 = 65, an 'A', and ends as "attach".
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int high = hex_value(raw[i + 1]);
      const int low = hex_value(raw[i + 2]);
      if (high >= 0 && low >= 0) {
        name.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    name.push_back(raw[i]);
  }
  // Lowering follows decoding because an escape can itself produce a capital letter.
  return platform::ascii_lower(name);
}

// Creates the folder (and its parents), hands it to the opener and answers
// its path as text.
[[nodiscard]] std::expected<std::string, std::string> open_folder(
    const std::filesystem::path& folder) {
  std::error_code error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  if (auto opened = open_path(folder); !opened) return std::unexpected(opened.error());
  return platform::lossy_utf8(folder.native());
}

}  // namespace

std::string site_host() {
  std::string_view origin = app_config::kSiteOrigin;
  if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) {
    origin.remove_prefix(scheme + 3);
  }
  return std::string(origin.substr(0, origin.find_first_of(":/")));
}

bool external_url_allowed(std::string_view url, std::string_view host) {
  // The slash required after the host keeps out longer hosts that merely begin with the same text.
  const std::string site = "https://" + std::string(host);
  const std::string www = "https://www." + std::string(host) + "/";
  return url == site || url.starts_with(site + "/") || url.starts_with(www) ||
         url == kNotificationSettingsLink;
}

std::optional<std::string> openable_link(std::string_view url) {
  const std::string_view trimmed = platform::trim(url);
  if (trimmed.empty()) return std::nullopt;
  const std::string lower = platform::ascii_lower(trimmed);
  if (lower.starts_with("https://") || lower.starts_with("http://") ||
      lower.starts_with("mailto:")) {
    // The lowered copy serves the comparison alone; the link keeps its letter case, which can
    // matter in a path.
    return std::string(trimmed);
  }
  return std::nullopt;
}

std::string without_mail_attachments(std::string_view link) {
  if (!platform::ascii_lower(link.substr(0, 7)).starts_with("mailto:")) return std::string(link);
  const auto query_start = link.find('?');
  if (query_start == std::string_view::npos) return std::string(link);
  const auto fragment_start = link.find('#', query_start);
  const std::string_view query = link.substr(
      query_start + 1, fragment_start == std::string_view::npos ? std::string_view::npos
                                                                : fragment_start - query_start - 1);
  std::vector<std::string_view> kept;
  std::size_t begin = 0;
  // With "<=", an empty last parameter is still visited, so "mailto:a?" and a trailing '&' come
  // back as they were. Setting begin to end + 1 steps over the '&' and, after the last parameter,
  // past the end.
  while (begin <= query.size()) {
    const auto end = std::min(query.find('&', begin), query.size());
    const std::string_view parameter = query.substr(begin, end - begin);
    const std::string name = parameter_name(parameter);
    if (name != "attach" && name != "attachment") kept.push_back(parameter);
    begin = end + 1;
  }
  std::string out(link.substr(0, query_start));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // The '?' is written with the first kept parameter, so it vanishes when none is left:
    // "mailto:a?attach=f" becomes "mailto:a".
    out += i == 0 ? '?' : '&';
    out += kept[i];
  }
  if (fragment_start != std::string_view::npos) out += link.substr(fragment_start);
  return out;
}

void register_open_commands(CommandTable& table) {
  table.sync("desktop_logs_open", [](AppHandle&) -> std::expected<std::string, std::string> {
    return open_folder(platform::log_dir());
  });
  table.sync("desktop_data_folder_open", [](AppHandle&) -> std::expected<std::string, std::string> {
    auto folder = platform::shell_app_data_dir();
    return open_folder(folder ? *folder : platform::runtime_data_dir() / "app-data");
  });
  table.sync("desktop_external_open", [](std::string url) -> std::expected<bool, std::string> {
    if (!external_url_allowed(url, site_host())) {
      return std::unexpected(std::string(kExternalRefusedText));
    }
    if (auto opened = open_uri(url); !opened) return std::unexpected(opened.error());
    return true;
  });
  table.sync("desktop_link_open", [](std::string url) -> std::expected<bool, std::string> {
    auto link = openable_link(url);
    if (!link) return std::unexpected(std::string(kLinkRefusedText));
    // Filtering comes last, on the trimmed link, so that "mailto:" stands at the very start where
    // the filter expects it.
    if (auto opened = open_uri(without_mail_attachments(*link)); !opened) {
      return std::unexpected(opened.error());
    }
    return true;
  });
}

}  // namespace zendrik::opener
