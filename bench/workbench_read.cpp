// project_read_file as the agent engine's executor calls it (the
// workbench's ProjectRead service), whole and ranged from line 1, on files
// of 4 KiB, 64 KiB, 1 MiB and 2 MiB of mixed Latin and Cyrillic source text
// six folders deep. References in the same run, alternated with it on the
// same files: (a) open, read into a reused buffer, close; (b) (a) plus the
// OpenSSL SHA-256 of the bytes, the least work a read with its digest can
// do. Targets: files of 64 KiB and more ≤ 1.5 × (b); 4 KiB ≤ 3 × (b), where
// the path checks dominate. Also printed: the ratios to (a), and the time
// the answer's JSON text of a 1 MiB read takes to write.
//   workbench_read [--rounds N]
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <boost/json/value.hpp>

#include "app/executor_services.h"
#include "lib/json.h"
#include "support/figures.h"

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace zendrik;
using Clock = std::chrono::steady_clock;

namespace {

// Source-like lines, Latin and Cyrillic mixed.
std::string source_text(std::size_t bytes) {
  static const char* const kLines[] = {
      "    // Читает файл проекта и отвечает его текстом.\n",
      "    const auto result = read_project_file(root, \"src/main.cpp\");\n",
      "    if (!result) return std::unexpected(result.error());  // ошибка чтения\n",
      "    std::string строка = fmt::format(\"{}: {}\", name, value);\n",
      "}\n",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) text += kLines[i % std::size(kLines)];
  text.resize(bytes);
  // Keep the last character whole.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// (a): open, read into the reused buffer, close; the bytes read.
std::size_t plain_read(const fs::path& file, std::vector<char>& buffer) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  std::size_t used = 0;
  for (ssize_t n; (n = ::read(fd, buffer.data() + used, buffer.size() - used)) > 0;)
    used += static_cast<std::size_t>(n);
  ::close(fd);
  return used;
}

std::size_t read_and_digest(const fs::path& file, std::vector<char>& buffer) {
  const std::size_t used = plain_read(file, buffer);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(buffer.data(), used, digest, &size, EVP_sha256(), nullptr);
  return used + digest[0];
}

struct Case {
  std::string label;
  std::size_t bytes;
  double goal;  // × reference (b)
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  char pattern[] = "/tmp/workbench-read-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = fs::canonical(pattern);
  const fs::path deep = "one/two/three/four/five/six";
  fs::create_directories(root / deep);

  const Case cases[] = {{"4 KiB", 4096, 3.0},
                        {"64 KiB", 65536, 1.5},
                        {"1 MiB", 1048576, 1.5},
                        {"2 MiB", 2097152, 1.5}};
  std::vector<char> buffer(4 << 20);
  const auto files = workbench_files();
  bool all_met = true;
  std::size_t sink = 0;
  for (const Case& c : cases) {
    const std::string name = fmt::format("file-{}.cpp", c.bytes);
    const std::string relative = (deep / name).string();
    std::ofstream(root / relative, std::ios::binary) << source_text(c.bytes);
    std::vector<double> a, b, whole, ranged;
    for (int round = 0; round < rounds; ++round) {
      // Alternated, so that the cache and the clock treat all four alike.
      auto start = Clock::now();
      sink += plain_read(root / relative, buffer);
      a.push_back(ms_since(start));
      start = Clock::now();
      sink += read_and_digest(root / relative, buffer);
      b.push_back(ms_since(start));
      start = Clock::now();
      auto read = files->read_file(root.string(), relative, std::nullopt, std::nullopt);
      whole.push_back(ms_since(start));
      if (!read) {
        std::fprintf(stderr, "read failed: %s\n", read.error().c_str());
        return 1;
      }
      start = Clock::now();
      auto slice = files->read_file(root.string(), relative, 1, std::nullopt);
      ranged.push_back(ms_since(start));
      sink += slice ? slice->as_object().size() : 0;
    }
    const auto la = bench::latency(a), lb = bench::latency(b);
    const auto lw = bench::latency(whole), lr = bench::latency(ranged);
    std::printf("\n%s, %d rounds\n", c.label.c_str(), rounds);
    bench::print_latency("(a) open, read, close", la);
    bench::print_latency("(b) (a) + SHA-256", lb);
    bench::print_latency("project_read_file whole", lw);
    bench::print_latency("project_read_file ranged from line 1", lr);
    std::printf("ratios to (a): whole %.2f, ranged %.2f\n", lw.p50 / la.p50, lr.p50 / la.p50);
    for (const auto& [what, figures] : {std::pair{"whole", lw}, std::pair{"ranged", lr}}) {
      const double ratio = figures.p50 / lb.p50;
      all_met &= bench::print_target(
          fmt::format("{} {} p50 / (b) p50", c.label, what), fmt::format("{:.2f} x", ratio),
          fmt::format("<= {:.1f} x", c.goal), ratio <= c.goal, {figures, lb});
    }
  }

  // The answer's JSON text, as the shell writes the command's result.
  const auto big = files->read_file(root.string(), (deep / "file-1048576.cpp").string(),
                                    std::nullopt, std::nullopt);
  std::vector<double> writing;
  for (int round = 0; round < rounds && big; ++round) {
    const auto start = Clock::now();
    sink += to_json(*big).size();
    writing.push_back(ms_since(start));
  }
  std::printf("\n");
  bench::print_latency("JSON text of a 1 MiB read's answer", bench::latency(writing));
  fs::remove_all(root);
  std::printf("(checksum %zu)\n", sink % 7);
  return all_met ? 0 : 1;
}
