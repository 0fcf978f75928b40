// A home folder holding the model stores of five other applications, laid
// out as each keeps them: Ollama (manifests naming blobs), LM Studio (two
// roots, the second a link to the first), Jan (both roots), the Hugging Face
// cache (snapshot files that link to blobs) and GPT4All. Model files are
// sparse: their sizes run to gigabytes while they take a few blocks. Beside
// the models it plants what must not be found: vision projectors, a ".gguf"
// that is no GGUF file, links to folders, files below the depth limits,
// manifests that name no model or a digest outside the blobs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zendrik::model_library::test {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// A file of exactly `size` bytes starting with `head` ("GGUF" for a model),
// the rest a hole; parent folders are created.
fs::path write_sparse(const fs::path& file, std::uint64_t size, std::string_view head = "GGUF");
// A small file with the given bytes; parent folders are created.
fs::path write_bytes(const fs::path& file, std::string_view bytes);
// A symbolic link at `link` whose content is `target`; parent folders are
// created.
fs::path symlink_at(const fs::path& link, const fs::path& target);

// An Ollama manifest whose layers are a template, the model layer with
// `digest` and a params layer, as the registry writes them.
std::string ollama_manifest(std::string_view digest);
// "sha256:" and 64 hexadecimal digits made from `seed`.
std::string fake_digest(char seed);
// Writes the blob of `digest` into `store`/blobs (a GGUF model of `size`
// bytes) and a manifest naming it at `store`/manifests/`manifest`.
fs::path ollama_model(const fs::path& store, const fs::path& manifest, std::string_view digest,
                      std::uint64_t size);

// Every store below `root`/home; `root`/outside holds what the stores link
// to. The fields name the files the tests look for.
struct FixtureHome {
  explicit FixtureHome(const fs::path& root);

  fs::path home;
  fs::path outside;
  // Ollama, in home/.ollama/models.
  fs::path ollama_store;
  fs::path llama_blob;    // tags library/llama3:latest and :8b
  fs::path someone_blob;  // someone/llama3:8b
  fs::path linked_blob;   // phi3:mini, reached through a linked manifests folder
  // LM Studio, Jan, Hugging Face, GPT4All.
  fs::path lmstudio_model;  // publisher/repo/model-Q4.gguf
  fs::path lmstudio_deep;   // a/b/c/m.gguf, as deep as the root allows
  fs::path lmstudio_upper;  // UPPER.GGUF
  fs::path lmstudio_link;   // a link named linked.gguf to a model outside
  fs::path link_target;     // what lmstudio_link names
  fs::path jan_model;
  fs::path jan_data_model;
  fs::path hf_snapshot;  // the snapshot's link
  fs::path hf_blob;      // the blob it names
  fs::path hf_loose;     // a model in the hub outside any "models--" folder
  fs::path gpt4all_model;
  fs::path gpt4all_sub;
};

}  // namespace zendrik::model_library::test
