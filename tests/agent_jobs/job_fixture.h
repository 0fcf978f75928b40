// A job registry over a real store and a small project, for the tests that
// start real sandboxed jobs (inside run_unprivileged: Bubblewrap needs an
// unprivileged user namespace).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/json/object.hpp>

#include "agent_jobs/jobs.h"
#include "agent_jobs/runner.h"
#include "lib/json.h"
#include "support/test_time.h"

namespace zendrik::agent_jobs::test {

namespace fs = std::filesystem;
namespace json = boost::json;

inline const json::value kScope = json::object{{"accountId", "a"}};
inline constexpr std::string_view kRun = "run-1";

// The engine's start request of an automatic command job.
inline json::object start_request(const fs::path& project, std::string_view job_id,
                                  std::string_view command) {
  return json::object{
      {"scope", kScope},
      {"runId", kRun},
      {"jobId", job_id},
      {"operationId", "op-1"},
      {"route", json::object{{"name", "project_job_start"}, {"permission", "allow"}}},
      {"args", json::object{{"root", project.string()}, {"command", command}, {"mode", "command"}}},
      {"automatic", true},
  };
}

// The request of status, output and cancel for one job.
inline json::object job_query(std::string_view job_id, json::object args = {}) {
  args["job_id"] = job_id;
  return json::object{{"scope", kScope}, {"runId", kRun}, {"args", std::move(args)}};
}

struct JobsFixture {
  fs::path base;
  fs::path project = base / "project";
  fs::path folder = base / "agent-kernel-v1";
  std::shared_ptr<Jobs> jobs;

  explicit JobsFixture(fs::path where, JobHooks hooks = {}) : base(std::move(where)) {
    fs::create_directories(project);
    std::ofstream(project / "README.md") << "hello\n";
    auto opened = Jobs::open(folder, std::move(hooks));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    if (opened) jobs = *opened;
  }

  std::expected<json::object, std::string> start(std::string_view job_id,
                                                 std::string_view command) {
    return jobs->start(nullptr, start_request(project, job_id, command));
  }

  // The job's status view; an empty object when it cannot be read.
  json::object view(std::string_view job_id) {
    auto found = jobs->status(job_query(job_id));
    return found ? *found : json::object{};
  }

  std::string state(std::string_view job_id) {
    const json::object found = view(job_id);
    const json::value* state = found.if_contains("state");
    return state && state->is_string() ? std::string(state->get_string()) : "";
  }

  // Waits until the job has left "starting" and "running"; its state then.
  std::string ended(std::string_view job_id) {
    std::string now;
    zendrik::test::eventually([&] {
      now = state(job_id);
      return now != "running" && now != "starting";
    });
    return now;
  }

  // The record as the store holds it.
  json::object on_disk(std::string_view job_id) {
    std::ifstream in(folder / "jobs" / (record_stem(job_id) + ".json"), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    auto parsed = parse_json(text);
    return parsed && parsed->is_object() ? parsed->get_object() : json::object{};
  }
};

}  // namespace zendrik::agent_jobs::test
