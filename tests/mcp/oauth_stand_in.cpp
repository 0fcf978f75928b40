#include "oauth_stand_in.h"

#include "http/client.h"
#include "lib/json.h"
#include "test_paths.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace zendrik::test {
namespace {

namespace json = boost::json;

// One request to the control routes, bounded in time.
std::string exchange(const std::string& url, const std::string* post_body) {
  http::Options options;
  options.total_timeout = std::chrono::seconds(30);
  options.no_proxy = true;
  auto client = http::Client::build(std::move(options));
  if (!client) throw std::runtime_error("stand-in client: " + client.error().text);
  http::Request request;
  request.url = url;
  if (post_body) {
    request.method = "POST";
    request.body = *post_body;
    request.headers = {{"Content-Type", "application/json"}};
  }
  auto response = client->send(request);
  if (!response) throw std::runtime_error("stand-in: " + response.error().text);
  auto body = response->read_up_to(64 << 20);
  if (!body) throw std::runtime_error("stand-in body: " + body.error().text);
  return std::move(*body);
}

json::value parsed(const std::string& text) {
  auto value = parse_json(text);
  if (!value) throw std::runtime_error("stand-in answered no JSON: " + text);
  return std::move(*value);
}

}  // namespace

McpOAuthStandIn::McpOAuthStandIn() {
  platform::Command command("node");
  // With --exit-with-stdin it ends when this process does, even after a crash.
  command.arg((source_dir() / "stand-ins" / "mcp-oauth" / "server.mjs").string())
      .arg("--exit-with-stdin");
  command.set_stdin(platform::Stdio::pipe)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::null)
      .new_process_group();
  auto child = platform::spawn(command);
  if (!child) throw std::runtime_error("node: " + child.error());
  child_.emplace(std::move(*child));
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
  auto first = parse_json(line.substr(0, line.find('\n')));
  if (!first || !first->is_object() || !first->as_object().contains("origin"))
    throw std::runtime_error("stand-in did not announce its origin: " + line);
  origin_ = std::string(first->at("origin").as_string());
}

McpOAuthStandIn::~McpOAuthStandIn() {
  if (!child_) return;
  child_->stop_group(SIGTERM);
  if (!child_->wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
    child_->stop_group(SIGKILL);
    child_->wait();
  }
}

json::object McpOAuthStandIn::control(const std::string& text) {
  auto answer = parsed(exchange(url("/__control"), &text));
  if (!answer.is_object() || answer.as_object().if_contains("ok") == nullptr)
    throw std::runtime_error("stand-in refused control: " + to_json(answer));
  return answer.as_object();
}

void McpOAuthStandIn::reset() {
  const std::string empty;
  exchange(url("/__reset"), &empty);
}

json::array McpOAuthStandIn::requests(std::string_view path) {
  auto all = parsed(exchange(url("/__requests"), nullptr));
  if (!all.is_array()) throw std::runtime_error("stand-in: /__requests is not a list");
  if (path.empty()) return all.as_array();
  json::array chosen;
  for (auto& entry : all.as_array())
    if (entry.at("path").as_string() == path) chosen.push_back(entry);
  return chosen;
}

}  // namespace zendrik::test
