// The app:// scheme. An entry's first request decodes it on the blocking
// pool (so a large file never stalls the loop) into the shell's AssetCache;
// every later request is answered at once on the main thread from the kept
// bytes (no decode, no copy), through a stream that hands WebKit each read
// at once rather than one 8 KiB read per main-loop turn.
#include <libsoup/soup.h>

#include <fmt/format.h>

#include "lib/thread_pools.h"
#include "shell/asset_serving.h"
#include "shell/asset_stream.h"
#include "shell/gtk_shell.h"

namespace zendrik::shell {
namespace {

const char* reason_for(int status) {
  switch (status) {
    case 206: return "Partial Content";
    case 416: return "Range Not Satisfiable";
    default: return "OK";
  }
}

void finish(WebKitURISchemeRequest* request, std::expected<ServedAsset, std::string> result) {
  if (!result) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, result.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (result->fallback)
    g_debug("Asset `%s` not found; fallback to index.html",
            webkit_uri_scheme_request_get_path(request));
  // The body stays where it is: the cache's decoded bytes (held by the
  // GBytes through a reference) or the table's own static bytes.
  GBytes* bytes = nullptr;
  if (result->storage) {
    auto* keep = new std::shared_ptr<const std::string>(std::move(result->storage));
    bytes = g_bytes_new_with_free_func(
        result->body.data(), result->body.size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, keep);
  } else {
    bytes = g_bytes_new_static(result->body.data(), result->body.size());
  }
  GInputStream* stream = asset_stream_new(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, result->status, reason_for(result->status));
  webkit_uri_scheme_response_set_content_type(response, result->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", result->content_type.c_str());
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "app://localhost");
  if (result->content_range)
    soup_message_headers_replace(headers, "Content-Range", result->content_range->c_str());
  if (result->content_security_policy)
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 result->content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void Shell::on_scheme_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!g_str_has_prefix(uri, "app://localhost/") && g_strcmp0(uri, "app://localhost") != 0) {
    finish(request, std::unexpected(std::string("asset not found: ") + uri));
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  // One debug line per request (G_MESSAGES_DEBUG=all): shows what a page
  // reads from app://, and how often.
  g_debug("app:// request for %s", path.c_str());
  std::optional<std::string> range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* r = soup_message_headers_get_one(h, "Range")) {
      range = r;
      g_debug("app:// Range %s for %s", r, path.c_str());
    }
  const std::optional<std::string_view> range_view =
      range ? std::optional<std::string_view>(*range) : std::nullopt;
  if (!asset_cache_) {
    finish(request, std::unexpected(fmt::format("asset not found: {}", path)));
    return;
  }
  const auto match = find_asset(asset_cache_->table(), path);
  if (!match) {
    finish(request, std::unexpected(fmt::format("asset not found: {}", path)));
    return;
  }
  if (auto ready = asset_cache_->ready(*match->entry)) {
    finish(request, answer_asset(*match, std::move(*ready), range_view));
    return;
  }
  g_object_ref(request);
  blocking_pool().spawn([request, cache = asset_cache_, match = *match, range = std::move(range)] {
    std::expected<ServedAsset, std::string> result;
    if (auto bytes = cache->bytes(*match.entry)) {
      result = answer_asset(match, std::move(*bytes),
                            range ? std::optional<std::string_view>(*range) : std::nullopt);
    } else {
      result = std::unexpected(std::move(bytes.error()));
    }
    auto shared = std::make_shared<std::expected<ServedAsset, std::string>>(std::move(result));
    run_on_main([request, shared] {
      finish(request, std::move(*shared));
      g_object_unref(request);
    });
  });
}

}  // namespace zendrik::shell
