// Pulls with a `source_url`: the file is fetched in the background from an
// address on this machine (127.0.0.1, localhost or [::1]; the stand-in never
// reaches past the machine) into <models>/<id>.gguf.part, checked against
// the pull's sha256 and renamed to <id>.gguf. The registry entry says
// "downloading" meanwhile, then "ready" or "error" with `error_message`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace zendrik::runtime_stand_in {

struct StandInState;

// Where a loopback source lives: the host to connect to ("127.0.0.1",
// "localhost" or "::1"), its port, the Host header's text and the request
// target (path and query exactly as the URL has them).
struct LoopbackSource {
  std::string host;
  int port = 80;
  std::string authority;
  std::string target;
};

// "http://127.0.0.1:8080/a/b?/c.gguf" and the like; anything else (another
// host or scheme, user information, a bad port) gives the error text.
std::expected<LoopbackSource, std::string> parse_loopback_source(std::string_view url);

// One running transfer; the counters are read by the status route while
// the transfer's thread updates them.
struct LiveDownload {
  std::atomic<bool> cancelled{false};
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<std::int64_t> total{-1};  // -1: the source sent no Content-Length
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// 0–100: how much of the announced size has arrived (0 without a size).
std::uint64_t download_percent(const LiveDownload& download);

// The running transfers by model id. Under StandInState::mutex.
class Downloads {
 public:
  std::shared_ptr<LiveDownload> find(std::string_view id) const;
  std::shared_ptr<LiveDownload> add(const std::string& id);
  // Stops a running transfer: its thread gives up at the next piece of data
  // and leaves the registry alone. False when none runs for the id.
  bool cancel(std::string_view id);
  void forget(std::string_view id);

 private:
  std::map<std::string, std::shared_ptr<LiveDownload>, std::less<>> live_;
};

// <models>/<id>.gguf.part.
std::string partial_file_name(std::string_view id);

// What the pull route answers: a status and a JSON body.
struct PullAnswer {
  int status = 200;
  boost::json::value body;
};

// Registers `entry` as "downloading" and starts the transfer; answers the
// entry, or an error. Takes the state's lock itself.
PullAnswer start_download(StandInState& state, boost::json::object entry,
                          std::string_view source_url, std::string expected_sha256);

// The status route's download members (total_bytes, downloaded_bytes,
// download_progress, speed_bytes_per_sec, error_message). Under the lock.
void add_download_status(const StandInState& state, const boost::json::object& entry,
                         boost::json::object& answer);

// Entries left "downloading" by an earlier run become "error" and their
// partial files go. Called once at start, before the listeners.
void settle_interrupted_downloads(StandInState& state);

}  // namespace zendrik::runtime_stand_in
