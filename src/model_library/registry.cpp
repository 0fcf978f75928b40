/*
 * Looks up one model and tag in an Ollama-style registry and condenses its manifest into a small
 * JSON object. ollama_registry_info checks both words, fetches the manifest, then follows its
 * config digest to a second blob for descriptive fields. A null result means that the words were
 * refused or the registry answered with a non-success status, while an error means that the
 * manifest could not be fetched or parsed. Trouble with the config blob merely leaves its fields
 * null. The layer pointers and digest views borrow from the parsed manifest, which must outlive
 * them.
 */
#include "model_library/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "auth/site.h"
#include "http/client.h"
#include "lib/json.h"
#include "platform/env.h"

namespace zendrik::model_library {

namespace json = boost::json;

namespace {

constexpr std::string_view kManifestAccept = "application/vnd.docker.distribution.manifest.v2+json";
constexpr std::string_view kModelMediaType = "application/vnd.ollama.image.model";

// A layer's size when it is a JSON integer of at least 0; a double (1.5, or
// 2000.0 written with a fraction) never counts.
std::optional<std::uint64_t> layer_size(const json::object& layer) {
  const json::value* size = layer.if_contains("size");
  if (size == nullptr) return std::nullopt;
  // Boost.JSON parses an integer as int64 when it fits and as uint64 only above that range, so
  // both kinds have to be checked.
  if (const std::uint64_t* unsigned_size = size->if_uint64()) return *unsigned_size;
  if (const std::int64_t* signed_size = size->if_int64(); signed_size && *signed_size >= 0)
    return static_cast<std::uint64_t>(*signed_size);
  return std::nullopt;
}

// The layer objects of the manifest, in manifest order; none when `layers`
// is missing or not an array.
std::vector<const json::object*> layers_of(const json::value& manifest) {
  // The pointers refer into `manifest`, so it must be neither changed nor destroyed while they are
  // in use. Array elements that are not objects are skipped.
  std::vector<const json::object*> out;
  const json::object* object = manifest.if_object();
  const json::value* layers = object ? object->if_contains("layers") : nullptr;
  if (layers == nullptr || !layers->is_array()) return out;
  for (const json::value& layer : layers->get_array())
    if (const json::object* layer_object = layer.if_object()) out.push_back(layer_object);
  return out;
}

// The sum saturates instead of wrapping: a manifest cannot make it small.
std::uint64_t total_size(const std::vector<const json::object*>& layers) {
  std::uint64_t total = 0;
  for (const json::object* layer : layers) {
    // A layer without a usable size adds nothing, so the total can be lower than the real
    // download.
    const std::uint64_t size = layer_size(*layer).value_or(0);
    // The comparison uses the room left, because adding first could already wrap. With 10 bytes
    // left below the maximum, a size of 20 exceeds 10 and the total becomes the maximum.
    total = size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + size;
  }
  return total;
}

// The first layer of the model's media type decides: when its digest is not
// a well-formed sha256 digest there are no weights, and no later layer is
// tried.
json::value weights_of(const std::vector<const json::object*>& layers, std::string_view library) {
  const auto is_model = [](const json::object* layer) {
    const json::value* type = layer->if_contains("mediaType");
    return type != nullptr && type->is_string() && type->get_string() == kModelMediaType;
  };
  const auto found = std::ranges::find_if(layers, is_model);
  if (found == layers.end()) return nullptr;
  const json::value* digest = (*found)->if_contains("digest");
  // The digest becomes part of a download address below, so its form is checked before it is used.
  if (digest == nullptr || !digest->is_string() || !is_blob_digest(digest->get_string()))
    return nullptr;
  const std::string_view text = digest->get_string();
  // A size of 0 here means that the layer gave no valid one. The object copies the digest text and
  // so does not depend on the manifest's lifetime.
  return json::object{{"digest", text},
                      {"size", layer_size(**found).value_or(0)},
                      {"url", fmt::format("{}/blobs/{}", library, text)}};
}

// The text at /config/digest, when there is one.
std::optional<std::string_view> config_digest(const json::value& manifest) {
  // Each step passes a null pointer on, so a missing or wrongly typed level ends in the single
  // check below. The view returned points into `manifest`.
  const json::object* object = manifest.if_object();
  const json::value* config = object ? object->if_contains("config") : nullptr;
  const json::object* config_object = config ? config->if_object() : nullptr;
  const json::value* digest = config_object ? config_object->if_contains("digest") : nullptr;
  if (digest == nullptr || !digest->is_string()) return std::nullopt;
  return std::string_view(digest->get_string());
}

// The config blob's JSON, or nothing for any failure: none of them fails the
// lookup.
std::optional<json::value> fetch_config(const http::Client& client, std::string url) {
  http::Request request;
  request.url = std::move(url);
  auto response = client.send(request);
  if (!response || response->status() < 200 || response->status() > 299) return std::nullopt;
  // One byte more than the limit is requested so that a body of exactly the limit can be told from
  // a longer one, which is dropped instead of being parsed cut short.
  auto body = response->read_up_to(kRegistryBodyLimit + 1);
  if (!body || body->size() > kRegistryBodyLimit) return std::nullopt;
  auto parsed = parse_json(*body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A missing config, a config that is not an object and an absent key all give JSON null; a member
// that exists is copied whatever its type.
json::value config_member(const std::optional<json::value>& config, std::string_view key) {
  const json::object* object = config ? config->if_object() : nullptr;
  const json::value* member = object ? object->if_contains(key) : nullptr;
  return member ? *member : json::value(nullptr);
}

}  // namespace

std::string registry_origin() {
  const auto configured = platform::env_value(kRegistrySetting);
  if (!configured) return std::string(kDefaultRegistry);
  // An empty result marks a setting that cannot be used; it is reported on stderr and the default
  // takes over, so the lookup still has an origin.
  std::string origin = auth::usable_site_origin(*configured);
  if (!origin.empty()) return origin;
  fmt::print(stderr, "zendrik: {} is not an http(s) origin and is ignored: {}\n", kRegistrySetting,
             *configured);
  return std::string(kDefaultRegistry);
}

bool is_registry_word(std::string_view text) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  };
  // The second test refuses "." and "..", which would act as path steps in the address, and also
  // the empty text, for which all_of alone would be true. "v1.5" passes both.
  return std::ranges::all_of(text, allowed) &&
         std::ranges::any_of(text, [](char c) { return c != '.'; });
}

bool is_blob_digest(std::string_view text) {
  constexpr std::string_view kPrefix = "sha256:";
  if (!text.starts_with(kPrefix)) return false;
  const std::string_view hex = text.substr(kPrefix.size());
  // Upper-case hex digits are refused, as is any length other than 64 after the prefix.
  return hex.size() == 64 && std::ranges::all_of(hex, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

[[nodiscard]] std::expected<json::value, std::string> ollama_registry_info(
    std::string_view origin, std::string_view name, std::string_view tag,
    std::chrono::milliseconds limit) {
  // Checked before any request: both words go unescaped into the address, and a "/" or "?" would
  // make it name something else.
  if (!is_registry_word(name) || !is_registry_word(tag)) return nullptr;

  http::Options options;
  options.total_timeout = limit;
  options.redirects = http::RedirectPolicy::follow(kRegistryRedirects);
  auto client = http::Client::build(std::move(options));
  if (!client) return std::unexpected(std::move(client.error().text));

  // Manifest and blob addresses share this base, so the weights URL handed out points to the same
  // registry that was asked.
  const std::string library = fmt::format("{}/v2/library/{}", origin, name);
  http::Request request;
  request.url = fmt::format("{}/manifests/{}", library, tag);
  request.headers = {{"Accept", std::string(kManifestAccept)}};
  auto response = client->send(request);
  if (!response) return std::unexpected(http::describe_http_error(response.error()));
  // An unsuccessful status, such as 404 for an unknown tag, is an answer with no data and not an
  // error.
  if (response->status() < 200 || response->status() > 299) return nullptr;
  auto body = response->read_up_to(kRegistryBodyLimit + 1);
  if (!body) return std::unexpected(std::move(body.error().text));
  if (body->size() > kRegistryBodyLimit)
    return std::unexpected(
        fmt::format("registry manifest is larger than {} bytes", kRegistryBodyLimit));
  auto manifest = parse_json(*body);
  if (!manifest)
    return std::unexpected(fmt::format("registry manifest is not JSON: {}", manifest.error()));

  const auto layers = layers_of(*manifest);
  // The config digest goes into an address just as the weights digest does,
  // so it must be a well-formed digest too; otherwise there is no config.
  std::optional<json::value> config;
  // The digest view stays valid here because `manifest` lives until the function returns.
  if (const auto digest = config_digest(*manifest); digest && is_blob_digest(*digest))
    config = fetch_config(*client, fmt::format("{}/blobs/{}", library, *digest));

  // "size" sums all the layers, while the size inside "weights" covers the model layer alone. The
  // first two members come from the config blob and are null without it.
  return json::object{{"parameters", config_member(config, "model_type")},
                      {"quantization", config_member(config, "file_type")},
                      {"size", total_size(layers)},
                      {"weights", weights_of(layers, library)}};
}

}  // namespace zendrik::model_library
