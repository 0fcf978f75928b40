#include "runtime_manager/release_fixture.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/json.h"
#include "runtime_manager/runtime_hashes.h"
#include "runtime_manager/stand_in_fixture.h"

namespace zendrik::test {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string hash_of(const fs::path& path) {
  auto hash = runtime_manager::sha256_file(path);
  if (!hash) throw std::runtime_error("cannot hash " + path.string() + ": " + hash.error());
  return *hash;
}

platform::Child start_server(const fs::path& root) {
  platform::Command command(ZENDRIK_RUNTIME_RELEASES_PROGRAM);
  command.args({"--root", root.string(), "--port", "0"})
      .set_stdin(platform::Stdio::null)
      .set_stdout(platform::Stdio::pipe);
  auto child = platform::spawn(command);
  if (!child) throw std::runtime_error("cannot start runtime-releases: " + child.error());
  return std::move(*child);
}

}  // namespace

ReleaseServer::ReleaseServer() : child_(start_server(root_.path())) {
  const std::string line = read_line(child_.stdout_pipe().get());
  port_ = static_cast<std::uint16_t>(std::stoi(line));
}

ReleaseServer::~ReleaseServer() {
  platform::terminate(child_);
}

std::string ReleaseServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

fs::path ReleaseServer::put(std::string_view name, std::string_view bytes) const {
  return root_.write(name, bytes);
}

void ReleaseServer::behave(const json::object& behaviour) const {
  put("behaviour.json", to_sorted_json(behaviour));
}

std::vector<json::object> ReleaseServer::requests() const {
  std::vector<json::object> out;
  std::ifstream file(root() / "requests.jsonl");
  std::string line;
  while (std::getline(file, line)) {
    auto parsed = parse_json(line);
    if (parsed && parsed->is_object()) out.push_back(parsed->get_object());
  }
  return out;
}

std::vector<std::string> ReleaseServer::paths() const {
  std::vector<std::string> out;
  for (const auto& request : requests()) out.emplace_back(request.at("path").as_string());
  return out;
}

std::filesystem::path doctor_stand_in_program() {
  return ZENDRIK_DOCTOR_STAND_IN_PROGRAM;
}

StandInRelease publish_stand_in_release(const ReleaseServer& server, std::string_view version,
                                        std::string_view channel, DoctorArtifact doctor) {
  StandInRelease release;
  fs::create_directories(server.root() / "files");
  auto publish = [&](std::string_view name, std::string_view variant) {
    const fs::path source = stand_in_program(name, variant);
    const std::string file = std::string(name) + "-" + std::string(variant);
    fs::copy_file(source, server.root() / "files" / file, fs::copy_options::overwrite_existing);
    return std::pair{server.url("/files/" + file), hash_of(source)};
  };
  const auto [cpu_runtime_url, cpu_runtime_sha] = publish("kavorent-runtime", "cpu");
  const auto [cpu_worker_url, cpu_worker_sha] = publish("kavorent-worker", "cpu");
  const auto [vulkan_runtime_url, vulkan_runtime_sha] = publish("kavorent-runtime", "vulkan");
  const auto [vulkan_worker_url, vulkan_worker_sha] = publish("kavorent-worker", "vulkan");
  release.cpu = {cpu_runtime_sha, cpu_worker_sha};
  release.vulkan = {vulkan_runtime_sha, vulkan_worker_sha};
  auto size = [](std::string_view name, std::string_view variant) {
    return static_cast<std::uint64_t>(fs::file_size(stand_in_program(name, variant)));
  };

  json::array artifacts;
  artifacts.push_back({{"kind", "runtime"},
                       {"platform", "linux"},
                       {"arch", "x64"},
                       {"variant", "cpu"},
                       {"url", cpu_runtime_url},
                       {"sha256", cpu_runtime_sha},
                       {"size", size("kavorent-runtime", "cpu")}});
  artifacts.push_back({{"kind", "worker"},
                       {"platform", "linux"},
                       {"arch", "x64"},
                       {"variant", "cpu"},
                       {"url", cpu_worker_url},
                       {"sha256", cpu_worker_sha},
                       {"size", size("kavorent-worker", "cpu")}});
  artifacts.push_back({{"kind", "runtime"},
                       {"platform", "linux"},
                       {"arch", "x64"},
                       {"variant", "vulkan"},
                       {"url", vulkan_runtime_url},
                       {"sha256", vulkan_runtime_sha},
                       {"size", size("kavorent-runtime", "vulkan")},
                       {"workerUrl", vulkan_worker_url},
                       {"workerSha256", vulkan_worker_sha}});
  if (doctor == DoctorArtifact::published) {
    fs::copy_file(doctor_stand_in_program(), server.root() / "files" / "kavorent-doctor",
                  fs::copy_options::overwrite_existing);
    release.doctor = hash_of(doctor_stand_in_program());
    for (json::value& artifact : artifacts) {
      if (artifact.at("kind") != "runtime") continue;
      artifact.as_object()["doctorUrl"] = server.url("/files/kavorent-doctor");
      artifact.as_object()["doctorSha256"] = release.doctor;
      artifact.as_object()["doctorSize"] =
          static_cast<std::uint64_t>(fs::file_size(doctor_stand_in_program()));
    }
  }
  json::object manifest{{"runtimeVersion", version},
                        {"releasedAt", "2026-12-01T00:00:00Z"},
                        {"notes", "stand-in release"},
                        {"critical", false},
                        {"artifacts", std::move(artifacts)}};
  release.manifest = manifest;
  server.put(std::string(channel) + ".json", to_sorted_json(release.manifest));
  return release;
}

std::string refused_base() {
  return "http://127.0.0.1:" + std::to_string(free_loopback_port());
}

}  // namespace zendrik::test
