/*
 * Keeps the model list in memory and writes the whole of it to registry.json after a change.
 * load_or_seed has to run first to fill models_, from the file or with one generated model; put
 * and remove then edit that array and end in save. The JSON file and the seed model's file both go
 * through write_atomic. The free functions derive ids, entries and file bytes from their arguments
 * alone, so the routes can call them without a registry.
 */
#include "registry.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "sha256.h"

namespace zendrik::runtime_stand_in {
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// chat_entry puts this into every entry it builds, so pulled and imported models carry it too, not
// just the seed.
constexpr std::uint64_t kSeedTrainingContext = 8192;

// Writes a neighbouring ".tmp" file and renames it over the target, so a reader finds the old
// content or the new, not half of one. The temporary shares the target's folder because a rename
// cannot cross file systems.
std::expected<void, std::string> write_atomic(const fs::path& file, std::string_view bytes) {
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may fail only when they are flushed, so this must come before the check; a
    // full disk then stops the function before the rename.
    out.flush();
    if (!out) return std::unexpected("cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) return std::unexpected("cannot replace " + file.string() + ": " + ec.message());
  return {};
}

}  // namespace

std::string model_file_bytes(std::string_view id) {
  // A GGUF magic, then a body derived from the id, so that every model file
  // has its own fixed hash.
  std::string bytes = "GGUF";
  std::string seed = sha256_bytes(id);
  for (int i = 0; i < 64; ++i) bytes += seed;
  return bytes;
}

// A separator is only remembered in `dash` and written before the next kept character, so none
// appears at either end: "Echo 1.5 (Q4)" becomes "echo-1-5-q4". Text with no ASCII letter or digit
// gives "model".
std::string model_slug(std::string_view text) {
  std::string out;
  bool dash = false;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !out.empty()) out.push_back('-');
      out.push_back(static_cast<char>(c));
      dash = false;
    } else if (c >= 'A' && c <= 'Z') {
      if (dash && !out.empty()) out.push_back('-');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      dash = false;
    } else {
      dash = true;
    }
  }
  return out.empty() ? "model" : out;
}

json::object chat_entry(std::string_view id, std::string_view name, std::string_view filename_key,
                        std::string_view file) {
  json::object entry;
  entry["id"] = id;
  entry["name"] = name;
  entry[filename_key] = file;
  entry["status"] = "ready";
  entry["family"] = "echo";
  entry["training_context"] = kSeedTrainingContext;
  entry["recommended_settings"] = json::object{{"context_size", 4096}};
  entry["capabilities"] =
      json::object{{"embeddings", false}, {"rerank", false}, {"chat", true}, {"vision", false}};
  return entry;
}

Registry::Registry(fs::path models_dir) : dir_(std::move(models_dir)) {}

std::expected<void, std::string> Registry::load_or_seed() {
  models_.clear();
  fs::path file = dir_ / "registry.json";
  std::error_code ec;
  // Seeds only when the file is known to be absent; if the check itself fails, the code goes on to
  // the read below. The model file is written before the registry, so a seeding that breaks off in
  // between is repeated at the next start.
  if (!fs::exists(file, ec) && !ec) {
    fs::create_directories(dir_, ec);
    if (ec) return std::unexpected("cannot create " + dir_.string() + ": " + ec.message());
    std::string filename = std::string(kSeedModelId) + ".Q4_K_M.gguf";
    if (auto written = write_atomic(dir_ / filename, model_file_bytes(kSeedModelId)); !written) {
      return written;
    }
    json::object entry = chat_entry(kSeedModelId, "Stand-in Echo 1B", "filename", filename);
    entry["quantization"] = "Q4_K_M";
    entry["sha256"] = sha256_bytes(model_file_bytes(kSeedModelId));
    models_.push_back(std::move(entry));
    return save();
  }

  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  json::error_code parse_error;
  json::value doc = json::parse(text.str(), parse_error);
  const json::object* root = parse_error ? nullptr : doc.if_object();
  const json::value* list = root ? root->if_contains("models") : nullptr;
  if (list == nullptr || !list->is_array()) {
    return std::unexpected("invalid registry " + file.string());
  }
  // Entries without a string id are dropped here, which is what lets find and remove call
  // get_object and at("id") unchecked.
  for (const json::value& entry : list->get_array()) {
    if (entry.is_object() && entry.get_object().contains("id") &&
        entry.get_object().at("id").is_string()) {
      models_.push_back(entry);
    }
  }
  return {};
}

// The pointer goes into models_, so it must not be kept across a put or remove, which may move the
// elements.
json::object* Registry::find(std::string_view id) {
  for (json::value& entry : models_) {
    json::object& object = entry.get_object();
    if (object.at("id").get_string() == id) return &object;
  }
  return nullptr;
}

std::expected<void, std::string> Registry::put(json::object entry) {
  if (json::object* existing = find(entry.at("id").get_string())) {
    *existing = std::move(entry);
  } else {
    models_.push_back(std::move(entry));
  }
  return save();
}

std::expected<bool, std::string> Registry::remove(std::string_view id) {
  for (auto it = models_.begin(); it != models_.end(); ++it) {
    const json::object& entry = it->get_object();
    if (entry.at("id").get_string() != id) continue;
    // Only a file named relative to the models folder belongs to the
    // runtime; an imported file elsewhere stays where the user keeps it.
    if (const json::value* name = entry.if_contains("filename"); name && name->is_string()) {
      fs::path relative(std::string(name->get_string()));
      // Normalizing first exposes hidden climbs: "a/../../x.gguf" becomes "../x.gguf" and is left
      // alone, while "a/../x.gguf" becomes "x.gguf" and is deleted.
      if (relative.is_relative() && relative.lexically_normal().string().find("..") != 0) {
        std::error_code ignored;
        fs::remove(dir_ / relative, ignored);
      }
    }
    models_.erase(it);
    if (auto saved = save(); !saved) return std::unexpected(saved.error());
    return true;
  }
  return false;
}

// Works on a copy, so the computed path is not stored and follows the models folder if that moves.
json::object Registry::listed(const json::object& entry) const {
  json::object out = entry;
  const json::value* name = entry.if_contains("filename");
  if (!out.contains("file_path") && name != nullptr && name->is_string()) {
    out["file_path"] = (fs::absolute(dir_) / std::string(name->get_string())).string();
  }
  return out;
}

std::expected<void, std::string> Registry::save() const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  return write_atomic(dir_ / "registry.json", json::serialize(json::object{{"models", models_}}));
}

}  // namespace zendrik::runtime_stand_in
