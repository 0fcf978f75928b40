/*
 * Lets a client's transfers reuse connections and multi handles. libcurl locks the shared data
 * through the ShareLocks callbacks, while idle multi handles wait in a list under a mutex of their
 * own. take_multi() passes a handle out of that list and give_back() returns it; the destructor
 * cleans up only the handles in the list at that time.
 */
#include "http/connection_share.h"

#include <curl/curl.h>

namespace zendrik::http {
namespace {

// Idle multi handles kept for later requests: about as many as requests a
// client runs at once. Beyond this a returned one is cleaned up.
constexpr std::size_t kKeptMultis = 16;

}  // namespace

// A friend struct, so that plain static functions with libcurl's callback signature can reach the
// private locks_. The kind of data picks the mutex, so different kinds do not block each other.
struct ShareLocks {
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionShare*>(user)->locks_.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionShare*>(user)->locks_.at(static_cast<std::size_t>(data)).unlock();
  }
};

std::shared_ptr<ConnectionShare> ConnectionShare::create() {
  std::shared_ptr<ConnectionShare> share(new ConnectionShare);
  share->share_ = curl_share_init();
  if (share->share_ == nullptr) return nullptr;
  CURLSH* h = share->share_;
  curl_share_setopt(h, CURLSHOPT_LOCKFUNC, &ShareLocks::lock);
  curl_share_setopt(h, CURLSHOPT_UNLOCKFUNC, &ShareLocks::unlock);
  // libcurl keeps this raw pointer for the callbacks; it stays right because a ConnectionShare can
  // be neither copied nor moved.
  curl_share_setopt(h, CURLSHOPT_USERDATA, share.get());
  curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return share;
}

ConnectionShare::~ConnectionShare() {
  for (CURLM* multi : idle_multis_) curl_multi_cleanup(multi);
  if (share_ != nullptr) curl_share_cleanup(share_);
}

CURLM* ConnectionShare::take_multi() {
  {
    std::lock_guard lock(idle_lock_);
    if (!idle_multis_.empty()) {
      CURLM* multi = idle_multis_.back();
      idle_multis_.pop_back();
      return multi;
    }
  }
  // Reached with idle_lock_ released, so making a handle does not hold up other threads;
  // give_back() cleans up outside the lock likewise.
  return curl_multi_init();
}

void ConnectionShare::give_back(CURLM* multi) {
  if (multi == nullptr) return;
  {
    std::lock_guard lock(idle_lock_);
    if (idle_multis_.size() < kKeptMultis) {
      idle_multis_.push_back(multi);
      return;
    }
  }
  curl_multi_cleanup(multi);
}

}  // namespace zendrik::http
