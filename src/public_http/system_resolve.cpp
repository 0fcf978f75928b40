/*
 * Runs the blocking getaddrinfo on a detached thread so that the caller can stop waiting at its
 * deadline. The two sides share a Lookup: the thread fills it under the mutex, sets done and
 * notifies, while system_resolve waits on the condition and then turns the result into addresses
 * or an error text.
 */
#include "public_http/public_http.h"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace zendrik::public_http {
namespace {

// What the resolving thread hands back. Shared, so that a thread abandoned
// at the deadline still has somewhere to write.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int code = 0;
  // errno belongs to each thread, so the lookup thread's value has to be carried across to the
  // waiting one.
  int saved_errno = 0;
  std::vector<http::SocketAddress> addresses;
};

void run_lookup(const std::shared_ptr<Lookup>& lookup, const std::string& host,
                std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  std::string service = std::to_string(port);
  int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &results);
  // Taken straight after the call, before later library calls can overwrite errno.
  int saved_errno = errno;
  std::vector<http::SocketAddress> addresses;
  if (code == 0) {
    // "<=" lets one address past the limit in, 65 in all, so that the caller can tell a full list
    // from an overlong one.
    for (addrinfo* at = results; at != nullptr && addresses.size() <= kMaxAddresses;
         at = at->ai_next) {
      if (auto ip = http::IpAddress::from_sockaddr(at->ai_addr)) {
        addresses.push_back({*ip, port});
      }
    }
    ::freeaddrinfo(results);
  }
  // Locked only after the slow lookup, so a caller whose deadline passes is not held up by the
  // mutex.
  std::lock_guard lock(lookup->mutex);
  lookup->code = code;
  lookup->saved_errno = saved_errno;
  lookup->addresses = std::move(addresses);
  lookup->done = true;
  lookup->finished.notify_all();
}

}  // namespace

[[nodiscard]] std::expected<std::vector<http::SocketAddress>, std::string> system_resolve(
    const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  auto lookup = std::make_shared<Lookup>();
  try {
    // The lambda owns copies of the pointer, host and port, because the caller's references may be
    // gone while the thread still runs.
    std::thread([lookup, host, port] { run_lookup(lookup, host, port); }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  std::unique_lock lock(lookup->mutex);
  // The maximum time point stands for no deadline and gets a plain wait. Both waits test done, so
  // a lookup that finished earlier is not missed and a spurious wake-up is harmless.
  if (deadline == Clock::time_point::max()) {
    lookup->finished.wait(lock, [&] { return lookup->done; });
  } else if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) {
    return std::unexpected(std::string("name resolution timed out"));
  }
  if (lookup->code != 0) {
    // For EAI_SYSTEM the cause is in errno; other codes have their own text from gai_strerror.
    if (lookup->code == EAI_SYSTEM) {
      return std::unexpected(std::string(std::generic_category().message(lookup->saved_errno)));
    }
    return std::unexpected(std::string(::gai_strerror(lookup->code)));
  }
  return std::move(lookup->addresses);
}

}  // namespace zendrik::public_http
