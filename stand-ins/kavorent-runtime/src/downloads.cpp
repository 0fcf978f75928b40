/*
 * Runs background downloads from loopback HTTP sources and records their outcome in the model
 * registry. start_download() checks the URL, registers the entry and hands a Transfer to a
 * detached run_transfer() thread, which writes the partial file and passes the result to
 * finish_transfer(). The registry and the Downloads map are guarded by StandInState's mutex, while
 * the byte counters and the cancel flag are atomics in a LiveDownload shared by the thread and the
 * map. settle_interrupted_downloads() has to run before new transfers start, because it treats an
 * entry marked as downloading as a leftover.
 */
#include "downloads.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include <httplib.h>

#include "routes.h"
#include "sha256.h"

namespace zendrik::runtime_stand_in {
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// A source that sends nothing for this long counts as a broken transfer.
constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kConnectTimeout = std::chrono::seconds(10);

// The cast to unsigned char is needed because std::tolower is undefined for negative char values
// other than EOF.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string refusal(std::string_view url) {
  return "source_url must be an http address on this machine (127.0.0.1, localhost or [::1]): " +
         std::string(url);
}

// What a failed transfer reports, naming the failure.
std::string transfer_failure(httplib::Error error, const LoopbackSource& source,
                             std::uint64_t received) {
  switch (error) {
    case httplib::Error::Connection:
      return "download failed: cannot connect to " + source.authority;
    case httplib::Error::Read:
      return "download failed: the connection to " + source.authority + " broke after " +
             std::to_string(received) + " bytes";
    default: return "download failed: " + httplib::to_string(error);
  }
}

// Everything the detached thread needs, held by value so that nothing refers back to the request;
// `live` stays null until the registry has accepted the entry.
struct Transfer {
  std::string id;
  LoopbackSource source;
  std::string expected_sha256;  // empty: not checked
  std::shared_ptr<LiveDownload> live;
  fs::path part;
  fs::path file;
};

// Ends a transfer in the registry: "ready" with the file renamed, or
// "error" with the partial file removed. Nothing when a DELETE cancelled it
// (the entry and the partial file are gone already).
void finish_transfer(StandInState& state, const Transfer& transfer, std::string failure) {
  std::string hash;
  // Hashing happens before the lock is taken, so a large file does not hold up other users of the
  // state. An unreadable file leaves the hash empty, which is turned into a failure below.
  if (failure.empty()) hash = sha256_file(transfer.part).value_or("");
  std::lock_guard lock(state.mutex);
  // Checked under the lock, so a cancel made under the same mutex either is seen here or comes
  // after the outcome has been recorded.
  if (transfer.live->cancelled) return;
  state.downloads.forget(transfer.id);
  json::object* found = state.registry.find(transfer.id);
  std::error_code ignored;
  if (found == nullptr) {
    fs::remove(transfer.part, ignored);
    return;
  }
  // A copy is edited, so the registry keeps the old entry until put() replaces it.
  json::object entry = *found;
  if (failure.empty() && hash.empty()) failure = "cannot read " + transfer.part.string();
  if (failure.empty() && !transfer.expected_sha256.empty() && hash != transfer.expected_sha256) {
    failure = "sha256 mismatch: expected " + transfer.expected_sha256 + ", got " + hash;
  }
  std::error_code renamed;
  if (failure.empty()) fs::rename(transfer.part, transfer.file, renamed);
  // `renamed` is set only by a rename that was tried and failed; the download then takes the error
  // branch below despite a matching hash.
  if (renamed) failure = "cannot rename " + transfer.part.string() + ": " + renamed.message();

  entry.erase("download_progress");
  if (failure.empty()) {
    entry["status"] = "ready";
    entry["sha256"] = hash;
    entry["size_bytes"] = transfer.live->downloaded.load();
    entry["downloaded_at"] = iso_time(std::chrono::system_clock::now());
    entry.erase("error_message");
    state.log.out("kavorent-runtime: downloaded " + transfer.id);
  } else {
    fs::remove(transfer.part, ignored);
    entry["status"] = "error";
    entry["error_message"] = failure;
    state.log.err("kavorent-runtime: " + transfer.id + ": " + failure);
  }
  if (auto put = state.registry.put(std::move(entry)); !put) state.log.err(put.error());
}

void run_transfer(StandInState& state, Transfer transfer, std::unique_ptr<std::ofstream> out) {
  LiveDownload& live = *transfer.live;
  httplib::Client client(transfer.source.host, transfer.source.port);
  client.set_url_encode(false);  // the target goes out exactly as the URL has it
  client.set_connection_timeout(kConnectTimeout);
  client.set_read_timeout(kReadTimeout);
  std::string failure;
  auto result = client.Get(
      transfer.source.target, httplib::Headers{{"Host", transfer.source.authority}},
      [&](const httplib::Response& head) {
        // Redirects count as failures too, as only 2xx is accepted, so a source cannot send the
        // transfer on to another host.
        if (head.status < 200 || head.status > 299) {
          failure = "download failed: " + transfer.source.authority + " answered HTTP " +
                    std::to_string(head.status);
          return false;
        }
        std::string length = head.get_header_value("Content-Length");
        std::int64_t total = 0;
        auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), total);
        // Only a length that parses to its last character is stored; otherwise total stays -1 and
        // the completeness check is skipped.
        if (!length.empty() && ec == std::errc() && end == length.data() + length.size()) {
          live.total = total;
        }
        return !live.cancelled;
      },
      [&](const char* data, std::size_t size) {
        // The cancel flag is looked at with every piece, so a DELETE stops
        // even a slow transfer at the source's next bytes.
        if (live.cancelled) return false;
        out->write(data, static_cast<std::streamsize>(size));
        if (!*out) {
          failure = "download failed: cannot write " + transfer.part.string();
          return false;
        }
        live.downloaded += size;
        return true;
      });
  // Closing flushes the buffered bytes, so the hash later covers the whole file and a late write
  // error shows up in the stream state tested below.
  out->close();
  if (live.cancelled) {
    state.log.out("kavorent-runtime: download of " + transfer.id + " stopped");
    return;
  }
  // A handler that returns false also makes the result an error, so the more precise text it left
  // in `failure` takes precedence.
  if (failure.empty() && !result) {
    failure = transfer_failure(result.error(), transfer.source, live.downloaded);
  }
  std::int64_t total = live.total;
  // With 1000 bytes announced and 600 received, this reports "600 of 1000 bytes arrived".
  if (failure.empty() && total >= 0 && live.downloaded != static_cast<std::uint64_t>(total)) {
    failure = "download failed: " + std::to_string(live.downloaded) + " of " +
              std::to_string(total) + " bytes arrived";
  }
  if (failure.empty() && !*out) failure = "download failed: cannot write " + transfer.part.string();
  finish_transfer(state, transfer, std::move(failure));
}

}  // namespace

std::expected<LoopbackSource, std::string> parse_loopback_source(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || lower(url.substr(0, kScheme.size())) != kScheme) {
    return std::unexpected(refusal(url));
  }
  std::string_view rest = url.substr(kScheme.size());
  // The fragment is cut before the authority is looked for, as it is never sent to a server.
  rest = rest.substr(0, rest.find('#'));
  std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  LoopbackSource source;
  source.authority = std::string(authority);
  std::string_view host = authority;
  std::string_view port;
  // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:8080" gives host "::1"
  // and port ":8080". A bare "::1" is split at its first colon, leaves an empty host and is
  // refused.
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::unexpected(refusal(url));
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
  } else if (std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  std::string name = lower(host);
  if (name != "127.0.0.1" && name != "localhost" && name != "::1") {
    return std::unexpected(refusal(url));
  }
  if (!port.empty()) {
    // The port text still has its colon here, so a lone ":" or stray characters after "]" are
    // refused; with no port text at all, the default of 80 stays.
    if (port.front() != ':' || port.size() < 2) return std::unexpected(refusal(url));
    port.remove_prefix(1);
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), source.port);
    if (ec != std::errc() || end != port.data() + port.size() || source.port < 1 ||
        source.port > 65535) {
      return std::unexpected(refusal(url));
    }
  }
  source.host = name;
  // A request target must begin with a slash: an empty one becomes "/", and "?x=1" becomes
  // "/?x=1".
  source.target = target.empty()          ? "/"
                  : target.front() == '?' ? "/" + std::string(target)
                                          : std::string(target);
  return source;
}

std::uint64_t download_percent(const LiveDownload& download) {
  std::int64_t total = download.total;
  if (total <= 0) return 0;
  std::uint64_t done = download.downloaded;
  // Integer division rounds down, so 999 of 1000 bytes gives 99; the cap covers a source that
  // sends more than it announced.
  return std::min<std::uint64_t>(100, done * 100 / static_cast<std::uint64_t>(total));
}

std::shared_ptr<LiveDownload> Downloads::find(std::string_view id) const {
  auto it = live_.find(id);
  return it == live_.end() ? nullptr : it->second;
}

std::shared_ptr<LiveDownload> Downloads::add(const std::string& id) {
  auto live = std::make_shared<LiveDownload>();
  live_[id] = live;
  return live;
}

bool Downloads::cancel(std::string_view id) {
  auto it = live_.find(id);
  if (it == live_.end()) return false;
  // The flag reaches the thread through its own shared_ptr, which keeps the LiveDownload alive
  // after the map entry is erased.
  it->second->cancelled = true;
  live_.erase(it);
  return true;
}

// Unlike cancel(), this leaves the flag alone; it is for a transfer that has ended by itself.
void Downloads::forget(std::string_view id) {
  if (auto it = live_.find(id); it != live_.end()) live_.erase(it);
}

std::string partial_file_name(std::string_view id) {
  return std::string(id) + ".gguf.part";
}

PullAnswer start_download(StandInState& state, json::object entry, std::string_view source_url,
                          std::string expected_sha256) {
  auto error = [](int status, std::string message) {
    return PullAnswer{status, json::object{{"error", std::move(message)}}};
  };
  auto source = parse_loopback_source(source_url);
  if (!source) return error(400, source.error());
  std::string id(entry.at("id").get_string());
  Transfer transfer{id,
                    std::move(*source),
                    lower(expected_sha256),
                    nullptr,
                    state.config.models_dir / partial_file_name(id),
                    state.config.models_dir / (id + ".gguf")};

  std::lock_guard lock(state.mutex);
  // This must come before the file is opened, since opening with trunc would empty the partial
  // file of a transfer still running for the same id.
  if (state.downloads.find(id)) return error(409, "model " + id + " is downloading");
  std::error_code ec;
  fs::create_directories(state.config.models_dir, ec);
  auto out = std::make_unique<std::ofstream>(transfer.part, std::ios::binary | std::ios::trunc);
  if (!*out) return error(500, "cannot write " + transfer.part.string());

  entry["status"] = "downloading";
  entry["download_progress"] = 0;
  // The live entry is added only after put() succeeds, so a failure here has just the partial file
  // to undo, closed first and then removed.
  if (auto put = state.registry.put(entry); !put) {
    out.reset();
    fs::remove(transfer.part, ec);
    return error(500, put.error());
  }
  transfer.live = state.downloads.add(id);
  state.log.out("kavorent-runtime: downloading " + id + " from " + std::string(source_url));
  // The lock is held until the return, so finish_transfer() cannot change the registry before the
  // answer is built. The thread is detached and keeps a reference to the state, which therefore
  // has to outlive it.
  std::thread(run_transfer, std::ref(state), std::move(transfer), std::move(out)).detach();
  return {200, state.registry.listed(entry)};
}

void add_download_status(const StandInState& state, const json::object& entry,
                         json::object& answer) {
  json::value total = nullptr;
  json::value downloaded = nullptr;
  std::uint64_t percent = 0;
  std::uint64_t speed = 0;
  if (auto live = state.downloads.find(entry.at("id").get_string())) {
    // Read once, so that the byte count and the speed in one answer agree while the thread keeps
    // adding.
    std::uint64_t done = live->downloaded;
    if (std::int64_t size = live->total; size >= 0) total = size;
    downloaded = done;
    percent = download_percent(*live);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - live->started);
    // The average since the start: 5000 bytes in 2000 ms gives 2500 per second. The minimum of 1
    // ms avoids a division by zero.
    speed = done * 1000 / static_cast<std::uint64_t>(std::max<std::int64_t>(1, elapsed.count()));
  } else if (entry.at("status") == "ready") {
    if (const json::value* size = entry.if_contains("size_bytes"); size && size->is_number()) {
      total = *size;
      downloaded = *size;
    }
    percent = 100;
  }
  answer["total_bytes"] = total;
  answer["downloaded_bytes"] = downloaded;
  answer["download_progress"] = percent;
  answer["speed_bytes_per_sec"] = speed;
  const json::value* message = entry.if_contains("error_message");
  answer["error_message"] = message ? *message : json::value(nullptr);
}

void settle_interrupted_downloads(StandInState& state) {
  std::lock_guard lock(state.mutex);
  // Copies are collected first, so that put() does not run while the registry's models are being
  // iterated.
  std::vector<json::object> interrupted;
  for (const json::value& entry : state.registry.models()) {
    if (entry.get_object().if_contains("status") &&
        entry.get_object().at("status") == "downloading") {
      interrupted.push_back(entry.get_object());
    }
  }
  for (json::object& entry : interrupted) {
    std::error_code ignored;
    fs::remove(state.config.models_dir / partial_file_name(entry.at("id").get_string()), ignored);
    entry.erase("download_progress");
    entry["status"] = "error";
    entry["error_message"] = "download interrupted: the runtime stopped";
    if (auto put = state.registry.put(std::move(entry)); !put) state.log.err(put.error());
  }
}

}  // namespace zendrik::runtime_stand_in
