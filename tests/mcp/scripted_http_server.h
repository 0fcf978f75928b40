// A small Streamable HTTP MCP server on the loopback test server: initialize
// opens a session and answers as an event stream with its id in
// "Mcp-Session-Id", notifications get 202, tools/list and tools/call answer
// while the session lives. It can lose its sessions (404 "Session not
// found", or the stale-id 400 "No valid session ID provided"), stop keeping
// new ones, and hold tool calls until the test lets them go. Every POST is
// written down in a line that shows what the client sent.
#pragma once

#include <fmt/format.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "lib/json.h"
#include "support/loopback_server.h"

namespace zendrik::mcp::test {

class ScriptedHttpServer {
 public:
  enum class Lost { NotFound, Stale };

  explicit ScriptedHttpServer(zendrik::test::LoopbackServer::Options options = {})
      : server_([this](const auto& request, auto& exchange) { handle(request, exchange); },
                std::move(options)) {}
  ~ScriptedHttpServer() { release_calls(); }

  std::string url() const { return server_.url("/mcp"); }
  zendrik::test::LoopbackServer& server() { return server_; }

  // Forgets every session; requests on them are answered as `how` says.
  void drop_sessions(Lost how = Lost::NotFound) {
    std::lock_guard lock(mutex_);
    live_.clear();
    lost_ = how;
  }
  // New sessions are handed out but not kept, so every later request finds
  // its session lost.
  void keep_no_sessions() {
    std::lock_guard lock(mutex_);
    keep_ = false;
  }
  // Tool calls wait until release_calls().
  void hold_calls() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release_calls() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    released_.notify_all();
  }

  // One line per POST: "<method> <id or -> s=<session or -> v=<version or ->".
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    for (const auto& request : server_.requests()) {
      auto body = parse_json(request.body);
      const auto* message = body ? body->if_object() : nullptr;
      const auto* method = message ? message->if_contains("method") : nullptr;
      const auto* id = message ? message->if_contains("id") : nullptr;
      lines.push_back(fmt::format(
          "{} {} s={} v={}", method && method->is_string() ? method->get_string().c_str() : "?",
          id ? to_sorted_json(*id) : "-", request.header("Mcp-Session-Id").value_or("-"),
          request.header("MCP-Protocol-Version").value_or("-")));
    }
    return lines;
  }
  // The log from line `from` on.
  std::vector<std::string> log_from(std::size_t from) const {
    auto lines = log();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(from, lines.size())));
    return lines;
  }

 private:
  static std::string reply(const boost::json::value& id, boost::json::value result) {
    return to_sorted_json(boost::json::object{{"id", id}, {"jsonrpc", "2.0"}, {"result", result}});
  }

  void handle(const zendrik::test::RecordedRequest& request, zendrik::test::Exchange& exchange) {
    auto body = parse_json(request.body);
    if (!body || !body->is_object()) return exchange.respond(400, {}, "not JSON");
    const auto& message = body->get_object();
    const auto* method = message.if_contains("method");
    const auto* id = message.if_contains("id");
    const std::string name = method && method->is_string() ? std::string(method->get_string()) : "";
    const zendrik::test::HeaderList json_type{{"Content-Type", "application/json"}};

    if (name == "initialize") {
      std::string session;
      {
        std::lock_guard lock(mutex_);
        session = fmt::format("s{}", ++sessions_);
        if (keep_) live_.insert(session);
      }
      const boost::json::value result = boost::json::object{
          {"capabilities", boost::json::object{{"tools", boost::json::object{}}}},
          {"protocolVersion", "2025-06-18"},
          {"serverInfo", boost::json::object{{"name", "scripted"}, {"version", "1.0.0"}}}};
      return exchange.respond(200,
                              {{"Content-Type", "text/event-stream"}, {"Mcp-Session-Id", session}},
                              "event: message\ndata: " + reply(*id, result) + "\n\n");
    }
    const auto session = request.header("Mcp-Session-Id");
    Lost lost;
    bool live;
    {
      std::lock_guard lock(mutex_);
      live = session && live_.contains(*session);
      lost = lost_;
    }
    if (!live && lost == Lost::Stale)
      return exchange.respond(400, json_type,
                              R"({"error":{"code":-32000,"message":"Bad Request: No valid )"
                              R"(session ID provided"},"id":null,"jsonrpc":"2.0"})");
    if (!live)
      return exchange.respond(
          404, json_type,
          R"({"error":{"code":-32001,"message":"Session not found"},"id":null,"jsonrpc":"2.0"})");
    if (id == nullptr) return exchange.respond(202, {}, "");
    if (name == "tools/list") {
      const boost::json::value tools =
          boost::json::object{{"tools", boost::json::array{boost::json::object{{"name", "echo"}}}}};
      return exchange.respond(200, json_type, reply(*id, tools));
    }
    if (name == "tools/call") {
      {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !holding_; });
      }
      const auto& text = body->at("params").at("arguments").at("message").as_string();
      const boost::json::value result = boost::json::object{
          {"content", boost::json::array{boost::json::object{{"text", "Echo: " + std::string(text)},
                                                             {"type", "text"}}}}};
      return exchange.respond(200, json_type, reply(*id, result));
    }
    exchange.respond(200, json_type,
                     R"({"error":{"code":-32601,"message":"Method not found"},"id":)" +
                         to_sorted_json(*id) + R"(,"jsonrpc":"2.0"})");
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> live_;
  int sessions_ = 0;
  Lost lost_ = Lost::NotFound;
  bool keep_ = true;
  bool holding_ = false;
  zendrik::test::LoopbackServer server_;
};

}  // namespace zendrik::mcp::test
