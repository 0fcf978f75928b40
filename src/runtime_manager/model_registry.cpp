/*
 * Turns registry.json into the list of models a user can pick, and one picked id into the file
 * paths for a check. list_model_choices and resolve_model both begin with registry_entries, so
 * they apply the same validation and the same filter, and model_path gives both the same location.
 * Nothing is kept between the calls, so an id that was listed may be gone by the time it is
 * resolved. Failures travel up as texts, mostly the constants of the header.
 */
#include "runtime_manager/model_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "lib/json.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "runtime_manager/paths.h"

namespace zendrik::runtime_manager {
namespace json = boost::json;

namespace {

// The registry's value types: a member that is absent keeps its default, a
// member present with another type (null included) makes the file invalid.
bool registry_text(const json::object& object, std::string_view key, std::string& out) {
  // A null pointer means the member is absent; out then keeps what the caller put there.
  const json::value* value = object.if_contains(key);
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out.assign(value->get_string().data(), value->get_string().size());
  return true;
}

bool registry_flag(const json::object& object, std::string_view key, bool& out) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr) return true;
  if (!value->is_bool()) return false;
  out = value->get_bool();
  return true;
}

// True means well formed, not usable: {"id": "a"} passes here with an empty status and is dropped
// later by usable_entry. Only id is required. On false the entry may be partly filled and must not
// be used.
bool read_registry_entry(const json::value& value, RegistryEntry& entry) {
  const json::object* object = value.if_object();
  if (object == nullptr) return false;
  const json::value* id = object->if_contains("id");
  if (id == nullptr || !id->is_string()) return false;
  entry.id.assign(id->get_string().data(), id->get_string().size());
  if (!registry_text(*object, "name", entry.name) ||
      !registry_text(*object, "file_path", entry.file_path) ||
      !registry_text(*object, "filename", entry.filename) ||
      !registry_text(*object, "mmproj_filename", entry.mmproj_filename) ||
      !registry_text(*object, "status", entry.status)) {
    return false;
  }
  if (const json::value* caps = object->if_contains("capabilities")) {
    const json::object* flags = caps->if_object();
    // capabilities may be absent, but when present it must be an object; null makes the file
    // invalid too.
    if (flags == nullptr) return false;
    if (!registry_flag(*flags, "embeddings", entry.embeddings) ||
        !registry_flag(*flags, "rerank", entry.rerank) ||
        !registry_flag(*flags, "chat", entry.chat) ||
        !registry_flag(*flags, "vision", entry.vision)) {
      return false;
    }
  }
  return true;
}

// An entry with no flags set counts as a chat model. Embeddings or rerank alone rules it out,
// while chat together with either of them keeps it.
bool usable_entry(const RegistryEntry& entry) {
  return entry.status == "ready" && !entry.id.empty() &&
         (entry.chat || (!entry.embeddings && !entry.rerank));
}

// Gives "" both for a missing file and for an empty one; registry_entries tells the two apart.
[[nodiscard]] std::expected<std::string, std::string> read_registry_text(
    const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::string();
    return std::unexpected(std::string(kRegistryUnreadable));
  }
  // Tested before the open because opening a FIFO for reading would block until a writer appears.
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kRegistryInvalid));
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::string();
    return std::unexpected(std::string(kRegistryUnreadable));
  }
  // Looks at the opened file itself, since the path may have come to name something else between
  // the first stat and the open.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kRegistryInvalid));
  // The extra byte reveals a file that is too large without trusting a reported size: 4194304
  // bytes pass, while a read that reaches 4194305 is refused.
  std::string text(kRegistryMaxBytes + 1, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > kRegistryMaxBytes) return std::unexpected(std::string(kRegistryTooLarge));
  // Cuts off the zero fill behind the bytes that were read.
  text.resize(used);
  return text;
}

// Looks only at the first two characters, "//" or two backslashes, and does not touch the disk.
bool is_network_share(const std::filesystem::path& path) {
  const std::string& text = path.native();
  return text.starts_with("//") || text.starts_with("\\\\");
}

}  // namespace

[[nodiscard]] std::expected<std::vector<RegistryEntry>, std::string> registry_entries(
    const std::filesystem::path& models_dir) {
  const std::filesystem::path file = models_dir / "registry.json";
  struct stat info {};
  auto text = read_registry_text(file);
  if (!text) return std::unexpected(std::move(text.error()));
  if (text->empty()) {
    // No file (from the start, or gone before the open) is an empty
    // registry; a file that exists and is empty is invalid.
    if (::stat(file.c_str(), &info) != 0 && errno == ENOENT) return std::vector<RegistryEntry>{};
    return std::unexpected(std::string(kRegistryInvalid));
  }
  auto parsed = parse_json_unique_keys(*text);
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string(kRegistryInvalid));
  const json::value* models = parsed->get_object().if_contains("models");
  if (models == nullptr || !models->is_array()) {
    return std::unexpected(std::string(kRegistryInvalid));
  }
  std::vector<RegistryEntry> usable;
  for (const json::value& value : models->get_array()) {
    RegistryEntry entry;
    // One malformed entry refuses the whole registry, even if its status would have filtered it
    // out. The type check therefore has to come before usable_entry.
    if (!read_registry_entry(value, entry)) return std::unexpected(std::string(kRegistryInvalid));
    if (usable_entry(entry)) usable.push_back(std::move(entry));
  }
  return usable;
}

std::filesystem::path model_path(const std::filesystem::path& models_dir,
                                 const RegistryEntry& entry) {
  // When both members are empty the result is the models folder itself. list_model_choices then
  // shows the model as unavailable, since a folder is not a regular file; resolve_model refuses
  // such an entry before it gets here.
  const std::string& text = entry.file_path.empty() ? entry.filename : entry.file_path;
  if (text.starts_with('/')) return std::filesystem::path(text);
  // Plain concatenation keeps the text as written ("a//b", "..", "~").
  std::string joined = models_dir.native();
  if (!text.empty()) {
    // "/data" and "/data/" both give "/data/m.gguf" for "m.gguf". An empty models folder gets no
    // slash, which would turn the relative name into an absolute path.
    if (!joined.empty() && !joined.ends_with('/')) joined += '/';
    joined += text;
  }
  return std::filesystem::path(std::move(joined));
}

[[nodiscard]] std::expected<std::vector<ModelChoice>, std::string> list_model_choices(
    const std::filesystem::path& models_dir) {
  auto entries = registry_entries(models_dir);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<ModelChoice> choices;
  choices.reserve(entries->size());
  for (RegistryEntry& entry : *entries) {
    struct stat info {};
    const std::filesystem::path path = model_path(models_dir, entry);
    ModelChoice choice;
    // A model whose file is missing or cannot be examined stays in the list, marked as not
    // available.
    choice.available = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    choice.vision = entry.vision;
    choice.projector = !entry.mmproj_filename.empty();
    // Copies the id when it has to serve as the name, so this must come before the next line moves
    // the id away.
    choice.name = entry.name.empty() ? entry.id : std::move(entry.name);
    choice.id = std::move(entry.id);
    choices.push_back(std::move(choice));
  }
  // std::string compares as unsigned bytes (char_traits<char>::compare).
  std::stable_sort(choices.begin(), choices.end(),
                   [](const ModelChoice& a, const ModelChoice& b) { return a.name < b.name; });
  return choices;
}

[[nodiscard]] std::expected<ModelProbe, std::string> resolve_model(
    const std::filesystem::path& models_dir, std::string_view model_id, bool cpu_only) {
  auto entries = registry_entries(models_dir);
  if (!entries) return std::unexpected(std::move(entries.error()));
  const RegistryEntry* found = nullptr;
  for (const RegistryEntry& entry : *entries) {
    if (entry.id != model_id) continue;
    // The loop runs on after a match to find a second one: two usable entries with the same id are
    // refused rather than picked by order. A duplicate that registry_entries filtered out does not
    // count.
    if (found != nullptr) return std::unexpected(std::string(kModelUnavailable));
    // Points into entries, which must stay alive and unchanged for the rest of the function.
    found = &entry;
  }
  if (found == nullptr) return std::unexpected(std::string(kModelUnavailable));
  // Without this test model_path would return the models folder, and the user would be told that
  // the file is not a regular one.
  if (found->file_path.empty() && found->filename.empty()) {
    return std::unexpected(std::string(kModelWithoutFile));
  }
  ModelProbe probe;
  probe.model = model_path(models_dir, *found);
  probe.gpu_layers = cpu_only ? 0 : -1;
  if (!found->mmproj_filename.empty()) {
    if (found->mmproj_filename.starts_with('/')) {
      probe.mmproj = std::filesystem::path(found->mmproj_filename);
    } else {
      // A relative projector name is looked up beside the model, not in the models folder: for the
      // model "/data/sub/m.gguf", "p.gguf" becomes "/data/sub/p.gguf".
      std::filesystem::path folder = probe.model.parent_path();
      if (folder.empty()) folder = models_dir;
      probe.mmproj = folder / found->mmproj_filename;
    }
  }
  for (const std::filesystem::path* path :
       {&probe.model, probe.mmproj ? &*probe.mmproj : nullptr}) {
    if (path == nullptr) continue;
    // Comes before stat, so a path written as a share is refused without being accessed.
    if (is_network_share(*path)) return std::unexpected(std::string(kModelOnShare));
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) continue;  // a missing file is the check's finding
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kModelNotRegularFile));
  }
  // context_size is left unset here.
  return probe;
}

// Keeps the order of the choices, so the sorting done by list_model_choices is what the interface
// receives.
json::value choices_json(const std::vector<ModelChoice>& choices) {
  json::array out;
  out.reserve(choices.size());
  for (const ModelChoice& choice : choices) {
    json::object item;
    item.reserve(5);
    item.emplace("id", choice.id);
    item.emplace("name", choice.name);
    item.emplace("available", choice.available);
    item.emplace("vision", choice.vision);
    item.emplace("projector", choice.projector);
    out.emplace_back(std::move(item));
  }
  return out;
}

[[nodiscard]] std::expected<json::value, std::string> runtime_manager_diagnostic_models(
    RuntimeOptions payload) {
  // models_dir is the only option used here. An error text from the registry is handed on
  // unchanged.
  auto choices = list_model_choices(runtime_models_dir(payload.models_dir));
  if (!choices) return std::unexpected(std::move(choices.error()));
  return choices_json(*choices);
}

}  // namespace zendrik::runtime_manager
