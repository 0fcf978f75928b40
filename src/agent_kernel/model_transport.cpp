/*
 * Runs HTTP POST requests on one thread that drives a libcurl multi handle. start, drop and resume
 * only queue a command and wake that thread, which alone adds and removes transfers while it runs.
 * libcurl's callbacks fill the Stream's status, headers and body under its mutex and notify
 * waiters, and finish or fail records how the transfer ended. A full body buffer pauses the
 * transfer until a resume is posted. Destruction stops the thread before the libcurl handles are
 * freed.
 */
#include "agent_kernel/model_transport.h"

#include <sys/socket.h>

#include <array>
#include <deque>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>

#include "http/client.h"
#include "http/trust.h"

namespace zendrik::agent_kernel {

namespace {

// How much libcurl reads from a socket at once.
constexpr long kReceiveBufferBytes = 256 * 1024;

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The status code of a status line ("HTTP/1.1 200 OK", "HTTP/2 429").
int status_of(std::string_view line) {
  // "HTTP/2 429" gives 429: the digits after the first space are read up to the first other
  // character. No space or no digit gives 0.
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  int status = 0;
  for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    status = status * 10 + (line[i] - '0');
  return status;
}

}  // namespace

struct ModelTransport::Engine {
  // One transfer on the thread: the easy handle and everything it points at.
  struct Active {
    Engine* engine = nullptr;
    std::shared_ptr<Stream> stream;
    // libcurl keeps pointers to the body and the error buffer, not copies, so both must live as
    // long as the easy handle.
    ModelRequest request;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::array<char, CURL_ERROR_SIZE> error{};
    ~Active() {
      if (easy) curl_easy_cleanup(easy);
      curl_slist_free_all(header_list);
    }
  };
  enum class Op { start, drop, resume };
  struct Command {
    Op op;
    std::shared_ptr<Stream> stream;
    ModelRequest request;
  };

  std::size_t buffer_limit = 0;
  long connect_ms = 0;
  http::TrustedRoots roots;
  CURLM* multi = nullptr;
  std::mutex queue_mutex;
  std::deque<Command> queue;
  bool stopping = false;
  // Keyed by raw pointer; the shared pointer in each Active keeps that address from being reused
  // while it is listed. It needs no lock, because only the thread touches it until it is joined.
  std::unordered_map<Stream*, std::unique_ptr<Active>> active;  // the thread's own
  std::thread thread;

  // The order matters: flag, wake, join, then take each easy handle out of the multi handle, free
  // them, and free the multi handle last. Commands still queued are discarded without being run.
  ~Engine() {
    {
      std::lock_guard lock(queue_mutex);
      stopping = true;
    }
    if (multi) curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
    for (auto& [key, transfer] : active) curl_multi_remove_handle(multi, transfer->easy);
    active.clear();
    if (multi) curl_multi_cleanup(multi);
  }

  void post(Command command) {
    {
      std::lock_guard lock(queue_mutex);
      queue.push_back(std::move(command));
    }
    // This may be called from another thread, and a wake-up sent before the poll begins makes that
    // poll return at once, so the command does not wait for the poll's time-out.
    curl_multi_wakeup(multi);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Active*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    Stream& stream = *transfer->stream;
    std::lock_guard lock(stream.mutex);
    if (stream.head) return bytes;  // trailers
    if (line.starts_with("HTTP/")) {
      stream.status = status_of(line);
      stream.headers.clear();
    } else if (trimmed(line).empty()) {
      // An interim answer does not end the head: after a "100" and its blank line, the next status
      // line clears the headers and sets the status anew.
      if (stream.status >= 200) {
        stream.head = true;
        stream.notify.notify_all();
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      stream.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                  std::string(trimmed(line.substr(colon + 1))));
    }
    return bytes;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Active*>(user);
    const std::size_t bytes = size * count;
    Stream& stream = *transfer->stream;
    std::lock_guard lock(stream.mutex);
    // Full: libcurl keeps these bytes and offers them again after resume.
    if (!stream.body.empty() && stream.body.size() + bytes > transfer->engine->buffer_limit) {
      stream.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    stream.body.append(data, bytes);
    stream.notify.notify_all();
    return bytes;
  }

  static CURLcode on_ssl_context(CURL*, void* context, void* user) {
    static_cast<Active*>(user)->engine->roots.add_to(static_cast<ssl_ctx_st*>(context));
    return CURLE_OK;
  }

  static curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    // SOCK_CLOEXEC keeps the connection from being inherited by programs this process executes.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  void fail(Stream& stream, std::string text) {
    std::lock_guard lock(stream.mutex);
    // The first failure is kept, and a completed stream is not turned into a failed one.
    if (!stream.failure && !stream.ended) stream.failure = std::move(text);
    stream.notify.notify_all();
  }

  void start(Command& command) {
    auto transfer = std::make_unique<Active>();
    transfer->engine = this;
    transfer->stream = command.stream;
    transfer->request = std::move(command.request);
    CURL* h = curl_easy_init();
    if (!h) return fail(*command.stream, "the HTTP library could not start a transfer");
    transfer->easy = h;
    const ModelRequest& request = transfer->request;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is handed back as the response, so body and headers are not sent on to another
    // address.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // "*" matches every host, which also overrides proxy settings from the environment.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Bounds connecting only; no limit on the whole transfer is set here.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer->error.data());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Engine::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Engine::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Engine::open_socket);
    if (!roots.empty()) {
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Engine::on_ssl_context);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, transfer.get());
      // A cached store would be shared with handles that did not add the roots.
      curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    // Exactly the caller's headers: libcurl's Accept and Expect go.
    for (const auto& [name, value] : request.headers) {
      const std::string line = name + ": " + value;
      transfer->header_list = curl_slist_append(transfer->header_list, line.c_str());
    }
    // A name with nothing after the colon removes libcurl's own header. Without Expect, a large
    // body is not held back to wait for a "100" answer.
    transfer->header_list = curl_slist_append(transfer->header_list, "Accept:");
    transfer->header_list = curl_slist_append(transfer->header_list, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, transfer->header_list);
    if (curl_multi_add_handle(multi, h) != CURLM_OK)
      return fail(*command.stream, "the HTTP library could not start a transfer");
    active.emplace(command.stream.get(), std::move(transfer));
  }

  void remove(Stream* key) {
    auto found = active.find(key);
    // The transfer may have finished before a drop is handled; then nothing is left to do.
    if (found == active.end()) return;
    curl_multi_remove_handle(multi, found->second->easy);
    active.erase(found);
  }

  void finish(CURL* easy, CURLcode result) {
    for (auto& [key, transfer] : active) {
      if (transfer->easy != easy) continue;
      Stream& stream = *transfer->stream;
      if (result == CURLE_OK) {
        std::lock_guard lock(stream.mutex);
        stream.head = true;
        stream.ended = true;
        stream.notify.notify_all();
      } else {
        // The buffer has the more detailed text but can be empty; then the general text of the
        // code is used.
        const std::string text = transfer->error[0] != '\0' ? std::string(transfer->error.data())
                                                            : curl_easy_strerror(result);
        fail(stream, text);
      }
      // Erasing invalidates the loop's iterator and may free the stream, so the function returns
      // at once.
      remove(key);
      return;
    }
  }

  void run() {
    for (;;) {
      std::deque<Command> commands;
      {
        std::lock_guard lock(queue_mutex);
        if (stopping) return;
        // Swapped out so that the commands run without the lock and posting threads do not wait
        // for them.
        commands.swap(queue);
      }
      for (Command& command : commands) {
        switch (command.op) {
          case Op::start: start(command); break;
          case Op::drop: remove(command.stream.get()); break;
          case Op::resume:
            // A finished or dropped transfer is no longer listed, so a late resume does nothing.
            // Unpausing may call on_body at once, so the stream's mutex must not be held here.
            if (auto found = active.find(command.stream.get()); found != active.end())
              curl_easy_pause(found->second->easy, CURLPAUSE_CONT);
            break;
        }
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

std::expected<std::unique_ptr<ModelTransport>, std::string> ModelTransport::create(
    std::size_t buffer_limit, std::chrono::milliseconds connect_timeout) {
  http::global_init();
  auto roots = http::TrustedRoots::load();
  if (!roots) return std::unexpected(roots.error());
  std::unique_ptr<ModelTransport> transport(new ModelTransport(buffer_limit));
  auto engine = std::make_unique<Engine>();
  engine->buffer_limit = buffer_limit;
  engine->connect_ms = static_cast<long>(connect_timeout.count());
  engine->roots = std::move(*roots);
  engine->multi = curl_multi_init();
  if (!engine->multi) return std::unexpected(std::string("the HTTP library could not start"));
  Engine* raw = engine.get();
  // Started once the fields it reads are set. The raw pointer stays valid because moving the
  // unique_ptr does not move the Engine.
  engine->thread = std::thread([raw] { raw->run(); });
  transport->engine_ = std::move(engine);
  return transport;
}

ModelTransport::ModelTransport(std::size_t buffer_limit) : buffer_limit_(buffer_limit) {}

// Defined here, where Engine is a complete type; the unique_ptr needs that to destroy it.
ModelTransport::~ModelTransport() = default;

void ModelTransport::start(const std::shared_ptr<Stream>& stream, ModelRequest request) {
  stream->sent = true;
  engine_->post({Engine::Op::start, stream, std::move(request)});
}

void ModelTransport::drop(const std::shared_ptr<Stream>& stream) {
  // Queued because the handles belong to the thread; the transfer may still deliver data until the
  // command is run.
  engine_->post({Engine::Op::drop, stream, {}});
}

void ModelTransport::resume(const std::shared_ptr<Stream>& stream) {
  engine_->post({Engine::Op::resume, stream, {}});
}

}  // namespace zendrik::agent_kernel
