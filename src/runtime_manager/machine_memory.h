// The machine summary the runtime settings screen shows: main memory, the
// processor, the operating system and one graphics adapter.
//
// Every reader takes a root folder ("/" in the product) under which it finds
// proc/meminfo, proc/cpuinfo, etc/os-release and sys/class/drm, so a fixture
// tree can stand in for the running system.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_types.h"

namespace zendrik::runtime_manager {

struct MachineGpu {
  std::string name;
  std::string vendor;  // "nvidia", "amd" or "intel"
  std::optional<std::uint64_t> memory_bytes;
  friend bool operator==(const MachineGpu&, const MachineGpu&) = default;
};

struct MachineMemory {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  std::string cpu_name;
  std::uint32_t cpu_count = 0;
  bool unified = false;
  std::optional<std::string> os_version;
  std::string platform = "linux";
  std::string os_name;
  std::optional<MachineGpu> gpu;
};

// nvidia-smi gets this long to answer; then its process group is killed and
// the DRM folder is scanned instead.
inline constexpr std::chrono::seconds kNvidiaSmiTimeout{5};

struct MachineProbe {
  std::filesystem::path root = "/";
  std::chrono::milliseconds nvidia_timeout = kNvidiaSmiTimeout;
};

// The number (kB) of the first line of a meminfo text that begins with
// `key` ("MemTotal:"): its second white-space piece, an optional "+" then
// digits without overflow. Nothing when that line's piece is missing or not
// such a number (later lines are not examined) or no line matches.
std::optional<std::uint64_t> meminfo_kb(std::string_view text, std::string_view key);

// Total and available bytes. Fails with "не удалось прочитать /proc/meminfo: …"
// or "в /proc/meminfo нет MemTotal".
[[nodiscard]] std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string>
read_machine_memory(const std::filesystem::path& root);

// cpuName ("Неизвестно" when not found) and cpuCount from a cpuinfo text.
std::pair<std::string, std::uint32_t> cpu_summary(std::string_view cpuinfo);

// The adapter of nvidia-smi's first non-blank output line ("name, MiB").
std::optional<MachineGpu> parse_nvidia_smi(std::string_view output);

// The adapters of root/sys/class/drm in directory order ("card*" without
// "-", known vendors only), and the one chosen: the first that is not
// Intel, else the last.
std::vector<MachineGpu> drm_adapters(const std::filesystem::path& root);
std::optional<MachineGpu> choose_adapter(const std::vector<MachineGpu>& adapters);

// Runs nvidia-smi (through the tool lookup, child PATH set) for at most
// `timeout`; its adapter, or nothing.
std::optional<MachineGpu> nvidia_smi_adapter(std::chrono::milliseconds timeout);

// The whole probe. Fails only on meminfo (see read_machine_memory).
[[nodiscard]] std::expected<MachineMemory, std::string> machine_memory(
    const MachineProbe& probe = {});

}  // namespace zendrik::runtime_manager

namespace zendrik {

// MachineMemory as the interface gets it: members in declared order
// (totalBytes, availableBytes, cpuName, cpuCount, unified, osVersion,
// platform, osName, gpu {name, vendor, memoryBytes}); absent optional members
// are left out, not written as null.
template <>
struct JsonType<runtime_manager::MachineMemory> {
  static std::string_view name() { return "MachineMemory"; }
  static Json write(const runtime_manager::MachineMemory& memory);
};

}  // namespace zendrik
