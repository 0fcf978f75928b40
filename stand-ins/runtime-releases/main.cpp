// runtime-releases: serves a folder of release manifests and binaries on
// 127.0.0.1 with scripted misbehaviour per path (README.md).
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "behaviour.h"

namespace fs = std::filesystem;
namespace json = boost::json;
using runtime_releases::Behaviour;

namespace {

// Size of one read and write when no drip is set.
constexpr std::size_t kPiece = 64 * 1024;
// A stall without its own length lasts until the client gives up; this
// bounds it so a forgotten server still ends its threads.
constexpr std::uint64_t kLongestStallMs = 10 * 60 * 1000;

// Requests are handled on several threads; this keeps their log lines whole.
std::mutex log_mutex;

// Null in the log tells an absent header from an empty one.
json::value header_or_null(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return nullptr;
  return json::string(request.get_header_value(name));
}

void log_request(const fs::path& root, const httplib::Request& request) {
  json::object line;
  line["accept"] = header_or_null(request, "Accept");
  line["method"] = request.method;
  line["path"] = request.path;
  line["userAgent"] = header_or_null(request, "User-Agent");
  std::lock_guard lock(log_mutex);
  // Declared after the lock, so it is closed and flushed before the mutex is released.
  std::ofstream out(root / "requests.jsonl", std::ios::app | std::ios::binary);
  out << json::serialize(line) << '\n';
}

// The file under the root that a request path names, or nothing when the
// path climbs out of the root or names no regular file.
std::optional<fs::path> file_for(const fs::path& root, const std::string& path) {
  // Any ".." is refused, even inside a name such as "/a..b".
  if (path.empty() || path.front() != '/' || path.find("..") != std::string::npos)
    return std::nullopt;
  fs::path file = root / path.substr(1);
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  return file;
}

// Where the body bytes come from: the override text or the file.
class BodySource {
 public:
  // The override text wins over the file. The size is fixed here, so a file that grows later is
  // sent only up to this length.
  BodySource(std::optional<std::string> text, std::optional<fs::path> file)
      : text_(std::move(text)) {
    if (!text_ && file) {
      file_.open(*file, std::ios::binary);
      std::error_code error;
      size_ = fs::file_size(*file, error);
    } else if (text_) {
      size_ = text_->size();
    }
  }
  std::uint64_t size() const { return size_; }
  // Up to `max` bytes from `offset`.
  std::string read(std::uint64_t offset, std::size_t max) {
    // The clamp matters because substr throws when the offset lies beyond the end.
    if (text_) return text_->substr(std::min<std::uint64_t>(offset, text_->size()), max);
    std::string out(max, '\0');
    // A short read leaves failbit set, and seekg would then fail; clearing it keeps the source
    // readable.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(out.data(), static_cast<std::streamsize>(max));
    out.resize(static_cast<std::size_t>(file_.gcount()));
    return out;
  }

 private:
  std::optional<std::string> text_;
  std::ifstream file_;
  std::uint64_t size_ = 0;
};

void sleep_ms(std::uint64_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Writes the whole body as the behaviour says; false ends the connection.
bool stream_body(BodySource& source, const Behaviour& behaviour, httplib::DataSink& sink) {
  // `sent` is both the count of bytes written and the next offset to read; `stalled` makes the
  // stall happen once.
  std::uint64_t sent = 0;
  bool stalled = false;
  const std::uint64_t size = source.size();
  while (sent < size) {
    std::uint64_t piece = behaviour.drip_bytes > 0 ? behaviour.drip_bytes : kPiece;
    // Pieces are cut so that `sent` lands exactly on the stall or close offset. With stall_after
    // 100000 and no drip, the pieces are 65536 and 34464 bytes, then comes the stall.
    if (behaviour.stall_after && !stalled && *behaviour.stall_after > sent)
      piece = std::min(piece, *behaviour.stall_after - sent);
    if (behaviour.close_after && *behaviour.close_after > sent)
      piece = std::min(piece, *behaviour.close_after - sent);
    // Checked before the close, so with equal offsets the connection stalls first and then drops.
    if (behaviour.stall_after && !stalled && sent == *behaviour.stall_after) {
      stalled = true;
      sleep_ms(behaviour.stall_ms.value_or(kLongestStallMs));
    }
    // Reached only while bytes remain: a close_after at or beyond the size has no effect.
    if (behaviour.close_after && sent >= *behaviour.close_after) return false;
    std::string bytes = source.read(sent, static_cast<std::size_t>(std::min(piece, size - sent)));
    if (bytes.empty()) return false;
    // Inverts the first byte only, for instance 0x7b to 0x84, so the length stays right while any
    // checksum of the content should differ.
    if (sent == 0 && behaviour.corrupt) bytes[0] = static_cast<char>(~bytes[0]);
    if (!sink.write(bytes.data(), bytes.size())) return false;
    sent += bytes.size();
    // No pause follows the last piece: 25 bytes dripped by 10 go out as 10, 10 and 5 with two
    // pauses.
    if (behaviour.drip_bytes > 0 && sent < size) sleep_ms(behaviour.drip_every_ms);
  }
  // Covers a stall offset equal to the size, which the loop ends too early to see: every byte is
  // out, but the response is not yet finished.
  if (behaviour.stall_after && !stalled && sent == *behaviour.stall_after) {
    sleep_ms(behaviour.stall_ms.value_or(kLongestStallMs));
  }
  return true;
}

// Logs first, so a request is on record even if the client leaves during the delay. The delay
// holds back the status and headers too.
void answer(const fs::path& root, const httplib::Request& request, httplib::Response& response) {
  log_request(root, request);
  const Behaviour behaviour = runtime_releases::behaviour_for(root, request.path);
  if (behaviour.delay_ms > 0) sleep_ms(behaviour.delay_ms);

  const auto file = file_for(root, request.path);
  if (behaviour.location) response.set_header("Location", *behaviour.location);
  // With nothing to send, only the status, Location and delay of the script apply; drip, stall,
  // close and corrupt are not used.
  if (!behaviour.body && !file) {
    response.status = behaviour.status.value_or(404);
    response.set_content("not found\n", "text/plain");
    return;
  }
  response.status = behaviour.status.value_or(200);
  const std::string type = behaviour.body                 ? "text/html"
                           : file->extension() == ".json" ? "application/json"
                                                          : "application/octet-stream";
  // httplib calls the provider after this function has returned, so the lambdas share ownership of
  // the source and copy the behaviour. A shared_ptr is also needed because std::function requires
  // a copyable callable and an ifstream is not.
  auto source = std::make_shared<BodySource>(behaviour.body, file);
  if (behaviour.no_length) {
    response.set_chunked_content_provider(
        type, [source, behaviour](std::size_t, httplib::DataSink& sink) {
          // Without done() the final chunk is missing, so the client can tell that the body was
          // cut off.
          if (!stream_body(*source, behaviour, sink)) return false;
          sink.done();
          return true;
        });
  } else {
    // The full size is announced up front, so an early close leaves the client with fewer bytes
    // than Content-Length promised.
    response.set_content_provider(
        static_cast<std::size_t>(source->size()), type,
        [source, behaviour](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset != 0) return false;  // the whole body goes out in the first call
          return stream_body(*source, behaviour, sink);
        });
  }
}

int usage() {
  std::cerr << "usage: runtime-releases --root DIR --port N\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  int port = -1;
  // Options come in pairs; a last name without a value is not looked at.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--root") {
      root = argv[i + 1];
    } else if (name == "--port") {
      port = std::atoi(argv[i + 1]);
    } else {
      return usage();
    }
  }
  if (root.empty() || port < 0) return usage();

  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    answer(root, request, response);
  });
  // Port 0 lets the system choose a free port.
  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                              : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    std::cerr << "runtime-releases: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  // Prints the port really bound, for a caller that passed 0. std::endl flushes it before the
  // blocking listen call, which matters when stdout is a pipe.
  std::cout << bound << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
