/*
 * Takes a snapshot of the machine from the text files under the probe root and from nvidia-smi,
 * and turns it into JSON for the interface. machine_memory drives the work: readers fetch text,
 * and parsers that do no I/O of their own pick the values out of it. Only an unusable meminfo
 * makes the whole probe fail; the other sources fall back to a default or an unset member.
 * nvidia-smi is asked about the graphics adapter first, and the DRM folder is scanned only when
 * that gives nothing.
 */
#include "runtime_manager/machine_memory.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "platform/child_command.h"
#include "platform/text.h"
#include "runtime_manager/os_release.h"

namespace zendrik::runtime_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Dividing first detects the overflow before it happens, so factor must not be 0. With factor
// 1024, a value of 2^54 gives kMax instead of wrapping round to 0.
std::uint64_t saturating_mul(std::uint64_t value, std::uint64_t factor) {
  return value > kMax / factor ? kMax : value * factor;
}

// An optional "+" then decimal digits only, without overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before the multiplication, because unsigned overflow would wrap silently. After
    // 1844674407370955161 a digit 5 still fits and gives exactly kMax, while a 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The lines of a text: split at "\n", a "\r" before it dropped.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  // fn returns true to go on and false to stop. Empty text makes no call, and a final "\n" adds no
  // empty line: "a\n" is one line, "a\n\nb" is three.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!fn(line)) return;
  }
}

// The whole file, or the errno of the failure.
[[nodiscard]] std::expected<std::string, int> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string content;
  char buffer[8192];
  while (true) {
    // Reads until end of file rather than asking for the size first, since files under /proc
    // report a size of 0.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved before close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
  }
  ::close(fd);
  return content;
}

// An unreadable file and a blank one both give "". Trimming removes the newline that ends sysfs
// values, so callers can compare the whole string.
std::string read_trimmed(const fs::path& path) {
  auto text = read_file(path);
  return text ? std::string(platform::trim(*text)) : std::string();
}

}  // namespace

std::optional<std::uint64_t> meminfo_kb(std::string_view text, std::string_view key) {
  std::optional<std::uint64_t> answer;
  for_each_line(text, [&](std::string_view line) {
    if (!line.starts_with(key)) return true;
    // The second piece between runs of white space.
    std::size_t start = line.find_first_not_of(" \t\v\f");
    // In "MemTotal:       16384 kB" the first piece ends at 9 and the second spans 16 to 21,
    // giving 16384. The key must be followed by white space: in "MemTotal:16384 kB" the second
    // piece would be "kB", which is no number.
    std::size_t end = line.find_first_of(" \t\v\f", start);
    // When the line has no second piece, end is npos, this search gives npos too, and the answer
    // stays unset.
    start = line.find_first_not_of(" \t\v\f", end);
    if (start != std::string_view::npos) {
      end = line.find_first_of(" \t\v\f", start);
      answer = parse_unsigned(line.substr(start, end - start));
    }
    return false;
  });
  return answer;
}

[[nodiscard]] std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string>
read_machine_memory(const fs::path& root) {
  // The part after root has to stay relative: appending a path with a leading slash would replace
  // root.
  auto text = read_file(root / "proc/meminfo");
  if (!text)
    return std::unexpected(
        fmt::format("не удалось прочитать /proc/meminfo: {}", std::strerror(text.error())));
  const auto total_kb = meminfo_kb(*text, "MemTotal:");
  if (!total_kb) return std::unexpected(std::string("в /proc/meminfo нет MemTotal"));
  const std::uint64_t total = saturating_mul(*total_kb, 1024);
  // Stands when MemAvailable is missing or not a number, so the caller then sees all memory as
  // available.
  std::uint64_t available = total;
  if (auto kb = meminfo_kb(*text, "MemAvailable:")) available = saturating_mul(*kb, 1024);
  // Keeps available from exceeding total, whatever the file says.
  return std::pair{total, std::min(available, total)};
}

std::pair<std::string, std::uint32_t> cpu_summary(std::string_view cpuinfo) {
  std::optional<std::string> name;
  bool name_line_seen = false;
  std::uint32_t count = 0;
  for_each_line(cpuinfo, [&](std::string_view line) {
    // Counts lines by prefix, one for each logical processor; text without such lines gives 0.
    if (line.starts_with("processor")) ++count;
    if (!name_line_seen && (line.starts_with("model name") || line.starts_with("Model"))) {
      // Set even when the line has no colon, so only the first matching line can supply the name.
      // If that one has no colon, the result is "Неизвестно" although later lines might hold a
      // name.
      name_line_seen = true;
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        // The name ends at a second colon: "model name : A: B" gives "A". With no second colon,
        // find returns npos and the rest of the line is kept.
        value = value.substr(0, value.find(':'));
        name = std::string(platform::trim(value));
      }
    }
    return true;
  });
  return {name.value_or("Неизвестно"), count};
}

std::optional<MachineGpu> parse_nvidia_smi(std::string_view output) {
  std::optional<MachineGpu> gpu;
  for_each_line(output, [&](std::string_view line) {
    if (platform::is_blank(line)) return true;
    const std::size_t first = line.find(',');
    MachineGpu found{std::string(platform::trim(line.substr(0, first))), "nvidia", std::nullopt};
    if (first != std::string_view::npos) {
      std::string_view memory = line.substr(first + 1);
      // Drops further columns. "Card, 24576" gives the name "Card" and 24576 * 1048576 =
      // 25769803776 bytes. A memory column that is not a number leaves memory_bytes unset but
      // keeps the adapter.
      memory = memory.substr(0, memory.find(','));
      if (auto mib = parse_unsigned(platform::trim(memory)))
        found.memory_bytes = saturating_mul(*mib, 1024 * 1024);
    }
    gpu = std::move(found);
    return false;
  });
  return gpu;
}

std::vector<MachineGpu> drm_adapters(const fs::path& root) {
  std::vector<MachineGpu> adapters;
  std::error_code error;
  fs::directory_iterator it(root / "sys/class/drm", error);
  // A folder that cannot be opened counts as having no adapters, not as an error.
  if (error) return adapters;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = platform::lossy_utf8(it->path().filename().native());
    // Leaves out connectors such as "card0-HDMI-A-1", which would otherwise list a card again, and
    // render nodes such as "renderD128".
    if (!name.starts_with("card") || name.find('-') != std::string::npos) continue;
    const fs::path device = it->path() / "device";
    const std::string vendor = read_trimmed(device / "vendor");
    MachineGpu gpu;
    if (vendor == "0x10de") {
      gpu = {"NVIDIA", "nvidia", std::nullopt};
    } else if (vendor == "0x1002") {
      gpu = {"AMD Radeon", "amd", std::nullopt};
    } else if (vendor == "0x8086") {
      gpu = {"Intel Graphics", "intel", std::nullopt};
    } else {
      continue;
    }
    // Where the file does not exist, read_trimmed gives "", which parse_unsigned refuses, so the
    // size stays unset.
    gpu.memory_bytes = parse_unsigned(read_trimmed(device / "mem_info_vram_total"));
    adapters.push_back(std::move(gpu));
  }
  return adapters;
}

std::optional<MachineGpu> choose_adapter(const std::vector<MachineGpu>& adapters) {
  for (const MachineGpu& gpu : adapters)
    if (gpu.vendor != "intel") return gpu;
  // Has to come before back(), which is undefined on an empty vector. Past this line the list
  // holds Intel adapters only.
  if (adapters.empty()) return std::nullopt;
  return adapters.back();
}

std::optional<MachineGpu> nvidia_smi_adapter(std::chrono::milliseconds timeout) {
  platform::Command command = platform::command("nvidia-smi");
  command.args({"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"})
      .set_stdin(platform::Stdio::null)
      .set_stdout(platform::Stdio::pipe)
      .set_stderr(platform::Stdio::null)
      .new_process_group();
  auto child = platform::spawn(command);
  if (!child) return std::nullopt;

  // Read until the tool closes its output or the time is up; a tool that
  // hangs is stopped with its whole group (the handle does that when dropped).
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string output;
  char buffer[4096];
  const int fd = child->stdout_pipe().get();
  while (true) {
    // Worked out anew on each pass, so interruptions and slow output cannot stretch the timeout.
    // Rounding up matters: 0.3 ms left becomes 1, where truncation would give 0 and end the wait
    // early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{fd, POLLIN, 0};
    // Waiting here first keeps the read below from blocking past the deadline; it runs once there
    // is data, end of output or an error to collect.
    const int rc = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  // Closed output does not mean the tool has exited, so the wait for its status shares the same
  // deadline. Output from a run that failed is discarded.
  auto status = child->wait_for(deadline);
  if (!status || !status->success()) return std::nullopt;
  if (!platform::is_valid_utf8(output)) return std::nullopt;
  return parse_nvidia_smi(output);
}

[[nodiscard]] std::expected<MachineMemory, std::string> machine_memory(const MachineProbe& probe) {
  auto memory = read_machine_memory(probe.root);
  if (!memory) return std::unexpected(memory.error());
  MachineMemory out;
  out.total_bytes = memory->first;
  out.available_bytes = memory->second;

  auto cpuinfo = read_file(probe.root / "proc/cpuinfo");
  // An unreadable cpuinfo is treated as empty text, giving the name "Неизвестно" and a count of 0.
  std::tie(out.cpu_name, out.cpu_count) = cpu_summary(cpuinfo ? *cpuinfo : std::string());

  const fs::path os_release = probe.root / "etc/os-release";
  out.os_version = os_release_field(os_release, "VERSION_ID=");
  out.platform = "linux";
  out.os_name = os_release_field(os_release, "NAME=").value_or("Linux");

  // Can hold the caller for up to nvidia_timeout. It takes no root, so it asks the running system
  // even when probe.root points at another tree.
  out.gpu = nvidia_smi_adapter(probe.nvidia_timeout);
  if (!out.gpu) out.gpu = choose_adapter(drm_adapters(probe.root));
  out.unified = false;
  return out;
}

}  // namespace zendrik::runtime_manager

namespace zendrik {

// Boost.JSON objects keep insertion order, so the order of these assignments is the order of the
// members in the output.
Json JsonType<runtime_manager::MachineMemory>::write(const runtime_manager::MachineMemory& m) {
  boost::json::object out;
  out["totalBytes"] = m.total_bytes;
  out["availableBytes"] = m.available_bytes;
  out["cpuName"] = m.cpu_name;
  out["cpuCount"] = m.cpu_count;
  out["unified"] = m.unified;
  if (m.os_version) out["osVersion"] = *m.os_version;
  out["platform"] = m.platform;
  out["osName"] = m.os_name;
  if (m.gpu) {
    boost::json::object gpu;
    gpu["name"] = m.gpu->name;
    gpu["vendor"] = m.gpu->vendor;
    if (m.gpu->memory_bytes) gpu["memoryBytes"] = *m.gpu->memory_bytes;
    out["gpu"] = std::move(gpu);
  }
  return out;
}

}  // namespace zendrik
