/*
 * Builds a private set of XDG folders under one root, in which a single desktop entry is the
 * default for the chosen MIME types, and reads back what was logged. The constructor lays out all
 * files, and environment() then names the folders to the process under test. The recorder script
 * appends to the log from its own process, so the log file is the only link between the two sides.
 * received() reads it from the start on each call, and wait_for() repeats that until enough texts
 * are there.
 */
#include "support/opener_recorder.h"
#include "support/test_time.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zendrik::test {
namespace {

constexpr const char* kEntryName = "zendrik-test-opener.desktop";
constexpr const char* kSystemMime = "/usr/share/mime";

void write_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A program path as one Exec argument, by the Desktop Entry quoting rules.
std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A single % starts a field code such as %u in an Exec line, so it is doubled: /a%b comes out
    // as "/a%%b".
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::vector<std::string> OpenerRecorder::default_types() {
  return {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
          "inode/directory"};
}

std::vector<std::string> OpenerRecorder::document_types() {
  return {"application/msword",
          "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
          "application/vnd.oasis.opendocument.text",
          "application/rtf",
          "application/pdf",
          "application/vnd.ms-excel",
          "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
          "application/vnd.oasis.opendocument.spreadsheet",
          "text/csv",
          "text/tab-separated-values",
          "application/vnd.ms-powerpoint",
          "application/vnd.openxmlformats-officedocument.presentationml.presentation",
          "application/vnd.oasis.opendocument.presentation",
          "application/zip"};
}

// Needs a root without an earlier setup: where the system has a MIME database, making the "mime"
// link a second time throws.
OpenerRecorder::OpenerRecorder(const std::filesystem::path& root,
                               std::optional<std::filesystem::path> handler,
                               std::vector<std::string> types, bool file_uris)
    : data_home_(root / "opener-data"),
      config_home_(root / "opener-config"),
      system_data_(root / "opener-system"),
      log_(root / "opener-received.log") {
  std::filesystem::create_directories(system_data_);
  // The MIME database alone, without the system's applications.
  if (std::filesystem::is_directory(kSystemMime))
    std::filesystem::create_directory_symlink(kSystemMime, system_data_ / "mime");
  std::filesystem::path program;
  if (handler) {
    program = *handler;
  } else {
    // Each text ends with a NUL byte: links may hold line feeds.
    program = root / "opener-recorder.sh";
    // The script receives \0 as two characters, and printf turns them into the NUL byte that
    // received() splits on. The quotes around $1 keep a text with blanks whole, and >> adds to the
    // log where > would lose the earlier texts.
    write_file(program, "#!/bin/sh\nprintf '%s\\0' \"$1\" >>" + exec_quoted(log_.string()) + "\n");
    ::chmod(program.c_str(), 0755);
  }
  std::string mime_list;
  // Every type is closed by a semicolon, the last one too, as lists in desktop entries are
  // written: text/csv and application/pdf give "text/csv;application/pdf;".
  for (const auto& type : types) mime_list += type + ";";
  desktop_file_ = data_home_ / "applications" / kEntryName;
  write_file(desktop_file_, "[Desktop Entry]\nType=Application\nName=Zendrik test opener\nExec=" +
                                exec_quoted(program.string()) + " %u\nMimeType=" + mime_list +
                                "\nNoDisplay=true\n" + (file_uris ? "X-GIO-NoFuse=true\n" : ""));
  // MimeType in the entry only says what the program can open; this list makes it the default,
  // with lines such as "text/csv=zendrik-test-opener.desktop".
  std::string defaults = "[Default Applications]\n";
  for (const auto& type : types) defaults += type + "=" + kEntryName + "\n";
  write_file(config_home_ / "mimeapps.list", defaults);
}

std::vector<std::pair<std::string, std::string>> OpenerRecorder::environment() const {
  return {{"XDG_DATA_HOME", data_home_.string()},
          {"XDG_CONFIG_HOME", config_home_.string()},
          {"XDG_DATA_DIRS", system_data_.string()}};
}

std::vector<std::string> OpenerRecorder::received() const {
  // Before the first text arrives there is no log file; the stream then fails to open, the loop
  // never runs and the list is empty.
  std::ifstream in(log_, std::ios::binary);
  std::vector<std::string> texts;
  std::string text;
  while (std::getline(in, text, '\0')) texts.push_back(text);
  return texts;
}

std::vector<std::string> OpenerRecorder::wait_for(std::size_t count,
                                                  std::chrono::milliseconds limit) const {
  // Refilled at each check, so after a timeout it holds what the last check saw. The outcome of
  // the wait is dropped, and a caller notices a shortfall only by the size of the list.
  std::vector<std::string> texts;
  (void)eventually(
      [&] {
        texts = received();
        return texts.size() >= count;
      },
      limit);
  return texts;
}

}  // namespace zendrik::test
