// What `systemd-inhibit --help` said, by program path: whether it lists
// --no-ask-password (systemd 252 refuses the flag). Keep-awake asks it before
// each new child; DesktopState holds the one cache of the process. Defined
// in keep_awake.cpp, next to the child handling it shares.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>

namespace zendrik::desktop {

class HelpAnswers {
 public:
  // Asked once per program path and cache; a program that cannot run, or
  // says nothing within kHelpTimeout, counts as not listing it. Any thread.
  bool lists_no_ask_password(const std::filesystem::path& program);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, bool> answers_;
};

}  // namespace zendrik::desktop
