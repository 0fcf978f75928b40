#include "agent_kernel/native_executor.h"

#include <boost/json/object.hpp>

#include "agent_kernel/frames.h"
#include "lib/thread_pools.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;

std::expected<std::shared_ptr<NativeExecutor>, std::string> NativeExecutor::create(
    AppHandle* app, const std::filesystem::path& folder) {
  return std::shared_ptr<NativeExecutor>(new NativeExecutor(app, folder));
}

std::expected<json::value, std::string> NativeExecutor::call(const json::object&) {
  return std::unexpected(std::string("native_tool_unavailable"));
}

void NativeExecutor::dispatch(WriterSender sender, std::shared_ptr<NativeExecutor> executor,
                              json::object frame) {
  blocking_pool().spawn([sender = std::move(sender), executor = std::move(executor),
                         frame = std::move(frame)]() mutable {
    std::expected<json::value, std::string> outcome =
        std::unexpected(std::string("native_executor_error"));
    try {
      outcome = executor->call(frame);
    } catch (const std::exception&) {
      // A kind that throws is reported to the engine as a failure.
    }
    const json::value* id = frame.if_contains("nativeId");
    sender.send(native_reply_frame(id ? *id : json::value(nullptr), outcome));
  });
}

void NativeExecutor::cancel(const std::string&) {}

void NativeExecutor::shutdown() {
  closed_.store(true);
}

}  // namespace zendrik::agent_kernel
