/*
 * Runs streamed POST requests on one thread that drives a libcurl multi handle. Starting,
 * cancelling and reading a response post commands to a locked queue. The run loop takes them, lets
 * libcurl work, and libcurl's callbacks push header lines and body pieces into the
 * StreamedResponse. When a transfer is done, finish ends or fails its response and removes the
 * handle. The destructor stops and joins the thread first, and only then fails what is left.
 */
#include "http/stream_engine.h"

#include "http/trust.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <array>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace zendrik::http {
namespace {

// How much libcurl reads from a socket at once.
constexpr long kReceiveBufferBytes = 256 * 1024;

constexpr std::string_view kCannotStartText = "the HTTP library could not start a transfer";

}  // namespace

// Shared by the engine and, as their driver, by the responses it started. A cancel or resume that
// comes after the engine is gone therefore still finds a live queue.
struct StreamEngine::Core final : TransferDriver {
  // One transfer on the thread: the easy handle and everything it points at.
  struct Active {
    Core* core = nullptr;
    std::shared_ptr<StreamedResponse> response;
    StreamRequest request;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::array<char, CURL_ERROR_SIZE> error{};
    ~Active() {
      // The easy handle goes first, because it still points at the header list, the request body
      // and the error buffer.
      if (easy) curl_easy_cleanup(easy);
      curl_slist_free_all(header_list);
    }
  };
  enum class Op { start, drop, resume };
  struct Command {
    Op op;
    // Only looked up in the active map, never dereferenced, so a drop or resume for a finished
    // transfer does nothing.
    StreamedResponse* key;
    std::shared_ptr<StreamedResponse> response;  // start only
    StreamRequest request;                       // start only
  };

  Options options;
  TrustedRoots roots;
  CURLM* multi = nullptr;
  // Guards queue and stopping. start and cancel take it while holding a response's mutex, so code
  // that holds this one must not lock a response, or the two could deadlock.
  std::mutex queue_mutex;
  std::deque<Command> queue;
  bool stopping = false;
  // The thread's own: every running transfer by its response.
  std::unordered_map<StreamedResponse*, std::unique_ptr<Active>> active;

  ~Core() override {
    if (multi) curl_multi_cleanup(multi);
  }

  // Queues a command and wakes the thread. After the engine stopped,
  // commands are dropped: there is no transfer left to act on.
  void post(Command command) {
    {
      std::lock_guard lock(queue_mutex);
      if (stopping) return;
      queue.push_back(std::move(command));
    }
    curl_multi_wakeup(multi);
  }
  void drop(StreamedResponse* response) override { post({Op::drop, response, {}, {}}); }
  void resume(StreamedResponse* response) override { post({Op::resume, response, {}, {}}); }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t bytes = size * count;
    static_cast<Active*>(user)->response->take_header_line(std::string_view(data, bytes));
    // Any other count would make libcurl abort the transfer.
    return bytes;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Active*>(user);
    const std::size_t bytes = size * count;
    const bool taken = transfer->response->take_body(std::string_view(data, bytes),
                                                     transfer->core->options.buffer_limit);
    // With a limit of 4,194,304 bytes, 4,190,000 unread and a piece of 16,384 add up to 4,206,384,
    // so the transfer pauses until a read posts a resume.
    return taken ? bytes : CURL_WRITEFUNC_PAUSE;
  }

  static CURLcode on_ssl_context(CURL*, void* context, void* user) {
    static_cast<Active*>(user)->core->roots.add_to(static_cast<ssl_ctx_st*>(context));
    return CURLE_OK;
  }

  static curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    // Close-on-exec is set at creation, so a program started from another thread at that moment
    // cannot inherit the connection.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // Exactly the caller's headers: libcurl's Accept and Expect go, and so
  // does the form Content-Type it would give a POST without one.
  static curl_slist* header_list_of(const Headers& headers) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
      const std::string line = name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    // A name with a colon and no value tells libcurl to leave out its own header of that name.
    for (const char* name : {"Accept", "Expect", "Content-Type"})
      if (!find_header(headers, name))
        list = curl_slist_append(list, (std::string(name) + ":").c_str());
    return list;
  }

  void start(Command& command) {
    // On the heap, because libcurl keeps this address for the callbacks and it must not move when
    // the map rehashes.
    auto transfer = std::make_unique<Active>();
    transfer->core = this;
    transfer->response = std::move(command.response);
    transfer->request = std::move(command.request);
    StreamedResponse& response = *transfer->response;
    CURL* h = curl_easy_init();
    if (!h) return response.fail(Error::other(std::string(kCannotStartText)));
    transfer->easy = h;
    const StreamRequest& request = transfer->request;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // curl_easy_setopt is variadic, so a number must already have the type the option reads: long
    // here, curl_off_t for the body size.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // This also overrides proxies named in the environment.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // A value of 0 would select libcurl's default limit, not switch the limit off.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer->error.data());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Core::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Core::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Core::open_socket);
    if (!roots.empty()) {
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Core::on_ssl_context);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, transfer.get());
      // A cached store would be shared with handles that did not add the roots.
      curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // libcurl keeps this pointer without copying, so the body must stay unchanged in the Active
    // while the handle lives. The explicit size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    transfer->header_list = header_list_of(request.headers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, transfer->header_list);
    if (curl_multi_add_handle(multi, h) != CURLM_OK)
      return response.fail(Error::other(std::string(kCannotStartText)));
    active.emplace(&response, std::move(transfer));
  }

  void remove(StreamedResponse* key) {
    auto found = active.find(key);
    if (found == active.end()) return;
    // The handle must leave the multi handle before erase destroys the Active, which cleans it up.
    curl_multi_remove_handle(multi, found->second->easy);
    active.erase(found);
  }

  void finish(CURL* easy, CURLcode result) {
    for (auto& [key, transfer] : active) {
      if (transfer->easy != easy) continue;
      if (result == CURLE_OK) {
        transfer->response->end();
      } else {
        // The buffer stays empty when libcurl has no detailed message; the generic text for the
        // code then stands in.
        std::string text = transfer->error[0] != '\0' ? std::string(transfer->error.data())
                                                      : curl_easy_strerror(result);
        transfer->response->fail(Error{error_kind_of_curl(result), std::move(text)});
      }
      // Erasing invalidates the loop's iterator, so the return must follow at once.
      remove(key);
      return;
    }
  }

  void run() {
    const int idle_ms = static_cast<int>(options.idle_wait.count());
    for (;;) {
      std::deque<Command> commands;
      {
        std::lock_guard lock(queue_mutex);
        // Checked before the swap, so commands still queued at the stop are left for end_all.
        if (stopping) return;
        commands.swap(queue);
      }
      // Handled in posting order, so a drop always comes after the start it cancels.
      for (Command& command : commands) {
        switch (command.op) {
          case Op::start: start(command); break;
          case Op::drop: remove(command.key); break;
          case Op::resume:
            if (auto found = active.find(command.key); found != active.end())
              curl_easy_pause(found->second->easy, CURLPAUSE_CONT);
            break;
        }
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      // finish removes the handle, which invalidates the message, so its fields are passed by
      // value and not read again.
      while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      // A wake-up sent while the thread is not polling makes the next poll return at once, so a
      // command queued after the swap does not wait for idle_ms.
      curl_multi_poll(multi, nullptr, 0, idle_ms, nullptr);
    }
  }

  // After the thread has stopped: ends what still runs and lets go of every
  // response (they hold the core as their driver).
  void end_all() {
    std::deque<Command> left_over;
    {
      std::lock_guard lock(queue_mutex);
      left_over.swap(queue);
    }
    // Responses are failed outside the queue lock, which keeps the lock order. Only start commands
    // carry one.
    for (Command& command : left_over)
      if (command.response) command.response->fail(Error::other("the stream engine stopped"));
    for (auto& [key, transfer] : active) {
      curl_multi_remove_handle(multi, transfer->easy);
      transfer->response->fail(Error::other("the stream engine stopped"));
    }
    // Breaks the ownership cycle in which the core holds responses that hold the core.
    active.clear();
  }
};

[[nodiscard]] std::expected<std::unique_ptr<StreamEngine>, Error> StreamEngine::create(
    Options options) {
  global_init();
  auto roots = TrustedRoots::load();
  if (!roots) return std::unexpected(Error::other(roots.error()));
  auto core = std::make_shared<Core>();
  core->options = options;
  core->roots = std::move(*roots);
  core->multi = curl_multi_init();
  if (!core->multi) return std::unexpected(Error::other("the HTTP library could not start"));
  return std::unique_ptr<StreamEngine>(new StreamEngine(std::move(core)));
}

// The thread may use a raw pointer, because the destructor joins it before core_ is released.
StreamEngine::StreamEngine(std::shared_ptr<Core> core)
    : core_(std::move(core)), thread_([core = core_.get()] { core->run(); }) {}

StreamEngine::~StreamEngine() {
  {
    std::lock_guard lock(core_->queue_mutex);
    core_->stopping = true;
  }
  curl_multi_wakeup(core_->multi);
  thread_.join();
  core_->end_all();
}

bool StreamEngine::start(const std::shared_ptr<StreamedResponse>& response, StreamRequest request) {
  std::lock_guard lock(response->mutex_);
  // A set driver_ doubles as the mark that this response was already started.
  if (response->cancelled_ || response->driver_) return false;
  response->driver_ = core_;
  // Queued under the response's mutex, so that a cancel either comes first
  // (and nothing is sent) or queues its drop after this start.
  core_->post({Core::Op::start, response.get(), response, std::move(request)});
  return true;
}

std::size_t StreamEngine::buffer_limit() const {
  // Needs no lock: the options are set before the thread starts and do not change afterwards.
  return core_->options.buffer_limit;
}

}  // namespace zendrik::http
