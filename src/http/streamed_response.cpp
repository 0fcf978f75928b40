#include "http/streamed_response.h"

#include <utility>

namespace zendrik::http {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The status code of a status line ("HTTP/1.1 200 OK", "HTTP/2 429").
int status_of(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  int status = 0;
  for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    status = status * 10 + (line[i] - '0');
  return status;
}

StreamStop cancelled_stop() {
  return {StreamStop::Reason::Cancelled, Error::other("the stream was cancelled")};
}

StreamStop deadline_stop(std::string_view waited_for) {
  return {StreamStop::Reason::Deadline,
          Error::timeout("no " + std::string(waited_for) + " before the deadline")};
}

}  // namespace

template <class Ready>
bool StreamedResponse::wait(std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
                            Ready ready) {
  const auto condition = [&] { return cancelled_ || ready(); };
  if (deadline == Clock::time_point::max()) {
    changed_.wait(lock, condition);
    return true;
  }
  return changed_.wait_until(lock, deadline, condition);
}

[[nodiscard]] std::expected<ResponseHead, StreamStop> StreamedResponse::wait_head(
    Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  wait(lock, deadline, [&] { return head_ || failure_.has_value(); });
  if (!cancelled_ && head_) return ResponseHead{status_, headers_};
  if (cancelled_) return std::unexpected(cancelled_stop());
  if (failure_) return std::unexpected(StreamStop{StreamStop::Reason::Failed, *failure_});
  return std::unexpected(deadline_stop("response head"));
}

[[nodiscard]] std::expected<std::string, StreamStop> StreamedResponse::read(
    std::size_t max, Clock::time_point deadline) {
  std::string piece;
  if (auto read = read_into(piece, max, deadline); !read) return std::unexpected(read.error());
  return piece;
}

[[nodiscard]] std::expected<void, StreamStop> StreamedResponse::read_into(
    std::string& piece, std::size_t max, Clock::time_point deadline) {
  if (max == 0) max = 1;  // an empty piece means the end
  piece.clear();
  bool resume = false;
  {
    std::unique_lock lock(mutex_);
    if (cancelled_) return std::unexpected(cancelled_stop());
    wait(lock, deadline, [&] { return !body_.empty() || ended_ || failure_.has_value(); });
    if (cancelled_) return std::unexpected(cancelled_stop());
    if (!body_.empty()) {
      if (body_.size() <= max) {
        piece.swap(body_);  // body_ goes on in the reader's (empty) storage
      } else {
        piece.assign(body_, 0, max);
        body_.erase(0, max);
      }
      resume = std::exchange(paused_, false);
    } else if (failure_) {
      return std::unexpected(StreamStop{StreamStop::Reason::Failed, *failure_});
    } else if (!ended_) {
      return std::unexpected(deadline_stop("body data"));
    }
  }
  // driver_ was set before the transfer could pause, and never changes.
  if (resume) driver_->resume(this);
  return {};
}

void StreamedResponse::cancel() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  // Queued under the mutex: a transfer being started at the same time is
  // either never started or queued before this drop.
  if (driver_) driver_->drop(this);
  body_ = std::string();  // nobody reads a cancelled response again
  changed_.notify_all();
}

bool StreamedResponse::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

std::size_t StreamedResponse::unread_bytes() const {
  std::lock_guard lock(mutex_);
  return body_.size();
}

bool StreamedResponse::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

void StreamedResponse::take_header_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (head_) return;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new response begins (after 1xx responses): only the last one counts.
    status_ = status_of(line);
    headers_.clear();
  } else if (trimmed(line).empty()) {
    if (status_ >= 200) {
      head_ = true;
      changed_.notify_all();
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers_.emplace_back(std::string(trimmed(line.substr(0, colon))),
                          std::string(trimmed(line.substr(colon + 1))));
  }
}

bool StreamedResponse::take_body(std::string_view piece, std::size_t buffer_limit) {
  std::lock_guard lock(mutex_);
  // Full: libcurl keeps the piece and offers it again after the resume. An
  // empty buffer always takes the piece, so a limit below libcurl's piece
  // size still moves.
  if (!body_.empty() && body_.size() + piece.size() > buffer_limit) {
    paused_ = true;
    return false;
  }
  body_.append(piece);
  changed_.notify_all();
  return true;
}

void StreamedResponse::end() {
  std::lock_guard lock(mutex_);
  head_ = true;
  ended_ = true;
  changed_.notify_all();
}

void StreamedResponse::fail(Error error) {
  std::lock_guard lock(mutex_);
  if (!failure_ && !ended_) failure_ = std::move(error);
  changed_.notify_all();
}

}  // namespace zendrik::http
