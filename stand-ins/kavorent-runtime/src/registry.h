// The models registry: <models>/registry.json, {"models": [entry, …]}. An
// entry has the keys the model library reads (id, name, file_path or
// filename, mmproj_filename, status, capabilities {embeddings, rerank, chat,
// vision}) and those the interface's model list shows (family,
// training_context, recommended_settings {context_size}). A missing registry
// is seeded with one deterministic model and its file.
//
// Not thread-safe: the routes hold one lock around every use.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace zendrik::runtime_stand_in {

inline constexpr std::string_view kSeedModelId = "stand-in-echo-1b";

class Registry {
 public:
  explicit Registry(std::filesystem::path models_dir);

  // Reads registry.json; when it does not exist, creates the models folder,
  // the seed model's file and the registry. An unreadable or invalid file
  // gives an empty list and an error text (the file is left as it is until
  // the next change).
  std::expected<void, std::string> load_or_seed();

  const boost::json::array& models() const { return models_; }
  boost::json::object* find(std::string_view id);
  // Adds the entry, replacing one with the same id; writes the registry.
  std::expected<void, std::string> put(boost::json::object entry);
  // Removes the entry and, when it lies in the models folder, its file.
  // False when there is no such entry.
  std::expected<bool, std::string> remove(std::string_view id);

  const std::filesystem::path& dir() const { return dir_; }
  // The entry as the model list shows it: with an absolute `file_path`
  // (the models folder and `filename` when the entry has none).
  boost::json::object listed(const boost::json::object& entry) const;

 private:
  std::expected<void, std::string> save() const;

  std::filesystem::path dir_;
  boost::json::array models_;
};

// The bytes of a pulled or seeded model file: deterministic per id.
std::string model_file_bytes(std::string_view id);
// Lower-case letters and digits kept, every other run of characters one "-".
std::string model_slug(std::string_view text);
// A ready chat model entry for a file (name, family and sizes filled in).
boost::json::object chat_entry(std::string_view id, std::string_view name,
                               std::string_view filename_key, std::string_view file);

}  // namespace zendrik::runtime_stand_in
