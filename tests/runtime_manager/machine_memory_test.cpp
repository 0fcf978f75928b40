// The machine probe's readers on fixture trees standing in for /proc, /etc
// and /sys.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/json.h"
#include "runtime_manager/machine_memory.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;

// The first line that carries the key decides. A number that is missing, negative, followed by
// letters or too large for 64 bits gives nullopt, even when a later line with the same key is well
// formed. Tabs, a leading plus and a carriage return at the line's end are tolerated.
TEST(MachineMemory, MeminfoNumbers) {
  struct Row {
    const char* text;
    const char* key;
    // In kB as the file states it, not yet scaled to bytes; nullopt covers both an absent key and
    // an unusable number.
    std::optional<std::uint64_t> kb;
  } rows[] = {
      {"MemTotal:       8192 kB\n", "MemTotal:", 8192},
      {"MemFree: 1 kB\nMemTotal:\t+16 kB\n", "MemTotal:", 16},
      {"MemTotal: 12abc kB\nMemTotal: 5 kB\n", "MemTotal:", std::nullopt},
      {"MemTotal:\nMemTotal: 5 kB\n", "MemTotal:", std::nullopt},
      {"MemTotal: 99999999999999999999 kB\n", "MemTotal:", std::nullopt},
      {"MemTotal: -5 kB\n", "MemTotal:", std::nullopt},
      {"SwapTotal: 5 kB\n", "MemTotal:", std::nullopt},
      {"MemTotal: 7 kB\r\n", "MemTotal:", 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(meminfo_kb(row.text, row.key), row.kb);
  }
}

// Values are scaled from kB to bytes, so 8192 kB becomes 8192 * 1024 = 8388608. A missing
// MemAvailable falls back to the total, and one above the total (9999 kB of 8192) is cut down to
// it. Multiplication saturates: 18014398509481984 kB is 2^54, and times 1024 that is 2^64, one
// past UINT64_MAX.
TEST(MachineMemory, TotalAndAvailable) {
  struct Row {
    const char* meminfo;  // nullptr: no file
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    // Empty means the read must succeed; otherwise this is the exact error text, and the two byte
    // counts of the row are not compared.
    std::string error;
  } rows[] = {
      {"MemTotal: 8192 kB\n", 8388608, 8388608, ""},
      {"MemTotal: 8192 kB\nMemAvailable: 4096 kB\n", 8388608, 4194304, ""},
      {"MemTotal: 8192 kB\nMemAvailable: 9999 kB\n", 8388608, 8388608, ""},
      {"MemTotal: 18446744073709551615 kB\nMemAvailable: 18014398509481984 kB\n", UINT64_MAX,
       UINT64_MAX, ""},
      {"MemTotal: lots\nMemTotal: 8192 kB\n", 0, 0, "в /proc/meminfo нет MemTotal"},
      {"MemFree: 1 kB\n", 0, 0, "в /proc/meminfo нет MemTotal"},
      {nullptr, 0, 0, "не удалось прочитать /proc/meminfo: No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.meminfo ? row.meminfo : "(no file)");
    test::TempDir root;
    if (row.meminfo) root.write("proc/meminfo", row.meminfo);
    auto memory = read_machine_memory(root.path());
    if (!row.error.empty()) {
      ASSERT_FALSE(memory);
      EXPECT_EQ(memory.error(), row.error);
      // The complete probe must pass the meminfo error on unchanged instead of answering with zero
      // memory.
      EXPECT_EQ(machine_memory({root.path()}).error(), row.error);
      continue;
    }
    ASSERT_TRUE(memory) << memory.error();
    EXPECT_EQ(memory->first, row.total);
    EXPECT_EQ(memory->second, row.available);
  }
}

// The count comes from the processor lines and is 0 when there are none. The name comes from the
// first "model name" or "Model" line and ends at a second colon, so "A: B" yields "A". A matching
// line without a colon still settles the search, which is why the later "Model : later" is not
// used.
TEST(MachineMemory, Processor) {
  struct Row {
    std::string cpuinfo;
    std::string name;
    std::uint32_t count;
  } rows[] = {
      {"processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7\nprocessor\t: 1\n",
       "Intel(R) Core(TM) i7", 2},
      {"processor : 0\nModel\t\t: Raspberry Pi 4 Model B Rev 1.4\n",
       "Raspberry Pi 4 Model B Rev 1.4", 1},
      {"model name : A: B\n", "A", 0},
      {"model name without a colon\nModel : later\n", "Неизвестно", 0},
      {"vendor_id : x\n", "Неизвестно", 0},
      {"", "Неизвестно", 0},
      {"processor : 0\nprocessor : 1\nprocessor : 2\nprocessor : 3\nprocessor : 4\n"
       "processor : 5\nprocessor : 6\nprocessor : 7\n",
       "Неизвестно", 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cpuinfo);
    auto [name, count] = cpu_summary(row.cpuinfo);
    EXPECT_EQ(name, row.name);
    EXPECT_EQ(count, row.count);
  }
}

// The first line that is not blank describes the GPU: the name stands before the first comma, the
// memory in MiB after it, and further fields are ignored. 12288 MiB gives 12288 * 1048576 =
// 12884901888 bytes. An unreadable or missing memory field keeps the GPU with no size, while blank
// output means no GPU.
TEST(MachineMemory, NvidiaSmiOutput) {
  struct Row {
    const char* output;
    std::optional<MachineGpu> gpu;
  } rows[] = {
      {"NVIDIA GeForce RTX 3060, 12288\n",
       MachineGpu{"NVIDIA GeForce RTX 3060", "nvidia", 12884901888ull}},
      {"NVIDIA A100, [N/A]\n", MachineGpu{"NVIDIA A100", "nvidia", std::nullopt}},
      {"\n  \nFirst, 1, extra\nSecond, 2\n", MachineGpu{"First", "nvidia", 1048576}},
      {"OnlyName\n", MachineGpu{"OnlyName", "nvidia", std::nullopt}},
      {"X, +2\n", MachineGpu{"X", "nvidia", 2097152}},
      {"X,\n", MachineGpu{"X", "nvidia", std::nullopt}},
      {"", std::nullopt},
      {" \n\t\n", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.output);
    EXPECT_EQ(parse_nvidia_smi(row.output), row.gpu);
  }
}

// A DRM entry with its device files.
void card(const test::TempDir& root, const std::string& name, const char* vendor,
          const char* vram = nullptr) {
  const std::string device = "sys/class/drm/" + name + "/device/";
  // A null vendor or vram writes no such file, which lets a test build an entry that lacks it.
  if (vendor) root.write(device + "vendor", vendor);
  if (vram) root.write(device + "mem_info_vram_total", vram);
  // Needed for an entry without device files, which would otherwise not exist at all; for the
  // others the folder is already there and this changes nothing.
  fs::create_directories(root.path() / ("sys/class/drm/" + name));
}

// The entries' names in the order the folder lists them.
std::vector<std::string> listed(const test::TempDir& root) {
  std::vector<std::string> names;
  // The iteration order is unspecified by the standard and depends on the file system, so callers
  // must not assume card0 comes before card1.
  for (const auto& entry : fs::directory_iterator(root.path() / "sys/class/drm"))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(MachineMemory, DrmAdapters) {
  {
    test::TempDir root;
    card(root, "card0", "0x8086\n");
    // The size has a leading space and a newline around it; both must be trimmed before the number
    // is read.
    card(root, "card1", "0x1002", " 8589934592\n");
    card(root, "card1-DP-1", "0x10de");
    card(root, "card2", "0x1234");
    card(root, "renderD128", "0x10de");
    card(root, "card3", nullptr);
    auto adapters = drm_adapters(root.path());
    // Only card0 and card1 remain. The connector card1-DP-1, the render node, the unknown vendor
    // id of card2 and card3 without a vendor file are dropped. AMD is then preferred to Intel.
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(choose_adapter(adapters), (MachineGpu{"AMD Radeon", "amd", 8589934592ull}));
  }
  {
    test::TempDir root;
    card(root, "card0", "0x8086", "1");
    card(root, "card1", "0x8086", "2");
    const auto names = listed(root);
    // Between two adapters of the same vendor the one listed last wins. As the listing order is
    // not fixed, the expected size is worked out from the folder itself: 1 if card0 came last, 2
    // if card1 did.
    const std::uint64_t last = names.back() == "card0" ? 1 : 2;
    EXPECT_EQ(choose_adapter(drm_adapters(root.path())),
              (MachineGpu{"Intel Graphics", "intel", last}));
  }
  {
    test::TempDir root;
    // A size that is not a number loses only the size; the adapter itself stays a candidate.
    card(root, "card0", "0x10de", "lots");
    EXPECT_EQ(choose_adapter(drm_adapters(root.path())),
              (MachineGpu{"NVIDIA", "nvidia", std::nullopt}));
  }
  test::TempDir empty;
  // A tree without sys/class/drm gives an empty list, not an error.
  EXPECT_TRUE(drm_adapters(empty.path()).empty());
  EXPECT_EQ(choose_adapter({}), std::nullopt);
}

TEST(MachineMemory, JsonKeepsTheDeclaredOrderAndOmitsAbsentMembers) {
  // The platform and unified members are left alone, so the expected "linux" and false are the
  // defaults of the type.
  MachineMemory m;
  m.total_bytes = 2;
  m.available_bytes = 1;
  m.cpu_name = "cpu";
  m.cpu_count = 4;
  m.os_name = "Linux";
  EXPECT_EQ(to_json(JsonType<MachineMemory>::write(m)),
            R"({"totalBytes":2,"availableBytes":1,"cpuName":"cpu","cpuCount":4,"unified":false,)"
            R"("platform":"linux","osName":"Linux"})");
  // The version now appears between unified and platform, its declared place, not at the end where
  // it was added.
  m.os_version = "12";
  m.gpu = MachineGpu{"G", "amd", std::nullopt};
  EXPECT_EQ(
      to_json(JsonType<MachineMemory>::write(m)),
      R"({"totalBytes":2,"availableBytes":1,"cpuName":"cpu","cpuCount":4,"unified":false,)"
      R"("osVersion":"12","platform":"linux","osName":"Linux","gpu":{"name":"G","vendor":"amd"}})");
  m.gpu->memory_bytes = 5;
  // The two closing braces in the searched text also prove that memoryBytes ends the gpu object
  // and that gpu is the last member.
  EXPECT_NE(to_json(JsonType<MachineMemory>::write(m))
                .find(R"("gpu":{"name":"G","vendor":"amd","memoryBytes":5}})"),
            std::string::npos);
}

TEST(MachineMemory, OperatingSystemFromTheReleaseFile) {
  test::TempDir root;
  root.write("proc/meminfo", "MemTotal: 1 kB\n");
  // NAME supplies the system's name, not PRETTY_NAME, although that line comes first. There is no
  // VERSION_ID here, and the 40 inside PRETTY_NAME must not be taken for a version.
  root.write("etc/os-release", "PRETTY_NAME=\"Fedora Linux 40\"\nNAME=\"Fedora Linux\"\n");
  MachineProbe probe{root.path(), std::chrono::milliseconds(0)};
  auto m = machine_memory(probe);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->os_name, "Fedora Linux");
  EXPECT_EQ(m->os_version, std::nullopt);
  // The fixture has no proc/cpuinfo; that is no error and gives the same answer as an empty text.
  EXPECT_EQ(m->cpu_name, "Неизвестно");
  EXPECT_EQ(m->cpu_count, 0u);
  EXPECT_EQ(m->platform, "linux");
  EXPECT_FALSE(m->unified);

  test::TempDir bare;
  bare.write("proc/meminfo", "MemTotal: 1 kB\n");
  auto b = machine_memory({bare.path(), std::chrono::milliseconds(0)});
  ASSERT_TRUE(b);
  // Without a release file the name falls back to "Linux".
  EXPECT_EQ(b->os_name, "Linux");
  EXPECT_EQ(b->gpu, std::nullopt);
}

}  // namespace
}  // namespace zendrik::runtime_manager
