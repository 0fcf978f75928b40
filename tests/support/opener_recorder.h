// A desktop default-application setup of our own, for tests of anything that
// opens links or folders through GIO: a handler entry (`Exec=<handler> %u`)
// in a temporary XDG_DATA_HOME, made the default in XDG_CONFIG_HOME's
// mimeapps.list for the chosen MIME types. The default handler is a
// recorder that appends each text it is given to a log; a test may name
// its own handler program instead (a fake browser, for one).
//
// Apply environment() to the process under test (ScopedEnv in-process, or
// the child's environment): XDG_DATA_HOME, XDG_CONFIG_HOME and an
// XDG_DATA_DIRS that holds no other handler, only the system's MIME database
// (so files get their real types).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zendrik::test {

class OpenerRecorder {
 public:
  // http, https, mailto and folders.
  static std::vector<std::string> default_types();
  // The types the desktop's MIME database gives the documents, tables,
  // presentations and ZIP archives the workbench opens (.pdf, .docx, .csv...).
  static std::vector<std::string> document_types();

  // `root` must exist and be empty enough to hold "opener-data",
  // "opener-config" and "opener-system". `handler`: the program the entry
  // runs with the text as its one argument; nothing: the recorder.
  // GIO hands local files and folders over as paths; with `file_uris` the
  // entry asks for the file:// URI exactly as the opener sent it.
  explicit OpenerRecorder(const std::filesystem::path& root,
                          std::optional<std::filesystem::path> handler = std::nullopt,
                          std::vector<std::string> types = default_types(), bool file_uris = false);

  std::vector<std::pair<std::string, std::string>> environment() const;

  // The texts the recorder has received so far, in order.
  std::vector<std::string> received() const;
  // Waits (bounded) until at least `count` texts arrived; gives them.
  std::vector<std::string> wait_for(
      std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  const std::filesystem::path& log() const { return log_; }
  const std::filesystem::path& desktop_file() const { return desktop_file_; }

 private:
  std::filesystem::path data_home_;
  std::filesystem::path config_home_;
  std::filesystem::path system_data_;
  std::filesystem::path log_;
  std::filesystem::path desktop_file_;
};

}  // namespace zendrik::test
