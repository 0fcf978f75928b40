#include "runtime_manager/download_verified.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "http/client.h"
#include "http/status.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "runtime_manager/runtime_hashes.h"

namespace zendrik::runtime_manager {

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using Result = std::expected<void, std::string>;

constexpr std::size_t kReadPiece = 256 * 1024;

std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The client's text for a response it will not download.
std::string status_error_text(int status) {
  const char* side = status < 500 ? "client" : "server";
  return fmt::format("HTTP status {} error ({})", side,
                     http::status_display(static_cast<unsigned>(status)));
}

std::optional<std::uint64_t> announced_length(const http::Response& response) {
  auto header = response.header("Content-Length");
  if (!header) return std::nullopt;
  std::uint64_t length = 0;
  const char* end = header->data() + header->size();
  auto [rest, error] = std::from_chars(header->data(), end, length);
  if (error != std::errc() || rest != end) return std::nullopt;
  return length;
}

class Progress {
 public:
  Progress(EventSink& events, std::string_view label, std::optional<std::uint64_t> total)
      : events_(events),
        label_(label),
        total_(total),
        last_(Clock::now() - std::chrono::seconds(1)) {}

  void add(std::size_t bytes) {
    received_ += bytes;
    const auto now = Clock::now();
    if (now - last_ >= kProgressInterval) {
      send();
      last_ = now;
    }
  }
  void finish() { send(); }

 private:
  void send() {
    json::object payload;
    payload["received"] = received_;
    payload["stage"] = "download";
    payload["total"] = total_ ? json::value(*total_) : json::value(nullptr);
    payload["what"] = label_;
    try {
      events_.emit(kInstallProgressEvent, payload);
    } catch (...) {
      // A window that cannot take the event does not stop the download.
    }
  }

  EventSink& events_;
  std::string label_;
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
  Clock::time_point last_;
};

[[nodiscard]] Result write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::chrono::milliseconds download_stall_limit() {
  auto setting = platform::env_value("ZENDRIK_RUNTIME_DOWNLOAD_STALL_SECONDS");
  if (setting) {
    std::uint32_t seconds = 0;
    const char* end = setting->data() + setting->size();
    auto [rest, error] = std::from_chars(setting->data(), end, seconds);
    if (error == std::errc() && rest == end && seconds > 0) return std::chrono::seconds(seconds);
  }
  return kDownloadStallLimit;
}

bool same_sha256(std::string_view a, std::string_view b) {
  return platform::equals_ignoring_ascii_case(a, b);
}

[[nodiscard]] Result make_executable(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(system_error_text(errno));
  if (::chmod(path.c_str(), 0755) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

[[nodiscard]] Result download_verified(EventSink& events, std::string_view url,
                                       const std::filesystem::path& target,
                                       std::string_view expected, std::string_view label) {
  if (!is_sha256_hex(expected)) return std::unexpected(std::string(kChecksumMissingText));

  http::Options settings;
  settings.connect_timeout = kDownloadConnectTimeout;
  settings.idle_timeout = download_stall_limit();
  settings.redirects = http::RedirectPolicy::follow(kDownloadRedirects);
  settings.user_agent = "zendrik-desktop";
  auto client = http::Client::build(std::move(settings));
  if (!client) return std::unexpected(client.error().text);

  http::Request request;
  request.url = std::string(url);
  auto response = client->send(request);
  if (!response) return std::unexpected(response.error().text);
  if (response->status() >= 400) return std::unexpected(status_error_text(response->status()));

  platform::UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) return std::unexpected(system_error_text(errno));

  Progress progress(events, label, announced_length(*response));
  while (true) {
    auto piece = response->read(kReadPiece);
    if (!piece) {
      if (piece.error().kind == http::Error::Kind::Timeout)
        return std::unexpected(std::string(kDownloadStalledText));
      return std::unexpected(piece.error().text);
    }
    if (piece->empty()) break;
    if (auto written = write_all(file.get(), *piece); !written) return written;
    progress.add(piece->size());
  }
  if (::fsync(file.get()) != 0) return std::unexpected(system_error_text(errno));
  file.reset();
  progress.finish();

  auto actual = sha256_file(target);
  if (!actual) return std::unexpected(actual.error());
  if (!same_sha256(*actual, expected)) {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    return std::unexpected(fmt::format("Runtime checksum mismatch: {}", *actual));
  }
  return make_executable(target);
}

}  // namespace zendrik::runtime_manager
