#include "http/connection_share.h"

#include <curl/curl.h>

namespace zendrik::http {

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
  curl_share_setopt(h, CURLSHOPT_USERDATA, share.get());
  curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return share;
}

ConnectionShare::~ConnectionShare() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

}  // namespace zendrik::http
