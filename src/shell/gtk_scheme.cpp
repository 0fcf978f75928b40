// The app:// scheme: requests are decoded on the blocking pool and answered
// on the main thread, so a large file never stalls the loop.
#include <libsoup/soup.h>

#include "lib/thread_pools.h"
#include "shell/asset_serving.h"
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
  auto* body = new std::string(std::move(result->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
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
  std::optional<std::string> range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* r = soup_message_headers_get_one(h, "Range")) {
      range = r;
      g_debug("app:// Range %s for %s", r, path.c_str());
    }
  g_object_ref(request);
  const AssetTable* table = options_.assets;
  blocking_pool().spawn([request, table, path = std::move(path), range = std::move(range)] {
    auto result =
        serve_asset(*table, path, range ? std::optional<std::string_view>(*range) : std::nullopt);
    auto shared = std::make_shared<std::expected<ServedAsset, std::string>>(std::move(result));
    run_on_main([request, shared] {
      finish(request, std::move(*shared));
      g_object_unref(request);
    });
  });
}

}  // namespace zendrik::shell
