/*
 * Treats POSIX paths as plain text, so links are not followed and files need not exist, and maps
 * folder names and numbers to directories. normalize_string does the segment work; normalize and
 * resolve put back the root slash it leaves out, and join goes through normalize. dirname,
 * basename and extname scan backwards from the end and pass over trailing slashes. folder_named
 * and folder_numbered pick a Folder, which folder_path turns into a directory.
 */
#include "shell/path_ops.h"

#include <array>

#include "app_config/identity.h"
#include "platform/env.h"
#include "platform/folders.h"

namespace zendrik::shell::path_ops {
namespace {

// Resolves "." and ".." segments; "/" separators only. `allow_above_root`
// keeps leading ".." of relative paths.
std::string normalize_string(std::string_view path, bool allow_above_root) {
  // The finished segments, without a leading or trailing slash.
  std::string res;
  int last_segment_length = 0;
  // The slash before the current segment; -1 stands for one before the start.
  int last_slash = -1;
  // Dots in the current segment, or -1 once it has another character. Three dots count 3 and are
  // kept as an ordinary name.
  int dots = 0;
  char code = 0;
  // Runs one step past the end with an assumed slash, which closes the last segment like the
  // others. A path that already ends in a slash needs none, and the loop stops.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size())
      code = path[i];
    else if (code == '/')
      break;
    else
      code = '/';
    if (code == '/') {
      if (last_slash == static_cast<int>(i) - 1 || dots == 1) {
        // Nothing: an empty or "." segment.
      } else if (dots == 2) {
        // A ".." drops the segment before it, unless that is itself a kept "..". For "a/b/../c",
        // res goes from "a/b" to "a" and then to "a/c"; "../.." stays whole.
        if (res.size() < 2 || last_segment_length != 2 || !res.ends_with("..")) {
          if (res.size() > 2) {
            const auto last_index = res.rfind('/');
            if (last_index == std::string::npos) {
              res.clear();
              last_segment_length = 0;
            } else {
              res.resize(last_index);
              const auto prev = res.rfind('/');
              last_segment_length = static_cast<int>(res.size()) - 1 -
                                    (prev == std::string::npos ? -1 : static_cast<int>(prev));
            }
            last_slash = static_cast<int>(i);
            dots = 0;
            continue;
          }
          // One or two characters can only be a single segment, so all of it goes.
          if (!res.empty()) {
            res.clear();
            last_segment_length = 0;
            last_slash = static_cast<int>(i);
            dots = 0;
            continue;
          }
        }
        // Nothing is left to drop: a relative path keeps the "..", an absolute one loses it, as
        // the root has no parent.
        if (allow_above_root) {
          res += res.empty() ? ".." : "/..";
          last_segment_length = 2;
        }
      } else {
        const auto segment = path.substr(last_slash + 1, i - (last_slash + 1));
        if (!res.empty()) res += '/';
        res += segment;
        last_segment_length = static_cast<int>(i) - last_slash - 1;
      }
      last_slash = static_cast<int>(i);
      dots = 0;
    } else if (code == '.' && dots != -1) {
      ++dots;
    } else {
      dots = -1;
    }
  }
  return res;
}

}  // namespace

bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::string out = normalize_string(path, !absolute);
  // "a/.." gives "." and "a/../" gives "./".
  if (out.empty()) {
    if (absolute) return "/";
    return trailing ? "./" : ".";
  }
  if (trailing) out += '/';
  return absolute ? "/" + out : out;
}

// A later absolute part does not start afresh, unlike in resolve: "a" and "/b" join to "a/b".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "." : normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  // Goes from right to left until the path is absolute, with index -1 standing for cwd. "a" and
  // "../b" in "/x" build "/x/a/../b", which becomes "/x/b".
  for (auto i = static_cast<long>(parts.size()) - 1; i >= -1 && !absolute; --i) {
    const std::string_view path = i >= 0 ? std::string_view(parts[i]) : cwd;
    if (path.empty()) continue;
    resolved = resolved.empty() ? std::string(path) : std::string(path) + "/" + resolved;
    absolute = is_absolute(path);
  }
  resolved = normalize_string(resolved, !absolute);
  if (absolute) return "/" + resolved;
  return resolved.empty() ? "." : resolved;
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  const bool has_root = path.front() == '/';
  int end = -1;
  bool matched_slash = true;
  // Finds the slash before the last segment: "/a/b/" gives "/a". Index 0 is left out, so "/a"
  // finds none and falls back to the root.
  for (int i = static_cast<int>(path.size()) - 1; i >= 1; --i) {
    if (path[i] == '/') {
      if (!matched_slash) {
        end = i;
        break;
      }
    } else {
      matched_slash = false;
    }
  }
  if (end == -1) return has_root ? "/" : ".";
  // Keeps a double leading slash: "//a" gives "//".
  if (has_root && end == 1) return "//";
  return std::string(path.substr(0, end));
}

std::string basename(std::string_view path, std::string_view ext) {
  int start = 0, end = -1;
  bool matched_slash = true;
  const int n = static_cast<int>(path.size());
  if (!ext.empty() && ext.size() <= path.size()) {
    if (ext == path) return "";
    int ext_idx = static_cast<int>(ext.size()) - 1;
    int first_non_slash_end = -1;
    for (int i = n - 1; i >= 0; --i) {
      const char code = path[i];
      if (code == '/') {
        if (!matched_slash) {
          start = i + 1;
          break;
        }
      } else {
        if (first_non_slash_end == -1) {
          matched_slash = false;
          first_non_slash_end = i + 1;
        }
        // Compares ext backwards with the end of the name. A full match puts end before the
        // extension; the first mismatch keeps the whole name.
        if (ext_idx >= 0) {
          if (code == ext[ext_idx]) {
            if (--ext_idx == -1) end = i;
          } else {
            ext_idx = -1;
            end = first_non_slash_end;
          }
        }
      }
    }
    // ext took up the whole last segment, so the name is kept: "a/.txt" with ".txt" gives ".txt".
    if (start == end)
      end = first_non_slash_end;
    else if (end == -1)
      end = n;
    return std::string(path.substr(start, end - start));
  }
  for (int i = n - 1; i >= 0; --i) {
    if (path[i] == '/') {
      if (!matched_slash) {
        start = i + 1;
        break;
      }
    } else if (end == -1) {
      matched_slash = false;
      end = i + 1;
    }
  }
  if (end == -1) return "";
  return std::string(path.substr(start, end - start));
}

std::string extname(std::string_view path) {
  int start_dot = -1, start_part = 0, end = -1;
  bool matched_slash = true;
  // What stands left of the last dot in the segment: 0 for nothing, 1 for another dot, -1 once a
  // different character is seen.
  int pre_dot_state = 0;
  for (int i = static_cast<int>(path.size()) - 1; i >= 0; --i) {
    const char code = path[i];
    if (code == '/') {
      if (!matched_slash) {
        start_part = i + 1;
        break;
      }
      continue;
    }
    if (end == -1) {
      matched_slash = false;
      end = i + 1;
    }
    if (code == '.') {
      // Only the rightmost dot counts, so "a.tar.gz" gives ".gz".
      if (start_dot == -1)
        start_dot = i;
      else if (pre_dot_state != 1)
        pre_dot_state = 1;
    } else if (start_dot != -1) {
      pre_dot_state = -1;
    }
  }
  // No extension for a name without a dot, for one whose only dot leads it, such as ".bashrc", or
  // for "..".
  if (start_dot == -1 || end == -1 || pre_dot_state == 0 ||
      (pre_dot_state == 1 && start_dot == end - 1 && start_dot == start_part + 1))
    return "";
  return std::string(path.substr(start_dot, end - start_dot));
}

std::optional<Folder> folder_named(std::string_view name) {
  struct Row {
    std::string_view name;
    Folder folder;
  };
  static constexpr std::array<Row, 6> kRows{{{"home", Folder::Home},
                                             {"appData", Folder::AppData},
                                             {"appConfig", Folder::AppConfig},
                                             {"appLog", Folder::AppLog},
                                             {"resource", Folder::Resource},
                                             {"temp", Folder::Temp}}};
  for (const auto& r : kRows)
    if (r.name == name) return r.folder;
  return std::nullopt;
}

std::optional<Folder> folder_numbered(long long number) {
  switch (number) {
    case 21: return Folder::Home;
    case 14: return Folder::AppData;
    case 13: return Folder::AppConfig;
    case 17: return Folder::AppLog;
    case 11: return Folder::Resource;
    case 12: return Folder::Temp;
    default: return std::nullopt;
  }
}

std::filesystem::path app_config_dir() {
  // An unset or relative value falls back to .config in the home folder; the XDG rules ask for
  // relative ones to be ignored.
  const auto xdg = platform::env_raw("XDG_CONFIG_HOME");
  std::filesystem::path base =
      xdg && is_absolute(*xdg) ? std::filesystem::path(*xdg) : platform::home_dir() / ".config";
  return base / std::string(app_config::kIdentifier);
}

std::filesystem::path folder_path(Folder folder, const std::filesystem::path& executable_dir) {
  switch (folder) {
    case Folder::Home: return platform::home_dir();
    case Folder::AppData: return platform::app_data_dir();
    case Folder::AppConfig: return app_config_dir();
    case Folder::AppLog: return platform::app_data_dir() / "logs";
    case Folder::Resource: return executable_dir;
    case Folder::Temp: {
      // A relative TMPDIR would depend on the working directory, so /tmp is used instead.
      const auto tmp = platform::env_raw("TMPDIR");
      return tmp && is_absolute(*tmp) ? std::filesystem::path(*tmp) : "/tmp";
    }
  }
  // An empty path for a value that no case handles.
  return {};
}

}  // namespace zendrik::shell::path_ops
