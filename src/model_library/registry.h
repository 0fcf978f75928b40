// The public model registry's facts about one model: its download size, the
// parameter count and quantization its config states, and where its weights
// file lies with the digest that file must have.
//
// The registry speaks the Docker distribution API: the manifest of
// name:tag lists the layers, the config blob describes the model.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zendrik::model_library {

inline constexpr std::string_view kRegistrySetting = "ZENDRIK_OLLAMA_REGISTRY_URL";
inline constexpr std::string_view kDefaultRegistry = "https://registry.ollama.ai";
// Each request of a lookup (connection, answer and body together).
inline constexpr std::chrono::milliseconds kRegistryRequestLimit{20'000};
inline constexpr int kRegistryRedirects = 5;
// A manifest or config larger than this is not read.
inline constexpr std::size_t kRegistryBodyLimit = 1024 * 1024;

// The registry's origin: the setting when it is an http(s) origin (scheme,
// host, optional port), else the public registry. A setting that is not used
// is named in one line on stderr.
std::string registry_origin();

// A name or a tag the lookup accepts: ASCII letters, digits, "-", "." and
// "_", at least one of them not a dot (".." would leave the library path).
bool is_registry_word(std::string_view text);

// A digest the lookup puts into a blob address: "sha256:" and 64 lower-case
// hexadecimal digits.
bool is_blob_digest(std::string_view text);

// Looks name:tag up at `origin`, each request bounded by `limit`. Answers
// {parameters, quantization, size, weights} in that order, null for a name
// or tag refused (nothing is sent) or a manifest answered outside 200-299,
// or an error text: describe_http_error's for a manifest request that failed,
// the client's own for a manifest that cannot be read or is not JSON. The
// config blob is best effort: when it cannot be had, parameters and
// quantization are null.
[[nodiscard]] std::expected<boost::json::value, std::string> ollama_registry_info(
    std::string_view origin, std::string_view name, std::string_view tag,
    std::chrono::milliseconds limit = kRegistryRequestLimit);

}  // namespace zendrik::model_library
