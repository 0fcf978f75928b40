#include "stand_in.h"

#include "lib/json.h"
#include "test_paths.h"

#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace zendrik::test {
namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request to the stand-in's control routes, bounded in time.
std::string exchange(const std::string& url, const std::string* post_body) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (post_body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body->size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK)
    throw std::runtime_error(std::string("stand-in: ") + curl_easy_strerror(code));
  return body;
}

}  // namespace

ZendrikIdStandIn::ZendrikIdStandIn() : ZendrikIdStandIn(std::nullopt) {}

ZendrikIdStandIn::ZendrikIdStandIn(std::optional<StandInTls> tls) {
  platform::Command command("node");
  // With --exit-with-stdin it ends when this process does, even after a crash.
  command.arg((source_dir() / "stand-ins" / "zendrik-id" / "server.mjs").string())
      .arg("--exit-with-stdin");
  if (tls) command.args({"--https-cert", tls->cert_file, "--https-key", tls->key_file});
  command.set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::null)
      .new_process_group();
  auto child = platform::spawn(command);
  if (!child) throw std::runtime_error("node: " + child.error());
  child_.emplace(std::move(*child));
  // The first line is {"origin":"http://127.0.0.1:N"}.
  std::string line;
  const int fd = child_->stdout_pipe().get();
  // A generous bound: a busy machine may take its time to start node.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  auto parsed = parse_json(line.substr(0, line.find('\n')));
  if (!parsed || !parsed->is_object() || !parsed->as_object().contains("origin"))
    throw std::runtime_error("stand-in did not announce its origin: " + line);
  origin_ = std::string(parsed->at("origin").as_string());
  if (const auto* secure = parsed->as_object().if_contains("httpsOrigin"))
    https_origin_ = std::string(secure->as_string());
}

ZendrikIdStandIn::~ZendrikIdStandIn() {
  if (!child_) return;
  child_->stop_group(SIGTERM);
  if (!child_->wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
    child_->stop_group(SIGKILL);
    child_->wait();
  }
}

void ZendrikIdStandIn::control(const std::string& json) {
  const std::string answer = exchange(url("/__control"), &json);
  if (answer.find("\"ok\":true") == std::string::npos)
    throw std::runtime_error("stand-in refused control: " + answer);
}

void ZendrikIdStandIn::reset() {
  const std::string empty;
  exchange(url("/__reset"), &empty);
}

boost::json::value ZendrikIdStandIn::oauth(const std::string& json) {
  auto parsed = parse_json(json.empty() ? exchange(url("/__oauth"), nullptr)
                                        : exchange(url("/__oauth"), &json));
  if (!parsed) throw std::runtime_error("stand-in: /__oauth answered no JSON");
  return *parsed;
}

boost::json::value ZendrikIdStandIn::requests() {
  auto parsed = parse_json(exchange(url("/__requests"), nullptr));
  return parsed ? *parsed : boost::json::value();
}

}  // namespace zendrik::test
