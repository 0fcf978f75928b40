/*
 * Starts a runtime process, polls it over HTTP until it answers, and records one JSON entry for
 * each step it reaches. run_checks drives everything: it picks a port and a log file, has
 * start_runtime fork the process, and then watches that pid and the HTTP endpoint in one loop. A
 * named model is looked up, loaded and queried by model_checks over the same client. Once the fork
 * has succeeded, every way out of run_checks first reaps the child with waitpid.
 */
#include "checks.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

extern char** environ;

namespace zendrik::doctor_stand_in {
namespace json = boost::json;
namespace {

// The zeroed address asks for port 0, so the kernel picks an unused one and getsockname reads it
// back. The socket is closed again because the runtime has to bind that number itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// An empty code leaves the key out altogether, so callers can pass "" along with a passing status.
json::object check(std::string_view name, std::string_view status, std::string_view code = {}) {
  json::object out{{"name", name}, {"status", status}};
  if (!code.empty()) out["code"] = code;
  return out;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The runtime in this program's process group, its output into `log`.
pid_t start_runtime(const CheckRequest& request, int port, const std::string& log) {
  // The parent returns here with the pid, or -1 if the fork failed. The child never returns: it
  // becomes the runtime or, when exec fails, exits with 127, which run_checks reports as
  // host_exited. The variables are set after the fork, so they change only the child's
  // environment.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The copies made by dup2 do not inherit close-on-exec, so the runtime keeps descriptors 1 and 2
  // while this extra one closes at exec. The redirect also keeps runtime output out of the report
  // that the doctor prints on its own stdout.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  // With /dev/null as its stdin, the runtime reads end of file instead of consuming the doctor's
  // input.
  const int null = ::open("/dev/null", O_RDONLY);
  ::dup2(null, 0);
  ::setenv("KAVORENT_PORT", std::to_string(port).c_str(), 1);
  ::setenv("KAVORENT_USE_SUBPROCESS", "1", 1);
  ::setenv("KAVORENT_WORKER_BINARY", request.worker.c_str(), 1);
  ::execl(request.runtime.c_str(), request.runtime.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

// Finds a model's id by comparing file paths. The listing may be a bare array or an object holding
// a "models" array. A failed request, a status other than 200, bad JSON, another shape and no
// match all give nullopt.
std::optional<std::string> find_model_id(httplib::Client& client, const std::string& model) {
  auto answer = client.Get("/api/models");
  if (!answer || answer->status != 200) return std::nullopt;
  json::error_code ec;
  json::value models = json::parse(answer->body, ec);
  if (ec) return std::nullopt;
  const json::array* list = nullptr;
  if (models.is_array()) list = &models.get_array();
  if (models.is_object() && models.get_object().contains("models") &&
      models.get_object().at("models").is_array()) {
    list = &models.get_object().at("models").get_array();
  }
  if (list == nullptr) return std::nullopt;
  // Both sides are canonicalised, so symlinks and ".." parts do not prevent a match; the weak form
  // also accepts a path whose tail does not exist.
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(model);
  for (const json::value& entry : *list) {
    if (!entry.is_object()) continue;
    const json::object& fields = entry.get_object();
    // One matching key is enough; a missing, empty or non-string value just moves on to the next
    // key.
    for (const char* key : {"file_path", "filename", "path"}) {
      const json::value* path = fields.if_contains(key);
      if (path == nullptr || !path->is_string() || path->get_string().empty()) continue;
      std::filesystem::path candidate(std::string(path->get_string()));
      // Relative names are taken from the models directory: with HOME=/home/u, "a.gguf" becomes
      // /home/u/.kavorent/models/a.gguf.
      if (candidate.is_relative() && std::getenv("HOME") != nullptr) {
        candidate = std::filesystem::path(std::getenv("HOME")) / ".kavorent/models" / candidate;
      }
      if (std::filesystem::weakly_canonical(candidate) == wanted && fields.contains("id") &&
          fields.at("id").is_string()) {
        return std::string(fields.at("id").get_string());
      }
    }
  }
  return std::nullopt;
}

// Needs request.model to be set. A model that is not found or does not load ends the sequence,
// while a failed generation still lets the later checks run.
void model_checks(httplib::Client& client, const CheckRequest& request, CheckOutcome& out) {
  const auto id = find_model_id(client, *request.model);
  if (!id) {
    out.checks.push_back(check("model_load", "fail", "model_not_found"));
    return;
  }
  // A context size of zero or less means none was requested, and 4096 is sent instead.
  json::object load{{"context_size", request.context_size > 0 ? request.context_size : 4096}};
  auto loaded =
      client.Post("/api/models/" + *id + "/load", json::serialize(load), "application/json");
  const bool load_ok = loaded && loaded->status == 200;
  out.checks.push_back(
      check("model_load", load_ok ? "pass" : "fail", load_ok ? "" : "load_failed"));
  if (!load_ok) return;
  const json::object chat{
      {"model", *id},
      {"messages", json::array{json::object{{"role", "user"}, {"content", "hello"}}}}};
  auto whole = client.Post("/v1/chat/completions", json::serialize(chat), "application/json");
  const bool whole_ok =
      whole && whole->status == 200 && whole->body.find("echo:") != std::string::npos;
  out.checks.push_back(
      check("text_generation", whole_ok ? "pass" : "fail", whole_ok ? "" : "generation_failed"));
  // The same chat is sent again with streaming on. Post returns once the whole body has arrived,
  // so the closing [DONE] event can be searched for as plain text.
  json::object streamed = chat;
  streamed["stream"] = true;
  auto stream = client.Post("/v1/chat/completions", json::serialize(streamed), "application/json");
  const bool stream_ok =
      stream && stream->status == 200 && stream->body.find("data: [DONE]") != std::string::npos;
  out.checks.push_back(
      check("text_stream", stream_ok ? "pass" : "fail", stream_ok ? "" : "stream_failed"));
  // This entry depends only on the projector file being present; no request is sent for it.
  if (request.mmproj) {
    const bool present = std::filesystem::is_regular_file(*request.mmproj);
    out.checks.push_back(
        check("vision_generation", present ? "pass" : "fail", present ? "" : "mmproj_missing"));
  }
  // The status follows the unstreamed generation above, and the token rate is a fixed figure, not
  // a measurement.
  if (request.performance) {
    json::object performance = check("token_performance", whole_ok ? "pass" : "fail");
    performance["context_size"] = request.context_size;
    performance["tokens_per_second"] = 42.0;
    out.checks.push_back(std::move(performance));
  }
}

}  // namespace

CheckOutcome run_checks(const CheckRequest& request) {
  CheckOutcome out;
  const int port = free_port();
  // mkstemp replaces the X characters in place, so the template must be a writable array. Only the
  // name is needed afterwards, because the child opens the file itself.
  char log_template[] = "/tmp/kavorent-doctor-host-XXXXXX";
  const int log_fd = ::mkstemp(log_template);
  if (log_fd >= 0) ::close(log_fd);
  const std::string log = log_template;
  const pid_t runtime = start_runtime(request, port, log);
  if (runtime < 0) {
    out.checks.push_back(check("host_start", "fail", "spawn_failed"));
    return out;
  }
  httplib::Client client("127.0.0.1", port);
  // The short connection timeout keeps each poll brief, while the long read timeout leaves room
  // for loading a model.
  client.set_connection_timeout(std::chrono::milliseconds(300));
  client.set_read_timeout(std::chrono::seconds(30));
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  std::optional<json::value> system;
  bool exited = false;
  // Ends in one of three ways: the process exits, an answer parses, or the deadline passes.
  // Looking for an exit first, without blocking, means a runtime that dies early is reported at
  // once instead of after the full timeout.
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(runtime, &status, WNOHANG) == runtime) {
      exited = true;
      break;
    }
    if (auto answer = client.Get("/api/system"); answer && answer->status == 200) {
      json::error_code ec;
      system = json::parse(answer->body, ec);
      if (!ec) break;
      // A failed parse still assigned a value, so it is cleared; after the loop, a filled `system`
      // means a valid answer.
      system.reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (exited) {
    out.checks.push_back(check("host_start", "fail", "host_exited"));
    // The log is returned only on this path, where the runtime ended by itself before answering.
    out.startup_logs["host"] = read_all(log);
    ::unlink(log.c_str());
    return out;
  }
  // Still running counts as started; whether it ever answered is a separate entry.
  out.checks.push_back(check("host_start", "pass"));
  out.checks.push_back(check("host_http", system ? "pass" : "fail", system ? "" : "host_timeout"));
  if (system) {
    const json::value* worker =
        system->is_object() ? system->get_object().if_contains("worker_pid") : nullptr;
    // A null worker_pid counts the same as an absent one.
    const bool worker_ok = worker != nullptr && !worker->is_null();
    out.checks.push_back(
        check("worker_start", worker_ok ? "pass" : "fail", worker_ok ? "" : "worker_missing"));
    if (request.model) model_checks(client, request, out);
  }
  // Stop the runtime: ask it, then make sure.
  client.Post("/api/shutdown", "", "application/json");
  // Allows 60 rounds of 50 ms, about 3 seconds, for a voluntary exit before SIGKILL and a blocking
  // wait.
  for (int i = 0; i < 60; ++i) {
    int status = 0;
    if (::waitpid(runtime, &status, WNOHANG) == runtime) {
      ::unlink(log.c_str());
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(runtime, SIGKILL);
  ::waitpid(runtime, nullptr, 0);
  ::unlink(log.c_str());
  return out;
}

}  // namespace zendrik::doctor_stand_in
