// Whole-file work of the workbench against the least work that does the
// same, alternated on the same files in the same folder:
//   project_read_bytes of 16 MiB and 64 MiB files against open, read and
//     OpenSSL EVP_EncodeBlock of the same bytes; target p50 ≤ 1.2 ×; and the
//     peak RSS growth of one read against the reference's, each measured in
//     a child of its own; target ≤ 1.1 ×;
//   project_write_file whole writes of 64 KiB and 1 MiB over an existing
//     file, without and with a digest, against platform::write_file_atomic
//     of the same bytes into the same folder; target p50 ≤ 1.5 ×;
//   printed, not judged: a 2 MiB file written in 64 chunks against 64 plain
//     appends (each chunked append re-reads the file for its summary).
//   workbench_bytes [--rounds N]
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/wait.h>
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

#include "platform/atomic_file.h"
#include "platform/sha256.h"
#include "support/figures.h"
#include "workbench/bytes.h"
#include "workbench/write_file.h"

namespace fs = std::filesystem;
using namespace zendrik;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

std::string text_bytes(std::size_t size) {
  std::string text(size, 'x');
  for (std::size_t i = 79; i < size; i += 80) text[i] = '\n';
  return text;
}

// The reference read: open, read whole, close, encode with OpenSSL.
std::size_t reference_read(const fs::path& file, std::size_t size) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  std::string bytes(size, '\0');
  std::size_t used = 0;
  for (ssize_t n; used < size && (n = ::read(fd, bytes.data() + used, size - used)) > 0;)
    used += static_cast<std::size_t>(n);
  ::close(fd);
  std::string text((used + 2) / 3 * 4 + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(used));
  return static_cast<std::size_t>(written);
}

// How far the resident set of a fresh child grows above where it starts
// while it runs `work` once, in KiB; -1 when it cannot be measured.
template <class F>
long peak_growth_kib(F work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Writing 5 to clear_refs resets the peak to the present resident set.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long start = bench::status_kib("VmRSS:");
    const bool ok = work();
    const long growth = ok && start >= 0 ? bench::status_kib("VmHWM:") - start : -1;
    if (::write(pipe_fds[1], &growth, sizeof growth) != sizeof growth) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  long growth = -1;
  if (child < 0 || ::read(pipe_fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(pipe_fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return growth;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  char pattern[] = "/tmp/workbench-bytes-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = fs::canonical(pattern);
  bool all_met = true;
  std::size_t sink = 0;

  // The files are written a mebibyte at a time and the peak memory of one
  // read each is measured first, in children forked before any large block
  // was ever taken (the heap a parent's rounds leave resident would hide
  // the growth). The page cache already holds the files for both.
  const std::size_t sizes[] = {std::size_t{16} << 20, std::size_t{64} << 20};
  std::vector<std::pair<long, long>> peaks;
  for (const std::size_t size : sizes) {
    const std::string name = fmt::format("bytes-{}.bin", size);
    {
      std::ofstream out(root / name, std::ios::binary);
      const std::string block = pattern_bytes(std::size_t{1} << 20);
      for (std::size_t at = 0; at < size; at += block.size()) out << block;
    }
    peaks.emplace_back(peak_growth_kib([&] { return reference_read(root / name, size) > 0; }),
                       peak_growth_kib([&] {
                         auto read = workbench::project_read_bytes(root.string(), name);
                         return read.has_value() && !read->at("base64").as_string().empty();
                       }));
  }

  for (std::size_t index = 0; index < std::size(sizes); ++index) {
    const std::size_t size = sizes[index];
    const std::string name = fmt::format("bytes-{}.bin", size);
    std::vector<double> reference, command;
    for (int round = 0; round < rounds; ++round) {
      auto start = Clock::now();
      sink += reference_read(root / name, size);
      reference.push_back(ms_since(start));
      start = Clock::now();
      auto read = workbench::project_read_bytes(root.string(), name);
      command.push_back(ms_since(start));
      if (!read) {
        std::fprintf(stderr, "read failed: %s\n", read.error().c_str());
        return 1;
      }
      sink += read->at("base64").as_string().size();
    }
    const auto lr = bench::latency(reference), lc = bench::latency(command);
    std::printf("\n%zu MiB, %d rounds\n", size >> 20, rounds);
    bench::print_latency("open, read, EVP_EncodeBlock", lr);
    bench::print_latency("project_read_bytes", lc);
    const double ratio = lc.p50 / lr.p50;
    all_met &=
        bench::print_target(fmt::format("read {} MiB p50 / reference p50", size >> 20),
                            fmt::format("{:.2f} x", ratio), "<= 1.2 x", ratio <= 1.2, {lc, lr});

    const auto [reference_kib, command_kib] = peaks[index];
    std::printf("peak RSS growth of one read: reference %.1f MiB, project_read_bytes %.1f MiB\n",
                reference_kib / 1024.0, command_kib / 1024.0);
    const double memory_ratio = reference_kib > 0 && command_kib >= 0
                                    ? static_cast<double>(command_kib) / reference_kib
                                    : 99.0;
    all_met &=
        bench::print_target(fmt::format("read {} MiB peak RSS growth / reference's", size >> 20),
                            fmt::format("{:.2f} x", memory_ratio), "<= 1.1 x", memory_ratio <= 1.1);
  }

  const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20}) {
    const std::string text = text_bytes(size);
    const std::string digest = platform::sha256_hex(text);
    const std::string name = fmt::format("text-{}.txt", size);
    std::ofstream(root / name, std::ios::binary) << text;
    std::vector<double> reference, plain, checked;
    for (int round = 0; round < rounds * 5; ++round) {
      auto start = Clock::now();
      if (auto done = platform::write_file_atomic(folder, name, text); !done) {
        std::fprintf(stderr, "write_file_atomic failed: %s\n", done.error().c_str());
        return 1;
      }
      reference.push_back(ms_since(start));
      start = Clock::now();
      if (auto done =
              workbench::project_write_file(root.string(), name, text, std::nullopt, std::nullopt);
          !done) {
        std::fprintf(stderr, "write failed: %s\n", done.error().c_str());
        return 1;
      }
      plain.push_back(ms_since(start));
      start = Clock::now();
      if (!workbench::project_write_file(root.string(), name, text, std::nullopt, digest)) return 1;
      checked.push_back(ms_since(start));
    }
    const auto lr = bench::latency(reference);
    std::printf("\n%zu KiB whole writes, %d rounds\n", size >> 10, rounds * 5);
    bench::print_latency("write_file_atomic", lr);
    for (const auto& [what, samples] :
         {std::pair{"project_write_file", &plain}, std::pair{"with a digest", &checked}}) {
      const auto figures = bench::latency(*samples);
      bench::print_latency(what, figures);
      const double ratio = figures.p50 / lr.p50;
      all_met &= bench::print_target(
          fmt::format("{} KiB {} p50 / write_file_atomic p50", size >> 10, what),
          fmt::format("{:.2f} x", ratio), "<= 1.5 x", ratio <= 1.5, {figures, lr});
    }
  }
  ::close(folder);

  // 2 MiB in 64 chunks against 64 plain appends.
  const std::string chunk = text_bytes(32 << 10);
  auto start = Clock::now();
  if (!workbench::project_write_file(root.string(), "chunked.txt", chunk, "overwrite", "absent"))
    return 1;
  for (int i = 1; i < 64; ++i)
    if (!workbench::project_write_file(root.string(), "chunked.txt", chunk, "append", std::nullopt))
      return 1;
  const double chunked = ms_since(start);
  start = Clock::now();
  {
    const int fd = ::open((root / "plain.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    for (int i = 0; i < 64; ++i)
      if (!platform::write_fully(fd, chunk)) return 1;
    ::close(fd);
  }
  const double appended = ms_since(start);
  std::printf("\n2 MiB in 64 chunks: %.1f ms; 64 plain appends: %.1f ms (%.1f x)\n", chunked,
              appended, chunked / appended);

  fs::remove_all(root);
  std::printf("(checksum %zu)\n", sink % 7);
  return all_met ? 0 : 1;
}
