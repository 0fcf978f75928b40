/*
 * Builds on disk a home folder of model stores and a second folder beside it that the stores link
 * into. Small writers create sparse files, text files and symbolic links together with their
 * parent folders, and ollama_model joins a blob to its manifest through one digest. The
 * FixtureHome constructor calls them store by store, keeping the paths a test looks for in its
 * fields and dropping the paths of files that must stay unlisted. A file that cannot be created or
 * fully written throws, which ends the construction instead of leaving a test with half a tree.
 */
#include "model_library/fixture_home.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace zendrik::model_library::test {

namespace {

// The sparse files in FixtureHome all differ in size, so a largest-first order has no ties and a
// file listed by mistake can be told by its size, such as 43 MiB for fake.gguf.
constexpr std::uint64_t kMiB = 1024ull * 1024;

void make_parent(const fs::path& file) {
  fs::create_directories(file.parent_path());
}

// Turns the colon into a dash, so a digest starting sha256:11 gives a file starting
// blobs/sha256-11. The digest must contain a colon, because the result of find is used as an index
// directly.
fs::path blob_path(const fs::path& store, std::string_view digest) {
  std::string name(digest);
  name[name.find(':')] = '-';
  return store / "blobs" / name;
}

}  // namespace

fs::path write_sparse(const fs::path& file, std::uint64_t size, std::string_view head) {
  make_parent(file);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  // The head goes in first, then ftruncate stretches the file to its full length, leaving a hole
  // that reads as zeros. A short write skips the ftruncate, and the descriptor is closed before
  // either failure throws.
  const bool written = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                       ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + file.string());
  return file;
}

fs::path write_bytes(const fs::path& file, std::string_view bytes) {
  make_parent(file);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + file.string());
  return file;
}

// The target is stored as text and need not exist, which permits dangling links; a relative one
// resolves from the folder of the link.
fs::path symlink_at(const fs::path& link, const fs::path& target) {
  make_parent(link);
  fs::create_symlink(target, link);
  return link;
}

std::string fake_digest(char seed) {
  return "sha256:" + std::string(64, seed);
}

// Only the middle layer carries the given digest. The config, template and params digests name no
// blob of the fixture, and the fixed layer size matches no blob either (4661211424 against
// 4294967297 for the one of 4 GiB + 1), so a reader that took the wrong layer or the manifest's
// size would give a different listing. The digest is inserted unescaped, so it must hold no quote
// or backslash.
std::string ollama_manifest(std::string_view digest) {
  return R"({"schemaVersion":2,"mediaType":"application/vnd.docker.distribution.manifest.v2+json",)"
         R"("config":{"mediaType":"application/vnd.docker.container.image.v1+json",)"
         R"("digest":")" +
         fake_digest('c') +
         R"(","size":485},"layers":[)"
         R"({"mediaType":"application/vnd.ollama.image.template","digest":")" +
         fake_digest('d') +
         R"(","size":1429},)"
         R"({"mediaType":"application/vnd.ollama.image.model","digest":")" +
         std::string(digest) +
         R"(","size":4661211424},)"
         R"({"mediaType":"application/vnd.ollama.image.params","digest":")" +
         fake_digest('f') + R"(","size":110}]})";
}

fs::path ollama_model(const fs::path& store, const fs::path& manifest, std::string_view digest,
                      std::uint64_t size) {
  const fs::path blob = write_sparse(blob_path(store, digest), size);
  write_bytes(store / "manifests" / manifest, ollama_manifest(digest));
  return blob;
}

// The root must be fresh, because creating a link where one already stands throws.
FixtureHome::FixtureHome(const fs::path& root) : home(root / "home"), outside(root / "outside") {
  // Ollama.
  ollama_store = home / ".ollama" / "models";
  const fs::path registry = "registry.ollama.ai";
  llama_blob = ollama_model(ollama_store, registry / "library" / "llama3" / "latest",
                            fake_digest('1'), 4 * kGiB + 1);
  write_bytes(ollama_store / "manifests" / registry / "library" / "llama3" / "8b",
              ollama_manifest(fake_digest('1')));
  someone_blob = ollama_model(ollama_store, registry / "someone" / "llama3" / "8b",
                              fake_digest('2'), 1 * kGiB + 3);
  // A manifests folder reached through a link is entered.
  linked_blob = write_sparse(blob_path(ollama_store, fake_digest('3')), 2 * kGiB + 5);
  // Seen through the link, mirror.example/library/phi3/mini has the same four levels as the
  // registry's manifests, while the blob lies in the store itself.
  write_bytes(outside / "mirror" / "library" / "phi3" / "mini", ollama_manifest(fake_digest('3')));
  symlink_at(ollama_store / "manifests" / "mirror.example", outside / "mirror");
  // Manifests that name no usable model: each points at a good blob but is
  // too deep, too large, not JSON, or names its model layer without a
  // digest (a later layer's digest does not count).
  const std::string orphan = fake_digest('4');
  write_sparse(blob_path(ollama_store, orphan), 23 * kMiB);
  write_bytes(ollama_store / "manifests" / "a" / "b" / "c" / "d" / "e" / "tag",
              ollama_manifest(orphan));
  // The padding is trailing white space, which JSON permits, so length alone sets this manifest
  // apart.
  write_bytes(ollama_store / "manifests" / registry / "library" / "huge" / "latest",
              ollama_manifest(orphan) + std::string(1024 * 1024, ' '));
  write_bytes(ollama_store / "manifests" / registry / "library" / "broken" / "latest",
              "{\"layers\":[");
  write_bytes(ollama_store / "manifests" / registry / "library" / "nodigest" / "latest",
              R"({"layers":[{"mediaType":"application/vnd.ollama.image.model","size":1},)"
              R"({"mediaType":"application/vnd.ollama.image.model","digest":")" +
                  orphan + R"("}]})");
  // A digest that is the path of a model elsewhere names no blob.
  write_bytes(ollama_store / "manifests" / registry / "library" / "escape" / "latest",
              ollama_manifest((outside / "elsewhere" / "target.gguf").string()));
  const std::string text_blob = fake_digest('5');
  write_sparse(blob_path(ollama_store, text_blob), 29 * kMiB, "NOPE");
  write_bytes(ollama_store / "manifests" / registry / "library" / "text" / "latest",
              ollama_manifest(text_blob));

  // LM Studio: the second root is a link to the first.
  const fs::path lmstudio = home / ".lmstudio" / "models";
  lmstudio_model = write_sparse(lmstudio / "publisher" / "repo" / "model-Q4.gguf", 3 * kGiB + 7);
  lmstudio_deep = write_sparse(lmstudio / "a" / "b" / "c" / "m.gguf", 5 * kMiB);
  write_sparse(lmstudio / "a" / "b" / "c" / "d" / "too-deep.gguf", 31 * kMiB);
  lmstudio_upper = write_sparse(lmstudio / "publisher" / "UPPER.GGUF", 7 * kMiB);
  link_target = write_sparse(outside / "elsewhere" / "target.gguf", 6 * kGiB + 11);
  lmstudio_link = symlink_at(lmstudio / "publisher" / "linked.gguf", link_target);
  write_sparse(lmstudio / "publisher" / "repo" / "mmproj-model-f16.gguf", 37 * kMiB);
  write_sparse(lmstudio / "publisher" / "repo" / "vision-mmproj-f16.gguf", 41 * kMiB);
  write_sparse(lmstudio / "publisher" / "fake.gguf", 43 * kMiB, "NOPE");
  // std::filesystem treats this whole name as a stem with no extension.
  write_sparse(lmstudio / "publisher" / ".gguf", 47 * kMiB);
  write_bytes(lmstudio / "publisher" / "notes.txt", "GGUF");
  write_sparse(outside / "folder-models" / "inside.gguf", 53 * kMiB);
  symlink_at(lmstudio / "linked-folder", outside / "folder-models");
  symlink_at(home / ".cache" / "lm-studio" / "models", lmstudio);

  // Jan, both roots.
  jan_model = write_sparse(home / "jan" / "models" / "tinyllama" / "tinyllama.gguf", 9 * kMiB);
  jan_data_model = write_sparse(
      home / ".local" / "share" / "Jan" / "data" / "models" / "qwen" / "qwen.gguf", 11 * kMiB);

  // The Hugging Face cache: a snapshot's file is a relative link to a blob.
  const fs::path hub = home / ".cache" / "huggingface" / "hub";
  const fs::path repository = hub / "models--acme--tiny-GGUF";
  hf_blob = write_sparse(repository / "blobs" / std::string(64, 'a'), 2 * kGiB + 512 * kMiB);
  // From the snapshot's folder, two steps up lead to the repository folder, so the text resolves
  // to the blob written above.
  hf_snapshot = symlink_at(repository / "snapshots" / std::string(40, 'b') / "tiny.Q4.gguf",
                           fs::path("..") / ".." / "blobs" / std::string(64, 'a'));
  hf_loose = write_sparse(hub / "loose" / "loose-model.gguf", 13 * kMiB);

  // GPT4All: the folder and its direct subfolders only.
  const fs::path gpt4all = home / ".local" / "share" / "nomic.ai" / "GPT4All";
  gpt4all_model = write_sparse(gpt4all / "gpt.gguf", 17 * kMiB);
  gpt4all_sub = write_sparse(gpt4all / "sub" / "inner.gguf", 19 * kMiB);
  write_sparse(gpt4all / "sub" / "deeper" / "no.gguf", 59 * kMiB);
}

}  // namespace zendrik::model_library::test
