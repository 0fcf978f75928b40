// The host's side of the engine's native requests. One executor is made per
// engine launch and shut down with it. It owns the transfers of the model
// calls (the open streams, the set of cancelled stream ids) and reaches the
// other areas through its services: the jobs registry, the project and web
// tools, the workbench's file reader, the MCP client and the public-address
// guard (native_services.h).
//
// Every request kind is a plain blocking call: dispatch() runs each request
// as its own job on the blocking pool, so a wait (a model response, a tool)
// never sits on a task-pool worker, and the reply goes through the writer
// queue's blocking send, never from the transport's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "agent_kernel/native_services.h"
#include "agent_kernel/writer_queue.h"
#include "lib/guarded.h"

namespace zendrik {
class AppHandle;
}

namespace zendrik::http {
class StreamEngine;
}

namespace zendrik::auth {
struct AuthState;
}

namespace zendrik::giga_proxy {
struct GigaProxyState;
}

namespace zendrik::http {
class StreamedResponse;
}

namespace zendrik::agent_kernel {

struct Stream;

// The documented limits of model calls. Tests shorten the waits.
struct NativeLimits {
  std::chrono::milliseconds head_timeout = std::chrono::seconds(900);   // send to head
  std::chrono::milliseconds chunk_timeout = std::chrono::seconds(600);  // each read's wait
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(20);
  std::size_t max_streams = 8;
  std::size_t max_body_bytes = 6'291'456;   // 6 MiB request body
  std::size_t max_chunk_bytes = 4'194'304;  // 4 MiB per read and per stream's buffer
  std::size_t max_cancelled = 4'096;        // remembered cancelled ids
  std::size_t max_id_bytes = 128;
};

// A provider's key from the credential store: the key, nothing when none is
// stored, or the error code (a refusal sentence of the store, or
// "provider_credentials_missing"). It may block (D-Bus).
using ProviderKeyReader =
    std::function<std::expected<std::optional<std::string>, std::string>(std::string_view)>;

// The key of "modelProviders.<provider>.apiKey" of the account the state
// remembers.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_provider_key(
    auth::AuthState& auth, std::string_view provider);

struct NativeOptions {
  NativeLimits limits;
  std::optional<NativeServices> services;  // default_services(folder) when not given
  // read_provider_key with the app's AuthState when not given (without an
  // app, one that remembers no account).
  ProviderKeyReader keys;
  // The GigaChat proxy of the model calls; when not given, the app's
  // registered one, or without an app one of the executor's own.
  std::shared_ptr<giga_proxy::GigaProxyState> giga_proxy;
};

class NativeExecutor {
 public:
  // The shared executor for an engine whose private folder is `folder`, or
  // an error text (the jobs registry's, or "native_transport_unavailable").
  // `app` may be null (tests, tools without a window).
  [[nodiscard]] static std::expected<std::shared_ptr<NativeExecutor>, std::string> create(
      AppHandle* app, const std::filesystem::path& folder, NativeOptions options = {});
  ~NativeExecutor();
  NativeExecutor(const NativeExecutor&) = delete;
  NativeExecutor& operator=(const NativeExecutor&) = delete;

  // Performs one native request by its "method"; a result or an error code.
  // Blocks for as long as the kind does.
  [[nodiscard]] std::expected<boost::json::value, std::string> call(
      const boost::json::object& frame);

  // Runs one native request as its own job on the blocking pool: performs
  // it, builds the reply frame and puts it into the writer queue, waiting for
  // room. A reply to an ended writer is dropped.
  static void dispatch(WriterSender sender, std::shared_ptr<NativeExecutor> executor,
                       boost::json::object frame);

  // The kinds of model calls ("ModelOpen", "ModelRead", "ModelCancel").
  [[nodiscard]] NativeOutcome open(const boost::json::value& payload);
  [[nodiscard]] NativeOutcome read(const boost::json::value& payload);
  // The whole reply frame of a "ModelRead" for `native_id`, byte for byte
  // what native_reply_frame makes of read()'s outcome, built without the
  // intermediate JSON value; `buffer` lends its storage to the frame.
  std::string read_reply(const boost::json::value& native_id, const boost::json::value& payload,
                         std::string buffer = {});
  [[nodiscard]] NativeOutcome cancel_request(const boost::json::value& payload);
  // The "Tool" kind: built-in project and web tools, or an MCP server.
  [[nodiscard]] NativeOutcome tool(const boost::json::value& payload);

  // Remembers the id as cancelled and ends its open stream, if any.
  void cancel(const std::string& stream_id);

  // The response of the open stream with this id, for diagnostics and tests
  // (its unread bytes, whether its transfer is paused); null when none is.
  std::shared_ptr<const http::StreamedResponse> response_of(const std::string& stream_id);

  // Cancels every open stream, refuses later opens and stops the running
  // jobs. Safe to call more than once.
  void shutdown();
  bool closed() const { return closed_.load(); }
  AppHandle* app() const { return app_; }
  const std::filesystem::path& folder() const { return folder_; }
  const NativeLimits& limits() const { return limits_; }

 private:
  NativeExecutor(AppHandle* app, std::filesystem::path folder, NativeOptions options);

  // The eleven kinds that run on the blocking pool.
  [[nodiscard]] NativeOutcome route(std::string_view kind, const boost::json::value& payload);
  struct Piece;
  [[nodiscard]] std::expected<Piece, std::string> next_piece(const boost::json::value& payload);
  // Takes `stream` out of the table if the id still names it.
  [[nodiscard]] std::expected<void, std::string> forget(const std::string& id,
                                                        const std::shared_ptr<Stream>& stream);

  AppHandle* app_;
  std::filesystem::path folder_;
  NativeLimits limits_;
  NativeServices services_;
  ProviderKeyReader keys_;
  std::shared_ptr<giga_proxy::GigaProxyState> giga_proxy_;
  std::unique_ptr<http::StreamEngine> transport_;  // the model calls' transfers
  Guarded<std::unordered_map<std::string, std::shared_ptr<Stream>>> streams_;
  Guarded<std::unordered_set<std::string>> cancelled_;
  std::atomic<bool> closed_{false};
};

}  // namespace zendrik::agent_kernel
