// The web fetch tool: one public page read and handed over window by window
// (the later windows from a short-lived page cache, so every window is cut
// from the same text), PDFs as bytes, and the browser worker for what a
// plain read cannot make readable.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "lib/app_context.h"
#include "public_http/public_http.h"
#include "web_research/browser_worker.h"
#include "web_research/state.h"

namespace zendrik::web_research {

class PageCache;  // page_cache.h: the registered page cache state

// The tool's arguments as the caller gave them.
struct FetchRequest {
  std::string url;
  std::optional<std::uint64_t> max_chars = {};
  std::optional<std::uint64_t> offset = {};
  std::optional<std::string> fingerprint = {};
  std::optional<std::string> browser = {};
};

// What tests replace: the guard of the HTTP read and the browser worker's
// setup.
struct FetchSetup {
  public_http::Guard guard;
  external_browser::WorkerSetup worker;
};

// The whole tool: a page object (windowed) or an error text. `app` may be
// absent (the executor without an application handle): browser reads then
// fail with the worker's text.
[[nodiscard]] std::expected<boost::json::object, std::string> web_fetch_native(
    PageCache& cache, WebResearchState& state, AppHandle* app, const FetchRequest& request,
    const FetchSetup& setup = {});

// The interface command: the kernel gate first (its text unchanged, nothing
// read), then the tool with the registry's cache and state.
[[nodiscard]] std::expected<boost::json::object, std::string> web_fetch(
    AppHandle& app, const Caller& caller, const FetchRequest& request);

}  // namespace zendrik::web_research
