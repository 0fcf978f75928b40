// The release host stand-in (stand-ins/runtime-releases) for tests: a
// server over a temporary root, its scripted behaviour and its request log,
// and a release of the runtime stand-in's four builds with their real
// hashes.
//
//   ReleaseServer server;                       // serving server.root()
//   auto release = publish_stand_in_release(server, "2.0.0");
//   server.behave({{"/stable.json", {{"delayMs", 500}}}});
//   … options.manifestBaseUrl = server.base() …
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace zendrik::test {

class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  std::string base() const;  // http://127.0.0.1:<port>
  std::string url(std::string_view path) const { return base() + std::string(path); }

  // Writes root()/name.
  std::filesystem::path put(std::string_view name, std::string_view bytes) const;
  // Replaces behaviour.json (keys: request paths).
  void behave(const boost::json::object& behaviour) const;
  // The lines of requests.jsonl so far.
  std::vector<boost::json::object> requests() const;
  // The paths of requests.jsonl so far.
  std::vector<std::string> paths() const;

 private:
  TempDir root_;
  platform::Child child_;
  std::uint16_t port_ = 0;
};

// The hashes of one variant's runtime and worker stand-in builds.
struct BuildHashes {
  std::string runtime;
  std::string worker;
};

struct StandInRelease {
  boost::json::value manifest;  // as published
  BuildHashes cpu;
  BuildHashes vulkan;
  std::string doctor;  // the diagnostics component's hash; empty when left out
};

// The diagnostics component stand-in (stand-ins/kavorent-doctor).
std::filesystem::path doctor_stand_in_program();

enum class DoctorArtifact { published, left_out };

// Copies the four builds to root/files/ and publishes root/<channel>.json:
// runtimeVersion, releasedAt, notes, critical, and the artifacts
//   runtime cpu (no inline worker), worker cpu (a separate artifact),
//   runtime vulkan (its worker inline: workerUrl, workerSha256),
// each with url, sha256 and size; both runtime artifacts also name the
// diagnostics component (doctorUrl, doctorSha256, doctorSize) unless it is
// left out.
StandInRelease publish_stand_in_release(const ReleaseServer& server, std::string_view version,
                                        std::string_view channel = "stable",
                                        DoctorArtifact doctor = DoctorArtifact::published);

// A port on 127.0.0.1 where nothing listens (a connection is refused).
std::string refused_base();

}  // namespace zendrik::test
