// The folder where the program and its helpers write log files.
#pragma once

#include <filesystem>

namespace zendrik {

// The application log folder: the shell's application data folder + "logs";
// when that folder cannot be named (no home folder at all), the local
// runtime's data root + "logs". Never fails; creates nothing.
//
// It takes no application handle: the folder depends only on the environment
// and the account, so callers without a window can ask for it too.
std::filesystem::path log_dir();

}  // namespace zendrik
