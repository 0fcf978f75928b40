// Client options for tests, set field by field:
//   options([](Options& o) { o.head_timeout = 1s; })
#pragma once

#include "http/client.h"

namespace zendrik::http {

template <class F>
Options options(F&& set) {
  Options o;
  set(o);
  return o;
}

}  // namespace zendrik::http
