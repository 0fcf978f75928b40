#include "model_library/discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/json/value.hpp>

#include "lib/json.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "runtime_manager/paths.h"

namespace zendrik::model_library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOllamaModelLayer = "application/vnd.ollama.image.model";
// A manifest is a few hundred bytes; anything past this is not one.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// GPT4All keeps its models in its maker's folder below ~/.local/share.
constexpr std::string_view kGpt4AllMakerFolder = "nomic.ai";

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) * 0x9E3779B97F4A7C15u ^
                                      static_cast<std::uint64_t>(id.device));
  }
};

using FileIdSet = std::unordered_set<FileId, FileIdHash>;

// A found model with the identity of its file, when its metadata was read.
struct Found {
  ExternalModel model;
  fs::path file;
  std::optional<FileId> id;
};

// stat(2) with symbolic links followed.
std::optional<struct stat> metadata(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

FileId id_of(const struct stat& info) {
  return {info.st_dev, info.st_ino};
}

// Reads until `size` bytes arrived, the file ended or a read failed; gives
// the count read.
std::size_t read_up_to(int fd, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return got;
}

// Whether the file's first four bytes are "GGUF". Only those four are read;
// O_NONBLOCK keeps a named pipe among the candidates from stalling the scan.
bool starts_with_gguf_magic(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  char head[4];
  const std::size_t got = read_up_to(fd, head, sizeof head);
  ::close(fd);
  return got == sizeof head && std::memcmp(head, "GGUF", sizeof head) == 0;
}

// The whole manifest, or nothing when it is not a readable regular file of
// at most kMaxManifestBytes.
std::optional<std::string> read_manifest(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) <= kMaxManifestBytes) {
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const std::size_t got = read_up_to(fd, bytes.data(), bytes.size());
    // A file that grew past the limit since fstat is refused too.
    if (got <= kMaxManifestBytes) {
      bytes.resize(got);
      text = std::move(bytes);
    }
  }
  ::close(fd);
  return text;
}

std::string component_text(const fs::path& path) {
  return platform::lossy_utf8(path.filename().native());
}

// The text after the last "." of a file name; a leading "." starts no
// extension.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The file name without its last extension.
std::string stem_text(const fs::path& file) {
  const fs::path file_name = file.filename();
  std::string_view name = file_name.native();
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return platform::lossy_utf8(name);
}

bool is_model_file_name(std::string_view name) {
  if (!platform::equals_ignoring_ascii_case(extension_of(name), "gguf")) return false;
  const std::string lower = platform::ascii_lower(name);
  return !lower.starts_with("mmproj") && lower.find("-mmproj") == std::string::npos;
}

// "namespace/model:tag" from manifests/<registry>/<namespace>/<model>/<tag>;
// the default namespace "library" (or none) is left out.
std::string ollama_name(const fs::path& manifest) {
  const fs::path model_folder = manifest.parent_path();
  const std::string tag = component_text(manifest);
  const std::string model = component_text(model_folder);
  const std::string space = component_text(model_folder.parent_path());
  if (space.empty() || space == "library") return model + ":" + tag;
  return space + "/" + model + ":" + tag;
}

// The Hugging Face cache keeps repository "owner/name" in a folder
// "models--owner--name"; a file below it is shown as "owner/name · stem".
std::string hugging_face_name(const fs::path& file) {
  constexpr std::string_view kPrefix = "models--";
  for (fs::path at = file; !at.empty(); at = at.parent_path()) {
    const fs::path last = at.filename();
    std::string_view folder = last.native();
    if (folder.starts_with(kPrefix)) {
      while (folder.starts_with(kPrefix)) folder.remove_prefix(kPrefix.size());
      std::string repository(folder);
      if (const auto pair = repository.find("--"); pair != std::string::npos)
        repository.replace(pair, 2, "/");
      return platform::lossy_utf8(repository) + " \u00B7 " + stem_text(file);
    }
    if (at == at.parent_path()) break;  // the file system's root
  }
  return stem_text(file);
}

Found found(std::string_view source, std::string name, const fs::path& file, bool needs_link,
            const std::optional<struct stat>& info) {
  Found entry;
  entry.model.source = std::string(source);
  entry.model.name = std::move(name);
  entry.model.path = runtime_manager::path_text(file);
  entry.file = file;
  entry.model.needs_link = needs_link;
  if (info) {
    entry.model.size_bytes = static_cast<std::uint64_t>(info->st_size);
    entry.id = id_of(*info);
  }
  return entry;
}

// The blob that a manifest's model layer names, or nothing when the
// manifest is not one of a GGUF model.
std::optional<fs::path> ollama_blob(const fs::path& root, const fs::path& manifest) {
  const auto text = read_manifest(manifest);
  if (!text) return std::nullopt;
  const auto value = parse_json(*text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* layers = value->get_object().if_contains("layers");
  if (layers == nullptr || !layers->is_array()) return std::nullopt;
  for (const auto& layer : layers->get_array()) {
    if (!layer.is_object()) continue;
    const auto* media_type = layer.get_object().if_contains("mediaType");
    if (media_type == nullptr || !media_type->is_string() ||
        media_type->get_string() != kOllamaModelLayer)
      continue;
    // The first model layer decides, whatever later layers hold.
    const auto* digest = layer.get_object().if_contains("digest");
    if (digest == nullptr || !digest->is_string()) return std::nullopt;
    std::string blob_name(digest->get_string());
    // A digest names one file inside "blobs"; one with a "/" names none
    // (an absolute one would even replace the whole path).
    if (blob_name.find('/') != std::string::npos) return std::nullopt;
    std::replace(blob_name.begin(), blob_name.end(), ':', '-');
    return root / "blobs" / blob_name;
  }
  return std::nullopt;
}

void scan_ollama_root(const fs::path& root, std::vector<Found>& out) {
  std::vector<fs::path> manifests;
  collect_files(root / "manifests", 4, manifests);
  for (const auto& manifest : manifests) {
    const auto blob = ollama_blob(root, manifest);
    if (!blob) continue;
    const auto info = metadata(*blob);
    if (!info || !S_ISREG(info->st_mode) || !starts_with_gguf_magic(*blob)) continue;
    out.push_back(found("Ollama", ollama_name(manifest), *blob, true, info));
  }
}

struct ScanRoot {
  fs::path folder;
  std::string_view source;
  int depth;
};

void scan_root(const ScanRoot& root, std::vector<Found>& out) {
  std::vector<fs::path> candidates;
  gguf_files(root.folder, root.depth, candidates);
  const bool hugging_face = root.source == "Hugging Face";
  for (const auto& file : candidates) {
    if (!starts_with_gguf_magic(file)) continue;
    std::string name = hugging_face ? hugging_face_name(file) : stem_text(file);
    out.push_back(found(root.source, std::move(name), file, false, metadata(file)));
  }
}

std::vector<Found> scan_stores() {
  const fs::path home = platform::home_dir();
  std::vector<Found> out;

  std::vector<fs::path> ollama_roots;
  // Set but empty still counts: the working folder is then the store.
  if (auto configured = platform::env_raw("OLLAMA_MODELS")) ollama_roots.emplace_back(*configured);
  ollama_roots.push_back(home / ".ollama" / "models");
  ollama_roots.emplace_back("/usr/share/ollama/.ollama/models");
  for (const auto& root : ollama_roots) scan_ollama_root(root, out);

  const auto hf_home = platform::env_raw("HF_HOME");
  const fs::path hub =
      hf_home ? fs::path(*hf_home) / "hub" : home / ".cache" / "huggingface" / "hub";
  const ScanRoot roots[] = {
      {home / ".lmstudio" / "models", "LM Studio", 3},
      {home / ".cache" / "lm-studio" / "models", "LM Studio", 3},
      {home / "jan" / "models", "Jan", 3},
      {hub, "Hugging Face", 4},
      {home / ".local" / "share" / kGpt4AllMakerFolder / "GPT4All", "GPT4All", 1},
      {home / ".local" / "share" / "Jan" / "data" / "models", "Jan", 3},
  };
  for (const auto& root : roots) scan_root(root, out);
  return out;
}

FileIdSet known_files(const std::vector<std::string>& known) {
  FileIdSet ids;
  for (std::string_view text : known) {
    while (text.starts_with("file://")) text.remove_prefix(7);
    // A NUL byte would end the path early and name another file.
    if (text.find('\0') != std::string_view::npos) continue;
    if (const auto info = metadata(fs::path(text))) ids.insert(id_of(*info));
  }
  return ids;
}

// Drops every entry whose file, reached through symbolic links, was found
// before. Entries are compared by canonical path; only those sharing a file
// identity with another entry (or without one) can match, so only they are
// resolved, and a store of thousands of distinct files costs no realpath.
std::vector<Found> without_repeats(std::vector<Found> entries) {
  std::unordered_map<FileId, int, FileIdHash> uses;
  for (const auto& entry : entries)
    if (entry.id) ++uses[*entry.id];
  std::unordered_set<std::string> seen;
  std::vector<Found> kept;
  kept.reserve(entries.size());
  for (auto& entry : entries) {
    if (!entry.id || uses[*entry.id] > 1) {
      std::error_code error;
      const fs::path canonical = fs::canonical(entry.file, error);
      std::string key = error ? entry.file.native() : canonical.native();
      if (!seen.insert(std::move(key)).second) continue;
    }
    kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace

void collect_files(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (it->is_directory(type_error)) {
      if (depth > 0) collect_files(it->path(), depth - 1, out);
    } else {
      out.push_back(it->path());
    }
  }
}

void gguf_files(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    const auto type = it->symlink_status(type_error).type();
    if (type_error) continue;
    if (type == fs::file_type::directory) {
      if (depth > 0) gguf_files(it->path(), depth - 1, out);
    } else if (type == fs::file_type::regular || type == fs::file_type::symlink) {
      if (is_model_file_name(it->path().filename().native())) out.push_back(it->path());
    }
  }
}

std::vector<ExternalModel> discover(const std::vector<std::string>& known) {
  const FileIdSet known_ids = known_files(known);
  std::vector<Found> entries = without_repeats(scan_stores());
  std::vector<ExternalModel> models;
  models.reserve(entries.size());
  for (auto& entry : entries) {
    entry.model.imported = !known_ids.empty() && entry.id && known_ids.contains(*entry.id);
    models.push_back(std::move(entry.model));
  }
  std::stable_sort(models.begin(), models.end(),
                   [](const ExternalModel& a, const ExternalModel& b) {
                     if (a.imported != b.imported) return !a.imported;
                     return a.size_bytes > b.size_bytes;
                   });
  return models;
}

}  // namespace zendrik::model_library
