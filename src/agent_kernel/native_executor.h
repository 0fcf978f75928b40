// The host's side of the engine's native requests. One executor is made per
// engine launch and shut down with it. The request kinds themselves (model
// streams, tools, jobs, project reads, URL checks) are not performed yet:
// every method answers "native_tool_unavailable", the answer for a kind this
// host does not perform, which tells the engine nothing happened.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/json/value.hpp>

#include "agent_kernel/writer_queue.h"

namespace zendrik {
class AppHandle;
}

namespace zendrik::agent_kernel {

class NativeExecutor {
 public:
  // The shared executor for an engine whose private folder is `folder`, or
  // an error text. `app` may be null (tests, tools without a window).
  static std::expected<std::shared_ptr<NativeExecutor>, std::string> create(
      AppHandle* app, const std::filesystem::path& folder);

  // Performs one native request by its "method"; a result or an error code.
  std::expected<boost::json::value, std::string> call(const boost::json::object& frame);

  // Runs one native request as its own job on the blocking pool: performs
  // it, builds the reply frame and puts it into the writer queue, waiting for
  // room. A reply to an ended writer is dropped.
  static void dispatch(WriterSender sender, std::shared_ptr<NativeExecutor> executor,
                       boost::json::object frame);

  // Cancels the open model stream with this id, if any.
  void cancel(const std::string& stream_id);

  // Cancels every open stream and stops the running jobs. Safe to call more
  // than once.
  void shutdown();
  bool closed() const { return closed_.load(); }
  AppHandle* app() const { return app_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  NativeExecutor(AppHandle* app, std::filesystem::path folder)
      : app_(app), folder_(std::move(folder)) {}

  AppHandle* app_;
  std::filesystem::path folder_;
  std::atomic<bool> closed_{false};
};

}  // namespace zendrik::agent_kernel
