// The three kinds of model calls: "ModelOpen" checks the call against the
// run's binding and opens a stream, "ModelRead" hands over what the stream
// has received, "ModelCancel" ends it.
#include "agent_kernel/frames.h"
#include "agent_kernel/model_endpoint.h"
#include "agent_kernel/model_stream.h"
#include "agent_kernel/native_args.h"
#include "agent_kernel/native_executor.h"
#include "giga_proxy/proxy.h"
#include "http/stream_engine.h"
#include "platform/base64.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;
using agent_background::error;
using agent_background::member;
using agent_background::string;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kAborted = "aborted";
constexpr std::string_view kUnavailable = "native_unavailable";

// Standard base64 with padding, written straight into the JSON string (one
// copy less of up to 5.6 MB per chunk).
json::string base64(std::string_view bytes) {
  json::string out;
  // The padded size: 3 bytes take 4 characters and 4 bytes take 8. The encoder writes straight
  // into this space, so it must be sized first.
  out.resize(platform::base64_encoded_size(bytes.size(), platform::Base64Padding::required));
  platform::encode_base64_to(out.data(), bytes, platform::Base64Alphabet::standard,
                             platform::Base64Padding::required);
  return out;
}

// The outcome of a wait on a stream that gave nothing: `failed` names a
// broken transfer.
std::string_view stop_code(const http::StreamStop& stop, std::string_view failed) {
  switch (stop.reason) {
    case http::StreamStop::Reason::Cancelled: return kAborted;
    case http::StreamStop::Reason::Failed: return failed;
    case http::StreamStop::Reason::Deadline: break;
  }
  return "inference_timeout";
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> NativeExecutor::forget(
    const std::string& id, const std::shared_ptr<Stream>& stream) {
  auto table = streams_.lock();
  if (!table) return error(kUnavailable);
  // Erases only if the id still maps to this very stream, so a late clean-up cannot remove another
  // one under the same id. A missing entry is no error.
  if (auto found = (*table)->find(id); found != (*table)->end() && found->second == stream)
    (*table)->erase(found);
  return {};
}

std::shared_ptr<const http::StreamedResponse> NativeExecutor::response_of(
    const std::string& stream_id) {
  auto table = streams_.lock();
  if (!table) return nullptr;
  auto found = (*table)->find(stream_id);
  // The shared pointer keeps the response usable after the stream has left the table.
  return found == (*table)->end() ? nullptr : found->second->response;
}

[[nodiscard]] NativeOutcome NativeExecutor::open(const json::value& payload) {
  auto id = string(payload, "id");
  if (!id) return std::unexpected(id.error());
  // A first, cheap look; this and the cancelled ids are tested again under the table's lock, as
  // either can change while the payload is checked.
  if (closed_.load()) return error(kAborted);
  {
    auto ids = cancelled_.lock();
    if (!ids) return error(kUnavailable);
    if ((*ids)->contains(*id)) return error(kAborted);
  }
  if (id->size() > limits_.max_id_bytes) return error(agent_background::kInvalidRequest);

  const json::value& binding = member(payload, "binding");
  auto provider = string(binding, "provider");
  if (!provider) return std::unexpected(provider.error());
  const ProviderRule* rule = provider_rule(*provider);
  if (!rule) return error("unsupported_provider");
  auto base_text = string(binding, "baseUrl");
  if (!base_text) return std::unexpected(base_text.error());
  const std::string_view base = without_trailing_slashes(*base_text);
  auto url = string(payload, "url");
  if (!url) return std::unexpected(url.error());
  // Only the path is taken over from the requested URL. With base B, source S and URL B +
  // "/responses", a direct call goes to S + "/responses".
  const auto path = endpoint_path(base, *url);
  if (!path) return error("native_endpoint_changed");
  // The run's model source wins whenever it is a string, even an empty one.
  const json::value& model_source = member(binding, "modelSourceUrl");
  const std::string_view source_text =
      model_source.is_string()
          ? std::string_view(model_source.get_string().data(), model_source.get_string().size())
          : base;
  const auto source = checked_source(source_text, *rule);
  if (!source) return error("native_endpoint_changed");

  std::optional<std::string> key;
  if (rule->needs_key) {
    // Asked only for providers whose rule needs a key; an error here ends the open before a stream
    // exists.
    auto stored = keys_(*provider);
    if (!stored) return std::unexpected(stored.error());
    key = std::move(*stored);
  }

  std::string target;
  if (rule->id == "gigachat") {
    // The proxy gets the checked source, and the call then goes to the address it returns. The
    // scope is read from the base, not from the source.
    auto local = giga_proxy::ensure(giga_proxy_, *source, gigachat_scope(base));
    if (!local) return std::unexpected(local.error());
    target = *local + std::string(*path);
  } else {
    target = *source + std::string(*path);
  }

  auto body = string(payload, "body");
  if (!body) return std::unexpected(body.error());
  if (body->size() > limits_.max_body_bytes) return error("native_input_limit");

  auto stream = std::make_shared<Stream>();
  {
    // Checks and insertion share one lock, so two opens with the same id cannot both pass.
    // streams_ is taken before cancelled_; code that took them in the other order could deadlock
    // with this.
    auto table = streams_.lock();
    if (!table) return error(kUnavailable);
    if (closed_.load()) return error(kAborted);
    {
      auto ids = cancelled_.lock();
      if (!ids) return error(kUnavailable);
      if ((*ids)->contains(*id)) return error(kAborted);
    }
    // Tested before the limit, so a duplicate id is reported as such even when the table is full.
    if ((*table)->contains(*id)) return error("native_request_already_sent");
    if ((*table)->size() >= limits_.max_streams) return error("native_busy");
    (*table)->emplace(*id, stream);
  }
  // From here on every failure takes the stream out of the table again.
  const auto fail = [&](std::string_view code) -> NativeOutcome {
    // If the table cannot be locked, that error replaces the original code.
    if (auto forgotten = forget(*id, stream); !forgotten) return error(kUnavailable);
    return error(code);
  };

  http::StreamRequest request;
  request.url = std::move(target);
  request.body = std::move(*body);
  request.headers.emplace_back("Content-Type", "application/json");
  if (key) request.headers.emplace_back("Authorization", "Bearer " + *key);
  for (auto& header : forwarded_headers(member(payload, "headers"), *provider))
    request.headers.push_back(std::move(header));
  // Covers the stored key as well as the forwarded values: a line break in one would end its
  // header early. It runs before the start, so nothing has been sent yet.
  for (const auto& [name, value] : request.headers)
    if (!sendable_header_value(value)) return fail("provider_unavailable");

  // Refused when the stream was cancelled meanwhile: nothing is sent.
  if (!transport_->start(stream->response, std::move(request))) return fail(kAborted);
  auto head = stream->response->wait_head(Clock::now() + limits_.head_timeout);
  if (head) {
    // Until this is set, next_piece answers "native_stream_missing" although the stream is in the
    // table.
    stream->opened = true;
    json::object result;
    result["headers"] = handed_back_headers(head->headers);
    // An HTTP error status such as 429 is still a successful open; it is passed on for the caller
    // to judge.
    result["status"] = head->status;
    return result;
  }
  const std::string_view code = stop_code(head.error(), "provider_unavailable");
  // After a deadline the transfer may still be running, and forgetting the stream alone would not
  // stop it.
  stream->response->cancel();  // ends the transfer
  return fail(code);
}

// The stream's next piece in `stream->piece`, with the stream's reading turn
// held until the caller has used it. Empty at the end of the body (the
// stream is then forgotten).
struct NativeExecutor::Piece {
  // Declared before `turn` and so destroyed after it: the mutex lives inside the stream and must
  // outlast the unlock.
  std::shared_ptr<Stream> stream;
  std::unique_lock<FifoMutex> turn;
  std::string_view bytes() const { return stream->piece; }
};

[[nodiscard]] std::expected<NativeExecutor::Piece, std::string> NativeExecutor::next_piece(
    const json::value& payload) {
  auto id = string(payload, "id");
  if (!id) return std::unexpected(id.error());
  Piece piece;
  {
    // Held only for the lookup, so a read waiting for data does not block the other streams.
    auto table = streams_.lock();
    if (!table) return error(kUnavailable);
    auto found = (*table)->find(*id);
    if (found == (*table)->end()) return error("native_stream_missing");
    piece.stream = found->second;
  }
  Stream& stream = *piece.stream;
  piece.turn = std::unique_lock(stream.reading);
  // Tested after the turn is won, since a cancel may come while this read waits behind another.
  if (stream.cancelled) return error(kAborted);
  if (!stream.opened) return error("native_stream_missing");
  // The time limit starts when the turn is won, not when the request came in.
  auto read = stream.response->read_into(stream.piece, limits_.max_chunk_bytes,
                                         Clock::now() + limits_.chunk_timeout);
  if (!read) return error(stop_code(read.error(), "incomplete_stream"));
  // Once forgotten, a later lookup of the id gives "native_stream_missing". The error returns
  // above leave the stream in the table.
  if (stream.piece.empty()) {
    if (auto forgotten = forget(*id, piece.stream); !forgotten)
      return std::unexpected(forgotten.error());
  }
  return piece;
}

[[nodiscard]] NativeOutcome NativeExecutor::read(const json::value& payload) {
  auto piece = next_piece(payload);
  if (!piece) return std::unexpected(piece.error());
  if (piece->bytes().empty()) return json::object{{"done", true}};
  json::object result;
  result["data"] = base64(piece->bytes());
  result["done"] = false;
  return json::value(std::move(result));
}

std::string NativeExecutor::read_reply(const json::value& native_id, const json::value& payload,
                                       std::string buffer) {
  // An exception, such as a failed allocation, becomes an error reply, so the request still gets
  // an answer.
  try {
    auto piece = next_piece(payload);
    if (!piece) return native_reply_frame(native_id, std::unexpected(piece.error()));
    if (piece->bytes().empty()) return native_reply_frame(native_id, json::object{{"done", true}});
    // The bytes are used while `piece` still holds the turn; the next read would overwrite them.
    return chunk_reply_frame(native_id, piece->bytes(), std::move(buffer));
  } catch (const std::exception&) {
    return native_reply_frame(native_id, error("native_executor_failed"));
  }
}

[[nodiscard]] NativeOutcome NativeExecutor::cancel_request(const json::value& payload) {
  auto id = string(payload, "id");
  if (!id) return std::unexpected(id.error());
  cancel(*id);
  return json::object{{"cancelled", true}};
}

}  // namespace zendrik::agent_kernel
