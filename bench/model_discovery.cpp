// models_discover_external against a plain walk doing the same work, in the
// same run, on the same generated home of about 20,000 files: Hugging Face
// snapshots linking to blobs, 500 Ollama manifests with their blobs, nested
// LM Studio folders, Jan and GPT4All folders, with 200 `known` paths.
//   Ours: the command through the dispatcher (given the parsed arguments, as
//   the shell gives them), run on the blocking pool, its answer written as
//   JSON text.
//   Reference: the same listings to the same depths, a stat of each model
//   file, its 4-byte read, each manifest read and parsed with parse_json, the
//   known paths stat-ed, repeats dropped by file identity and the list
//   sorted, written plainly in this program.
// Rounds alternate; target p50 and p99 <= 1.5 x.
//   model_discovery [--rounds N]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "lib/catalogue.h"
#include "lib/command_table.h"
#include "lib/headless_app.h"
#include "lib/json.h"
#include "model_library/commands.h"
#include "support/figures.h"

namespace fs = std::filesystem;
using namespace zendrik;
using Clock = std::chrono::steady_clock;

namespace {

// The one answer of a call, handed to the waiting caller.
class PromisedAnswer : public ReplySink {
 public:
  // A promise takes one value, and a second deliver on the same sink would throw, so each call
  // needs a fresh sink.
  void deliver(Answer answer) override { promise_.set_value(std::move(answer)); }
  std::future<Answer> future() { return promise_.get_future(); }

 private:
  std::promise<Answer> promise_;
};

// Counts files and symbolic links but not folders; the generated home comes to 19,400.
std::size_t g_files = 0;

// Writes just the head and lets ftruncate stretch the file to `size`, so where the file system
// supports holes the models take little disk. A size below the head's length keeps the whole head.
// A failed or short write aborts, since a partial home would spoil the comparison.
void write_file(const fs::path& file, std::string_view head, std::uint64_t size) {
  fs::create_directories(file.parent_path());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
      ::ftruncate(fd, static_cast<off_t>(std::max<std::uint64_t>(size, head.size()))) != 0)
    std::abort();
  ::close(fd);
  ++g_files;
}

// The target is stored as given, so a relative one is resolved from the link's own folder, not
// from the working directory.
void link_file(const fs::path& link, const fs::path& target) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
  ++g_files;
}

// The product wraps at 32 bits, yet the odd multiplier still gives different n different digests.
// n = 0 gives 17, written as 62 zeros and then 11.
std::string hex_digest(unsigned n) {
  return fmt::format("{:064x}", n * 2654435761u + 17);
}

// The doubled braces are fmt's escapes for single ones. The model layer stands second, so a reader
// has to search by mediaType. Its size here is not the blob's real size, which the plain walk
// takes from stat.
std::string manifest(const std::string& model_hex) {
  return fmt::format(
      R"({{"schemaVersion":2,"mediaType":"application/vnd.docker.distribution.manifest.v2+json",)"
      R"("config":{{"mediaType":"application/vnd.docker.container.image.v1+json",)"
      R"("digest":"sha256:{0}","size":485}},"layers":[)"
      R"({{"mediaType":"application/vnd.ollama.image.template","digest":"sha256:{0}","size":1429}},)"
      R"({{"mediaType":"application/vnd.ollama.image.model","digest":"sha256:{1}","size":4661211424}},)"
      R"({{"mediaType":"application/vnd.ollama.image.params","digest":"sha256:{0}","size":110}}]}})",
      std::string(64, 'c'), model_hex);
}

// The home: returns the model files that `known` draws from.
std::vector<fs::path> generate_home(const fs::path& home) {
  std::vector<fs::path> models;
  // Raised by 4099 before each model file, so the first has 1,004,099 bytes and no two of those
  // models tie when sorted by size.
  std::uint64_t size = 1'000'000;
  // Hugging Face: 1,000 repositories, each with 4 GGUF files (links into
  // blobs), a config link, a refs file and a vision projector.
  const fs::path hub = home / ".cache" / "huggingface" / "hub";
  for (unsigned r = 0; r < 1000; ++r) {
    const fs::path repo = hub / fmt::format("models--org{}--model{}-GGUF", r % 37, r);
    const std::string revision = fmt::format("{:040x}", r + 1);
    write_file(repo / "refs" / "main", revision, revision.size());
    for (unsigned q = 0; q < 4; ++q) {
      // Eight numbers are set aside per repository, 0 to 3 for its models and 5 for its config:
      // repository 2 uses 16 to 19 and 21.
      const std::string blob = hex_digest(r * 8 + q);
      write_file(repo / "blobs" / blob, "GGUF", size += 4099);
      const fs::path snapshot =
          repo / "snapshots" / revision / fmt::format("model{}.Q{}_K_M.gguf", r, q + 2);
      // The link sits two folders below the repository, so two steps up lead to its blobs folder.
      link_file(snapshot, fs::path("..") / ".." / "blobs" / blob);
      if (q == 0 && r % 5 == 0) models.push_back(snapshot);
    }
    write_file(repo / "blobs" / hex_digest(r * 8 + 5), "{}", 2);
    link_file(repo / "snapshots" / revision / "config.json",
              fs::path("..") / ".." / "blobs" / hex_digest(r * 8 + 5));
  }
  // Ollama: 500 manifests over 400 blobs (100 tags share a blob).
  const fs::path ollama = home / ".ollama" / "models";
  for (unsigned m = 0; m < 500; ++m) {
    const std::string blob = hex_digest(100'000 + m % 400);
    // The first 400 manifests create the blobs; manifests 400 to 499 wrap round to blobs 0 to 99,
    // which gives the reference repeats to drop.
    if (m < 400) write_file(ollama / "blobs" / ("sha256-" + blob), "GGUF", size += 4099);
    // m / 2 picks the model and m % 2 the tag, so no manifest overwrites another: m = 3 becomes
    // library/model1/q8, m = 4 user4/model2/latest.
    const fs::path tag = ollama / "manifests" / "registry.ollama.ai" /
                         (m % 3 == 0 ? "library" : fmt::format("user{}", m % 11)) /
                         fmt::format("model{}", m / 2) / (m % 2 == 0 ? "latest" : "q8");
    write_file(tag, manifest(blob), manifest(blob).size());
    if (m % 10 == 0) models.push_back(ollama / "blobs" / ("sha256-" + blob));
  }
  // LM Studio: publisher / repository / quantisation folders, with vision
  // projectors, notes and files that only look like models.
  const fs::path lmstudio = home / ".lmstudio" / "models";
  for (unsigned p = 0; p < 50; ++p) {
    for (unsigned r = 0; r < 20; ++r) {
      const fs::path repo = lmstudio / fmt::format("publisher{}", p) / fmt::format("repo{}", r);
      for (unsigned q = 0; q < 2; ++q) {
        const fs::path file = repo / fmt::format("q{}", q) / fmt::format("model-q{}.gguf", q);
        write_file(file, "GGUF", size += 4099);
        if (q == 0 && r % 10 == 0) models.push_back(file);
      }
      write_file(repo / "mmproj-model-f16.gguf", "GGUF", 4096);
      write_file(repo / "README.md", "# model", 7);
      // Passes the name filter and fails on its first four bytes. The explicit length matters: a
      // view made from the bare literal would stop at the first zero and be empty.
      write_file(repo / "partial.gguf", std::string_view("\0\0\0\0", 4), 4096);
      for (unsigned q = 0; q < 2; ++q)
        write_file(repo / fmt::format("q{}", q) / "model.json", "{}", 2);
    }
  }
  // Jan and GPT4All.
  for (unsigned j = 0; j < 200; ++j) {
    write_file(home / "jan" / "models" / fmt::format("m{}", j) / "model.gguf", "GGUF",
               size += 4099);
    write_file(home / "jan" / "models" / fmt::format("m{}", j) / "model.json", "{}", 2);
  }
  for (unsigned g = 0; g < 100; ++g) {
    const fs::path file =
        home / ".local" / "share" / "nomic.ai" / "GPT4All" / fmt::format("g{}.gguf", g);
    write_file(file, "GGUF", size += 4099);
  }
  return models;
}

// ---- The reference: the same work, written plainly. ----------------------

struct PlainModel {
  std::string path;
  std::uint64_t size;
  // Device and inode together identify the file itself, so a snapshot link and its blob compare as
  // equal.
  dev_t dev;
  ino_t ino;
  bool imported;
};

// Opens through links, so a snapshot link is judged by its blob. The length test comes first, so
// memcmp never sees bytes that were not read.
bool plain_magic(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4];
  const bool ok = ::read(fd, head, 4) == 4 && std::memcmp(head, "GGUF", 4) == 0;
  ::close(fd);
  return ok;
}

// Appends the non-folder entries of `folder` and of up to `depth` levels of folders below it; 0
// means this folder alone. An unreadable folder adds nothing, and an error midway ends that
// listing but keeps what was already found.
void plain_walk(const fs::path& folder, int depth, bool follow_links, bool only_gguf,
                std::vector<fs::path>& out) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    // With follow_links off, a link to a folder is not entered but goes on to the name filter like
    // a file. Links to files can become candidates either way.
    const bool folder_entry = follow_links
                                  ? it->is_directory(ignored)
                                  : it->symlink_status(ignored).type() == fs::file_type::directory;
    if (folder_entry) {
      if (depth > 0) plain_walk(it->path(), depth - 1, follow_links, only_gguf, out);
      continue;
    }
    if (only_gguf) {
      const std::string name = it->path().filename().string();
      // Six characters are the least that leave a name before the extension. The extension matches
      // in any case, "mmproj" in lower case alone: model.GGUF stays, mmproj-model-f16.gguf goes.
      if (name.size() < 6 || strcasecmp(name.c_str() + name.size() - 5, ".gguf") != 0 ||
          name.starts_with("mmproj") || name.find("-mmproj") != std::string::npos)
        continue;
    }
    out.push_back(it->path());
  }
}

// stat follows links, so size and identity are the blob's while the path stays the link's. A file
// that cannot be stat-ed is left out.
void plain_add(const fs::path& file, std::vector<PlainModel>& out) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return;
  out.push_back(
      {file.string(), static_cast<std::uint64_t>(info.st_size), info.st_dev, info.st_ino, false});
}

// Gathers the known identities, then rows from the Ollama manifests, then rows from the folder
// roots, and at the end drops repeats, marks and sorts. The generated home gives 4,000 + 400 +
// 2,000 + 200 + 100 = 6,700; models in the system-wide Ollama folder would add to that.
std::size_t plain_discover(const fs::path& home, const std::vector<std::string>& known) {
  std::set<std::pair<dev_t, ino_t>> known_ids;
  for (std::string text : known) {
    if (text.starts_with("file://")) text.erase(0, 7);
    struct stat info {};
    if (::stat(text.c_str(), &info) == 0) known_ids.insert({info.st_dev, info.st_ino});
  }
  std::vector<PlainModel> found;
  for (const fs::path& root :
       {home / ".ollama" / "models", fs::path("/usr/share/ollama/.ollama/models")}) {
    std::vector<fs::path> manifests;
    // Tags such as "latest" have no extension, so the name filter is off here.
    plain_walk(root / "manifests", 4, true, false, manifests);
    for (const auto& file : manifests) {
      std::string text;
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char buffer[8192];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
      ::close(fd);
      auto value = parse_json(text);
      if (!value) continue;
      for (const auto& layer : value->at("layers").as_array()) {
        if (layer.at("mediaType") != "application/vnd.ollama.image.model") continue;
        std::string digest(layer.at("digest").as_string());
        // Index 6 is the colon after "sha256"; the blob files have a dash there.
        digest[6] = '-';
        const fs::path blob = root / "blobs" / digest;
        if (plain_magic(blob)) plain_add(blob, found);
        break;
      }
    }
  }
  // Each number is how many folder levels below the root may be entered. Hugging Face uses three
  // (repository, snapshots, revision) of its four. A root that does not exist yields no
  // candidates.
  const std::pair<fs::path, int> roots[] = {
      {home / ".lmstudio" / "models", 3},
      {home / ".cache" / "lm-studio" / "models", 3},
      {home / "jan" / "models", 3},
      {home / ".cache" / "huggingface" / "hub", 4},
      {home / ".local" / "share" / "nomic.ai" / "GPT4All", 1},
      {home / ".local" / "share" / "Jan" / "data" / "models", 3},
  };
  for (const auto& [root, depth] : roots) {
    std::vector<fs::path> candidates;
    plain_walk(root, depth, false, true, candidates);
    for (const auto& file : candidates)
      if (plain_magic(file)) plain_add(file, found);
  }
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<PlainModel> kept;
  for (auto& model : found) {
    // The first sighting wins, so a model keeps the path from the earliest place searched. The 500
    // generated Ollama rows shrink to 400 here.
    if (!seen.insert({model.dev, model.ino}).second) continue;
    model.imported = known_ids.contains({model.dev, model.ino});
    kept.push_back(std::move(model));
  }
  // Models not yet imported come first, then larger before smaller; the stable sort keeps equal
  // sizes in the order found.
  std::stable_sort(kept.begin(), kept.end(), [](const PlainModel& a, const PlainModel& b) {
    if (a.imported != b.imported) return !a.imported;
    return a.size > b.size;
  });
  return kept.size();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 30;
  // atoi gives 0 for text that is not a number, and max lifts that to one round.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/model-discovery-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path home = root / "home";
  const auto start_generation = Clock::now();
  const std::vector<fs::path> models = generate_home(home);
  std::printf("generated home: %zu files in %.0f ms\n", g_files, bench::ms_since(start_generation));
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("OLLAMA_MODELS");
  ::unsetenv("HF_HOME");

  std::vector<std::string> known;
  // Takes the first 200 of 350 entries, which are all Hugging Face links, so a match depends on
  // the blob behind the link.
  for (std::size_t i = 0; i < 200; ++i)
    known.push_back("file://" + models[i % models.size()].string());
  boost::json::array known_json;
  for (const auto& text : known) known_json.emplace_back(text);
  const boost::json::value args = boost::json::object{{"known", known_json}};

  auto catalogue = parse_catalogue(builtin_catalogue_text());
  CommandTable table(std::move(*catalogue));
  model_library::register_discovery_commands(table);
  if (!table.errors().empty()) return 1;
  table.freeze();
  StateRegistry states;
  HeadlessApp app(states);
  const Caller caller{"main", "main", "app://localhost/index.html"};

  // The call, its answer written as the shell writes it for the page: the
  // answer's size in bytes, or nothing for a failure.
  std::size_t found = 0;
  const auto ours = [&]() -> std::optional<std::size_t> {
    auto sink = std::make_shared<PromisedAnswer>();
    auto pending = sink->future();
    table.dispatch(app, "models_discover_external", args, caller, Reply(sink));
    const Answer answer = pending.get();
    // Written out before the failure test and inside the timed span, so the cost of the JSON text
    // counts.
    const std::string text = to_json(answer.value);
    if (!answer.ok || !answer.value.is_array()) return std::nullopt;
    found = answer.value.get_array().size();
    return text.size();
  };
  std::size_t answer_bytes = 0, plain_count = 0;
  for (int i = 0; i < 3; ++i) {  // warm-up, not counted: the page cache holds the tree
    const auto answer = ours();
    if (!answer) return 1;
    answer_bytes = *answer;
    plain_count = plain_discover(home, known);
  }
  // Both sides must find the same models, or the comparison says nothing.
  if (found != plain_count) {
    std::fprintf(stderr, "found %zu models, the plain walk %zu\n", found, plain_count);
    return 1;
  }
  std::vector<double> ours_ms, reference_ms;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    if (!ours()) return 1;
    ours_ms.push_back(bench::ms_since(start));
    start = Clock::now();
    // The count must equal the warm-up's; a difference ends the run without figures.
    if (plain_discover(home, known) != plain_count) return 1;
    reference_ms.push_back(bench::ms_since(start));
  }

  const auto lo = bench::latency(ours_ms), lr = bench::latency(reference_ms);
  std::printf("\n%d rounds over %zu files, %zu models found, %zu known paths, answer %zu bytes\n",
              rounds, g_files, plain_count, known.size(), answer_bytes);
  bench::print_latency("models_discover_external through the dispatcher", lo);
  bench::print_latency("reference: plain walk, stats, 4-byte reads, manifest parses", lr);
  const double p50 = bench::ratio(lo.p50, lr.p50), p99 = bench::ratio(lo.p99, lr.p99);
  bool all_met = true;
  // &= evaluates its right side even after a miss, so both targets are printed before the exit
  // code is settled.
  all_met &= bench::print_target("models_discover_external p50 / plain walk p50",
                                 fmt::format("{:.2f} x", p50), "<= 1.5 x", p50 <= 1.5, {lo, lr});
  all_met &= bench::print_target("models_discover_external p99 / plain walk p99",
                                 fmt::format("{:.2f} x", p99), "<= 1.5 x", p99 <= 1.5, {lo, lr});
  fs::remove_all(root);
  return all_met ? 0 : 1;
}
