// Models that other applications keep on this computer: Ollama, LM Studio,
// Jan, the Hugging Face cache and GPT4All. Their GGUF files are found by
// walking each application's store to a fixed depth, named the way that
// application shows them, and flagged when the runtime already lists the
// same file. Nothing is cached: every call reads the environment and the
// stores afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/command_types.h"

namespace zendrik::model_library {

// One found model file as the interface receives it.
struct ExternalModel {
  static constexpr std::string_view kRecordName = "ExternalModel";
  // "Ollama", "LM Studio", "Jan", "Hugging Face" or "GPT4All".
  std::string source;
  std::string name;
  // The model file (for Ollama the blob), invalid UTF-8 replaced.
  std::string path;
  // Symbolic links followed; 0 when the file's metadata cannot be read.
  std::uint64_t size_bytes = 0;
  // Ollama blobs have no ".gguf" name: the import gives the link one.
  bool needs_link = false;
  // The same file (device and inode) as one of the `known` paths.
  bool imported = false;

  static constexpr auto record_fields() {
    return std::tuple{field("source", &ExternalModel::source),
                      field("name", &ExternalModel::name),
                      field("path", &ExternalModel::path),
                      field("sizeBytes", &ExternalModel::size_bytes),
                      field("needsLink", &ExternalModel::needs_link),
                      field("imported", &ExternalModel::imported)};
  }
};

// Every store's models, each file once: entries not yet imported first, then
// larger before smaller, otherwise in the order found (Ollama's stores
// before the others). `known` holds the file paths (a leading "file://"
// allowed) of the models the runtime lists. Never fails: whatever cannot be
// listed, read or parsed is skipped.
std::vector<ExternalModel> discover(const std::vector<std::string>& known);

// Appends every entry below `folder` that is not a folder (files, links to
// files, broken links), descending into folders, links to folders included,
// up to `depth` levels below it.
void collect_files(const std::filesystem::path& folder, int depth,
                   std::vector<std::filesystem::path>& out);

// Appends the files and symbolic links named like a GGUF model (extension
// "gguf" in any case, not a vision projector "mmproj") below `folder`,
// descending into real folders only, up to `depth` levels below it.
void gguf_files(const std::filesystem::path& folder, int depth,
                std::vector<std::filesystem::path>& out);

}  // namespace zendrik::model_library
