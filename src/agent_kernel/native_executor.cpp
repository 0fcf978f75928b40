/*
 * Answers the engine's native requests, each as one blocking job that ends in one reply frame.
 * dispatch() puts a request on the blocking pool, where call() picks the handler by the "method"
 * text: model calls go to their own methods, the listed other kinds to route(), which checks
 * arguments and passes them to a service. Model reads skip call() and build their frame directly.
 * Requests running at once share the stream table and the set of cancelled ids, each behind its
 * own lock. An executor comes from create(), which fills in absent options and attaches the
 * transport.
 */
#include "agent_kernel/native_executor.h"

#include <array>

#include "agent_kernel/frames.h"
#include "agent_kernel/model_stream.h"
#include "agent_kernel/native_args.h"
#include "auth/auth_state.h"
#include "giga_proxy/giga_state.h"
#include "http/stream_engine.h"
#include "lib/app_context.h"
#include "lib/state_registry.h"
#include "lib/thread_pools.h"

namespace zendrik::agent_kernel {

namespace json = boost::json;
using agent_background::error;

namespace {

// The kinds that run as plain blocking calls of the router (besides the
// three model-call kinds, which the executor performs itself).
constexpr std::array<std::string_view, 11> kRoutedKinds = {
    "Tool",      "Jobs",          "JobStart",         "JobStatus",   "JobOutput",       "JobCancel",
    "CancelJob", "CancelRunJobs", "IncreaseJobQuota", "ProjectRead", "ResearchCheckUrl"};

// call() lets a kind reach route() only when it is listed here, so a new kind needs both an entry
// in the array and a branch in route().
bool routed_kind(std::string_view kind) {
  for (const std::string_view k : kRoutedKinds)
    if (k == kind) return true;
  return false;
}

}  // namespace

// `options.services` must hold a value, since it is dereferenced here; create() sees to that.
// `transport_` stays null until create() sets it.
NativeExecutor::NativeExecutor(AppHandle* app, std::filesystem::path folder, NativeOptions options)
    : app_(app),
      folder_(std::move(folder)),
      limits_(options.limits),
      services_(std::move(*options.services)),
      keys_(std::move(options.keys)),
      giga_proxy_(std::move(options.giga_proxy)) {}

// Defaulted here and not in the header because `transport_` is a unique_ptr to a type the header
// only declares, and deleting it needs the complete type.
NativeExecutor::~NativeExecutor() = default;

[[nodiscard]] std::expected<std::shared_ptr<NativeExecutor>, std::string> NativeExecutor::create(
    AppHandle* app, const std::filesystem::path& folder, NativeOptions options) {
  if (!options.services) {
    auto services = default_services(folder);
    // The registry's own error text goes to the caller unchanged, before a transport has been
    // made.
    if (!services) return std::unexpected(services.error());
    options.services = std::move(*services);
  }
  if (!options.keys) {
    auto auth = app ? app->states().get<auth::AuthState>() : nullptr;
    // Reached without an app and also when the app has no such state registered. The reader below
    // captures the shared pointer, so the state lives as long as the reader does.
    if (!auth) auth = std::make_shared<auth::AuthState>();
    options.keys = [auth](std::string_view provider) { return read_provider_key(*auth, provider); };
  }
  if (!options.giga_proxy && app)
    options.giga_proxy = app->states().get<giga_proxy::GigaProxyState>();
  if (!options.giga_proxy) options.giga_proxy = std::make_shared<giga_proxy::GigaProxyState>();
  // The buffer limit is the same number as the largest single read, 4 MiB by default.
  auto transport = http::StreamEngine::create({.buffer_limit = options.limits.max_chunk_bytes,
                                               .connect_timeout = options.limits.connect_timeout});
  if (!transport) return std::unexpected(std::string("native_transport_unavailable"));
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<NativeExecutor> executor(new NativeExecutor(app, folder, std::move(options)));
  executor->transport_ = std::move(*transport);
  return executor;
}

[[nodiscard]] std::expected<json::value, std::string> NativeExecutor::call(
    const json::object& frame) {
  static const json::value null;
  const json::value* method = frame.if_contains("method");
  const json::value* found = frame.if_contains("payload");
  const json::value& payload = found ? *found : null;
  if (!method || !method->is_string()) return error(kToolUnavailableCode);
  const std::string_view kind(method->get_string().data(), method->get_string().size());
  // Turns a std::exception from any handler into an error code, so that the request still gets a
  // reply and the exception does not leave the pool's job.
  try {
    if (kind == "ModelOpen") return open(payload);
    if (kind == "ModelRead") return read(payload);
    if (kind == "ModelCancel") return cancel_request(payload);
    if (routed_kind(kind)) return route(kind, payload);
  } catch (const std::exception&) {
    // The kind's work ended without an outcome.
    return error("native_executor_failed");
  }
  return error(kToolUnavailableCode);
}

// The job owns all it needs: its shared pointer keeps the executor alive until the reply is sent,
// even if the launch has let go of it meanwhile.
void NativeExecutor::dispatch(WriterSender sender, std::shared_ptr<NativeExecutor> executor,
                              json::object frame) {
  blocking_pool().spawn([sender = std::move(sender), executor = std::move(executor),
                         frame = std::move(frame)]() mutable {
    static const json::value null;
    const json::value* id = frame.if_contains("nativeId");
    // A frame without "nativeId" is still performed and is answered with a null id.
    const json::value& native_id = id ? *id : null;
    const json::value* method = frame.if_contains("method");
    std::string reply;
    if (method && method->is_string() && method->get_string() == "ModelRead") {
      // A model stream's piece goes into the frame without a JSON value in
      // between, in the storage of a frame the writer has finished with.
      const json::value* payload = frame.if_contains("payload");
      reply = executor->read_reply(native_id, payload ? *payload : null, sender.take_buffer());
    } else {
      reply = native_reply_frame(native_id, executor->call(frame));
    }
    // A refused send means the writer has gone: the reply is dropped.
    (void)sender.send(std::move(reply));
  });
}

// Argument errors return before any service is called. Results and errors of the services pass
// through as they are, except for the checked URL, which is wrapped in an object.
[[nodiscard]] NativeOutcome NativeExecutor::route(std::string_view kind,
                                                  const json::value& payload) {
  using agent_background::member;
  using agent_background::string;
  JobRegistry& jobs = *services_.jobs;
  if (kind == "Tool") return tool(payload);
  // These three kinds share the required "runId"; "scope" is handed on unchecked, as JSON null
  // when it is absent.
  if (kind == "Jobs" || kind == "CancelRunJobs" || kind == "IncreaseJobQuota") {
    auto run_id = string(payload, "runId");
    if (!run_id) return std::unexpected(run_id.error());
    const json::value& scope = member(payload, "scope");
    if (kind == "Jobs") return jobs.list(scope, *run_id);
    if (kind == "CancelRunJobs") return jobs.cancel_run(scope, *run_id);
    return jobs.increase_quota(scope, *run_id);
  }
  if (kind == "JobStart") return jobs.start(app_, payload);
  if (kind == "JobStatus") return jobs.status(payload);
  if (kind == "JobOutput") return jobs.output(payload);
  if (kind == "JobCancel" || kind == "CancelJob") return jobs.cancel(payload);
  if (kind == "ProjectRead") {
    auto root = string(payload, "root");
    if (!root) return std::unexpected(root.error());
    // "root" sits in the payload itself, but "path" and the line numbers sit in its "args" object.
    // If "args" is missing, the null from member() makes the "path" lookup fail with the
    // invalid-request code.
    const json::value& args = member(payload, "args");
    auto path = string(args, "path");
    if (!path) return std::unexpected(path.error());
    return services_.files->read_file(*root, *path,
                                      agent_background::unsigned_member(args, "start_line"),
                                      agent_background::unsigned_member(args, "line_count"));
  }
  if (kind == "ResearchCheckUrl") {
    auto url = string(payload, "url");
    if (!url) return std::unexpected(url.error());
    auto checked = services_.check_url(*url);
    if (!checked) return std::unexpected(checked.error());
    // Replies with the URL the check returned, which need not be the text that was sent in.
    return json::object{{"url", *checked}};
  }
  return error(kToolUnavailableCode);
}

// Each lock is held only for its own if statement, so the two are never held together and the
// response is cancelled with neither held. When the set is full (4,096 ids by default) the id is
// not remembered, but an open stream of that name is still ended.
void NativeExecutor::cancel(const std::string& stream_id) {
  if (auto ids = cancelled_.lock(); ids && (*ids)->size() < limits_.max_cancelled)
    (*ids)->insert(stream_id);
  std::shared_ptr<Stream> stream;
  if (auto table = streams_.lock(); table) {
    if (auto found = (*table)->find(stream_id); found != (*table)->end()) {
      // The pointer is moved out before the erase so that the stream outlives its table entry and
      // can be cancelled below.
      stream = std::move(found->second);
      (*table)->erase(found);
    }
  }
  if (!stream) return;
  stream->cancelled = true;
  // Wakes every wait on the stream, frees its unread bytes and ends its
  // transfer (or keeps it from starting).
  stream->response->cancel();
}

// `closed_` is set before the ids are collected, so code that checks closed() can already refuse
// new work. The ids are copied first because cancel() takes the table's lock itself and erases
// entries, which must not happen while the loop walks the map.
void NativeExecutor::shutdown() {
  closed_.store(true);
  std::vector<std::string> ids;
  if (auto table = streams_.lock(); table)
    for (const auto& [id, stream] : **table) ids.push_back(id);
  for (const std::string& id : ids) cancel(id);
  services_.jobs->shutdown();
}

}  // namespace zendrik::agent_kernel
