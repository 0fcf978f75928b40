/*
 * Tells which statuses are redirects, screens the Location text and rewrites the request for its
 * next hop.
 */
#include "http/redirect.h"

#include "http/url.h"

#include <algorithm>

namespace zendrik::http {

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool location_is_acceptable(std::string_view location) {
  // An empty value passes, as all_of is true for an empty range. Bytes from 0x80 up fail whether
  // char is signed or not.
  return std::all_of(location.begin(), location.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

void apply_redirect_rules(RedirectedRequest& request, int status,
                          const boost::urls::url_view_base& from,
                          const boost::urls::url_view_base& to) {
  // The headers are gone for the rest of the chain: a later redirect back to the first origin does
  // not restore them.
  if (origin_of(from) != origin_of(to)) {
    for (std::string_view name : {"Authorization", "Proxy-Authorization", "Cookie"}) {
      remove_header(request.headers, name);
    }
  }
  // A PUT answered with 301 stays a PUT with its body; with 303 it becomes a GET without one.
  bool to_get = ((status == 301 || status == 302) && request.method == "POST") ||
                (status == 303 && request.method != "HEAD");
  if (to_get) {
    request.method = "GET";
    request.body.reset();
    remove_header(request.headers, "Content-Type");
    remove_header(request.headers, "Content-Length");
  }
}

}  // namespace zendrik::http
