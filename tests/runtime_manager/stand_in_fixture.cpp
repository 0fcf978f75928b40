#include "runtime_manager/stand_in_fixture.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <curl/curl.h>
#include <boost/json/parse.hpp>

extern char** environ;

#ifndef ZENDRIK_RUNTIME_STAND_IN_DIR
#error "ZENDRIK_RUNTIME_STAND_IN_DIR names the folder of the built stand-in"
#endif

namespace zendrik::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Picks the inherited variables that start() drops, so settings in the developer's shell cannot
// change how the child behaves. HOME is not in the list because start() overwrites it anyway.
bool variable_of_the_runtime(std::string_view name) {
  return name.starts_with("KAVORENT_") || name == "CORS_ORIGINS" || name == "LOG_LEVEL" ||
         name == "GOTRACEBACK";
}

// libcurl may deliver one body in several pieces, hence the append. Returning anything but the
// full byte count would make it abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// libcurl passes one header line per call, the status line included. The line ending is trimmed
// and the blank line closing the block is dropped, but the return value must still count the
// untrimmed bytes.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* sink) {
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) static_cast<std::vector<std::string>*>(sink)->push_back(line);
  return size * count;
}

// "pid (comm) state ppid pgrp …": the state and the group of a process.
std::optional<std::pair<char, pid_t>> state_and_group(const fs::path& stat_file) {
  std::ifstream in(stat_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may itself hold spaces and ')', so the search runs from the end: "12
  // (a) b) S 1 12" leaves " S 1 12", giving state S and group 12. A file that could not be read
  // gives empty text and so no result.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  char state = 0;
  long ppid = 0;
  long group = 0;
  if (!(fields >> state >> ppid >> group)) return std::nullopt;
  return std::pair{state, static_cast<pid_t>(group)};
}

}  // namespace

fs::path stand_in_build_dir() {
  return ZENDRIK_RUNTIME_STAND_IN_DIR;
}

fs::path stand_in_program(std::string_view name, std::string_view variant) {
  return stand_in_build_dir() / (std::string(name) + "-" + std::string(variant));
}

StandInHome::StandInHome(std::string variant, bool export_home) : variant_(std::move(variant)) {
  fs::create_directories(bin_dir());
  for (auto [name, target] : {std::pair{"kavorent-runtime", runtime_binary()},
                              std::pair{"kavorent-worker", worker_binary()}}) {
    fs::path source = stand_in_program(name, variant_);
    if (!fs::is_regular_file(source)) {
      throw std::runtime_error("stand-in not built: " + source.string());
    }
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms(0755));
  }
  // HOME is changed last, so a missing build throws above with the environment still untouched.
  if (export_home) home_env_.emplace("HOME", home().string());
}

void StandInHome::write_modes(const std::vector<std::string>& lines) const {
  fs::path file = data_root() / "stand-in.mode";
  if (lines.empty()) {
    fs::remove(file);
    return;
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // Written beside and renamed, so a runtime reading it live never sees
  // half a file.
  fs::path temp = file;
  temp += ".tmp";
  {
    // The inner block closes the stream, which flushes it, before the rename puts the file in
    // place.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(temp, file);
}

// Header names ignore case, so "content-type: text/html" matches the prefix "Content-Type:". The
// size check comes first because strncasecmp gets views that need not end in a null byte.
bool HttpAnswer::has_header(std::string_view line_prefix) const {
  for (const std::string& line : headers) {
    if (line.size() >= line_prefix.size() &&
        strncasecmp(line.data(), line_prefix.data(), line_prefix.size()) == 0) {
      return true;
    }
  }
  return false;
}

// Static because it runs in the constructor's initialiser list, before the object is complete; it
// gets what it needs as arguments.
platform::Child StandInRuntime::start(const StandInHome& home, const StandInOptions& options,
                                      std::uint16_t port) {
  if (!options.modes.empty()) home.write_modes(options.modes);

  platform::Command command(home.runtime_binary());
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view line(*entry);
    std::string_view name = line.substr(0, line.find('='));
    if (variable_of_the_runtime(name)) command.env_remove(name);
  }
  command.env("HOME", home.home().string())
      .env("KAVORENT_WORKER_BINARY", home.worker_binary().string())
      .env("KAVORENT_USE_SUBPROCESS", options.use_worker ? "1" : "0")
      .env("KAVORENT_IN_PROCESS", "0")
      .env("KAVORENT_CONFIG_DIR", home.data_root().string())
      .env("KAVORENT_MODELS_DIR", home.models_dir().string())
      .env("KAVORENT_PORT", std::to_string(port))
      .env("KAVORENT_CTX_SIZE", "4096")
      .env("KAVORENT_IDLE_TIMEOUT_SECONDS", "600")
      .env("CORS_ORIGINS", "http://localhost:5173")
      .env("LOG_LEVEL", "info")
      .env("KAVORENT_LOG_LEVEL", "info")
      .env("KAVORENT_AUTO_FIT", "1")
      .env("KAVORENT_ALLOW_MEMORY_OVERCOMMIT", "0")
      .env("GOTRACEBACK", "single");
  // Applied after the defaults so that a test can override any of them, even the port; port_ and
  // base_url() would not follow such a change.
  for (const auto& [name, value] : options.env) command.env(name, value);
  command.cwd(home.bin_dir())
      .set_stdin(platform::Stdio::null)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::pipe)
      .new_process_group();
  auto child = platform::spawn(command);
  if (!child) throw std::runtime_error("cannot start the stand-in runtime: " + child.error());
  return std::move(*child);
}

// port_ is declared before child_, so it already has its value when start() receives it.
StandInRuntime::StandInRuntime(const StandInHome& home, StandInOptions options)
    : port_(options.port != 0 ? options.port : free_loopback_port()),
      child_(start(home, options, port_)) {
  // The reader has to run before the wait: a child that fills an undrained pipe would block and
  // never answer.
  reader_ = std::thread([this] { collect_output(); });
  if (options.wait_ready && !wait_ready()) {
    std::string err = stderr_text();
    // A throwing constructor does not run the destructor, and destroying a joinable std::thread
    // terminates the program, so the child and the reader are ended here.
    stop();
    throw std::runtime_error("the stand-in runtime did not answer /api/system: " + err);
  }
}

StandInRuntime::~StandInRuntime() {
  stop();
}

std::string StandInRuntime::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Follows each pipe to its end, then sets its descriptor to -1, which poll() skips; the loop ends
// when both are -1. The end of a pipe comes only when each process holding its write side has
// closed it, so a surviving worker can keep this thread running.
void StandInRuntime::collect_output() {
  pollfd fds[2] = {{child_.stdout_pipe().get(), POLLIN, 0},
                   {child_.stderr_pipe().get(), POLLIN, 0}};
  std::string* sinks[2] = {&stdout_, &stderr_};
  char buffer[8192];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Held for the append alone, not during poll() or read(), so stdout_text() and
        // stderr_text() do not wait for new output.
        std::lock_guard lock(output_mutex_);
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
  }
}

bool StandInRuntime::wait_ready(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // An early exit ends the wait at once. The process is left unreaped so that its pid, which is
    // also the group id, cannot be reused before stop().
    if (child_.try_wait(platform::Reap::no)) return false;
    if (request("GET", "/api/system", {}, {}, 500ms).status == 200) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::optional<boost::json::value> StandInRuntime::system(std::chrono::milliseconds limit) {
  HttpAnswer answer = request("GET", "/api/system", {}, {}, limit);
  if (answer.status != 200) return std::nullopt;
  boost::json::error_code ec;
  boost::json::value value = boost::json::parse(answer.body, ec);
  if (ec) return std::nullopt;
  return value;
}

HttpAnswer StandInRuntime::request(std::string_view method, std::string_view path,
                                   std::string_view body, std::vector<std::string> headers,
                                   std::chrono::milliseconds limit) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return answer;
  std::string url = base_url() + std::string(path);
  std::string verb(method);
  curl_slist* list = nullptr;
  if (!body.empty()) headers.push_back("Content-Type: application/json");
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps proxy settings from the environment away from loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
  if (verb == "POST" || !body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // The size is set explicitly because a view need not be null-terminated, and libcurl does not
    // copy the data, so body must outlive the transfer. An empty POST passes "" since a null
    // pointer would make libcurl ask its read callback for the data.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  }
  // Without this libcurl would wait for the body that a HEAD answer may announce in Content-Length
  // but does not send.
  if (verb == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  // On failure the status stays 0, though body and headers may hold what arrived before the break.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

std::optional<platform::ExitStatus> StandInRuntime::wait_exit(std::chrono::milliseconds limit) {
  return child_.wait_for(std::chrono::steady_clock::now() + limit, platform::Reap::no);
}

std::vector<pid_t> StandInRuntime::group_members() const {
  std::vector<pid_t> members;
  pid_t group = child_.pid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end between the listing and this read; it then gives no result and is skipped.
    auto info = state_and_group(entry.path() / "stat");
    // Zombies are ended processes waiting to be reaped, not processes left.
    if (!info || info->second != group || info->first == 'Z' || info->first == 'X') continue;
    members.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return members;
}

bool StandInRuntime::wait_group_empty(std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!group_members().empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void StandInRuntime::signal(int sig) {
  // Once reaped, the pid may belong to an unrelated process.
  if (!child_.reaped()) ::kill(child_.pid(), sig);
}

bool StandInRuntime::signal_group(int sig) {
  return child_.stop_group(sig);
}

void StandInRuntime::stop() {
  // The group dies first so that the pipes close and the join can return; the leader is reaped
  // last because its pid names the group until then.
  child_.stop_group(SIGKILL);
  if (reader_.joinable()) reader_.join();
  child_.wait();
}

std::string StandInRuntime::stdout_text() const {
  std::lock_guard lock(output_mutex_);
  return stdout_;
}

std::string StandInRuntime::stderr_text() const {
  std::lock_guard lock(output_mutex_);
  return stderr_;
}

}  // namespace zendrik::test
