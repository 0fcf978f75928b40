// The job request rules over a real project folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent_tools/job_request.h"
#include "lib/json.h"
#include "support/temp_dir.h"

namespace zendrik::agent_tools {
namespace {

namespace json = boost::json;

class JobRequestRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stored path is canonical because the tests compare it with the approved folder, and the
    // temporary folder may itself be reached through a link.
    std::filesystem::create_directories(dir_.path() / "project");
    project_ = std::filesystem::canonical(dir_.path() / "project").string();
  }
  // A valid request with `extra` (JSON members, starting with a comma) added.
  json::value request(const std::string& members) const {
    // The members are pasted in as text right after the path, so they must begin with a comma:
    // ,"command":"x" gives {"path":"...","command":"x"}. to_json_string adds the quotes and
    // escapes.
    auto value = parse_json(R"({"path":)" + to_json_string(project_) + members + "}");
    // ASSERT cannot be used in a function that returns a value, so a row with bad JSON is reported
    // here and goes on as null.
    EXPECT_TRUE(value) << members;
    return value ? *value : json::value();
  }

  test::TempDir dir_;
  std::string project_;
};

TEST_F(JobRequestRules, ValidRequestsGiveTheCanonicalFolderAndTheUntrimmedCommand) {
  // 5 seconds is the lowest timeout accepted and 28,800 (8 hours), used below, the highest; the
  // next test refuses 4 and 28,801.
  auto command = job_request(request(R"(,"command":"  make test ","timeoutSecs":5)"));
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->approved.project_folder, project_);
  // The outer spaces are kept, so the approved text is exactly what was requested. A command of
  // spaces alone is refused in the next test.
  EXPECT_EQ(command->approved.command_text, "  make test ");
  EXPECT_EQ(command->approved.timeout_seconds, 5u);
  EXPECT_FALSE(command->ready_url);

  auto server = job_request(request(
      R"(,"command":"npm start","timeoutSecs":28800,"mode":"server","readyUrl":"http://127.0.0.1:3000/health")"));
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE(server->ready_url);
  EXPECT_EQ(server->ready_url->port_number(), 3000);

  // A mode that is not a string does not spoil the request, and a null address counts as none. A
  // real address without server mode is refused in the next test.
  EXPECT_TRUE(job_request(request(R"(,"command":"x","timeoutSecs":60,"mode":7,"readyUrl":null)")));
  EXPECT_TRUE(job_request(
      request(R"(,"command":")" + std::string(kMaxCommandBytes, 'a') + R"(","timeoutSecs":60)")));
}

TEST_F(JobRequestRules, EachBrokenRuleAnswersItsCode) {
  // Both prefixes are sound by themselves, so a row fails for what it adds. `server` stops right
  // after "readyUrl":, and the row supplies the value.
  const std::string ok = R"(,"command":"x","timeoutSecs":60)";
  const std::string server = R"(,"command":"x","timeoutSecs":60,"mode":"server","readyUrl":)";
  const struct {
    std::string members;
    std::string_view code;
  } cases[] = {
      {ok + R"(,"env":{})", kJobInvalidRequest},
      {R"(,"command":"   ","timeoutSecs":60)", kJobInvalidRequest},
      {R"(,"command":"a\u0000b","timeoutSecs":60)", kJobInvalidRequest},
      {R"(,"command":")" + std::string(kMaxCommandBytes + 1, 'a') + R"(","timeoutSecs":60)",
       kJobInvalidRequest},
      {R"(,"command":"x","timeoutSecs":4)", kJobInvalidRequest},
      {R"(,"command":"x","timeoutSecs":28801)", kJobInvalidRequest},
      {R"(,"command":"x","timeoutSecs":10.5)", kJobInvalidRequest},
      {R"(,"command":"x","timeoutSecs":-5)", kJobInvalidRequest},
      {R"(,"command":"x")", kJobInvalidRequest},
      {R"(,"timeoutSecs":60)", kJobInvalidRequest},
      {ok + R"(,"mode":"Server","readyUrl":"http://127.0.0.1:3000")", kJobInvalidRequest},
      {ok + R"(,"mode":"command","readyUrl":"http://127.0.0.1:3000")", kJobInvalidRequest},
      {ok + R"(,"readyUrl":"http://127.0.0.1:3000")", kJobInvalidRequest},
      {server + R"("http://localhost:3000")", kJobInvalidAddress},
      {server + R"("https://127.0.0.1:3000")", kJobInvalidAddress},
      {server + R"("http://127.0.0.1:80")", kJobInvalidAddress},
      {server + R"("http://127.0.0.1")", kJobInvalidAddress},
      {server + R"("http://127.0.0.1:1023")", kJobInvalidAddress},
      {server + R"("http://127.0.0.1:3000/?a=1")", kJobInvalidAddress},
      {server + R"("http://127.0.0.1:3000/#top")", kJobInvalidAddress},
      {server + R"("http://me@127.0.0.1:3000")", kJobInvalidAddress},
      {server + R"("http://:pw@127.0.0.1:3000")", kJobInvalidAddress},
      {server + "3000", kJobInvalidAddress},
      {server + "null", kJobInvalidAddress},
  };
  for (const auto& c : cases) {
    auto answer = job_request(request(c.members));
    ASSERT_FALSE(answer) << c.members;
    EXPECT_EQ(answer.error(), c.code) << c.members;
  }
  // Here the member is left out altogether, which must give the same code as the null in the last
  // row.
  auto server_without_url =
      job_request(request(R"(,"command":"x","timeoutSecs":60,"mode":"server")"));
  ASSERT_FALSE(server_without_url);
  EXPECT_EQ(server_without_url.error(), kJobInvalidAddress);
}

TEST_F(JobRequestRules, PathsAndShapesThatAreNotAProjectAreRefused) {
  // The path exists and is absolute, so the refusal rests on its being a file and not a folder.
  const auto file = dir_.path() / "file";
  std::ofstream(file) << "x";
  // The last two texts are valid JSON but not objects, so the rules must check the shape before
  // looking for members. Each literal is wrapped in std::string to give the list a single element
  // type.
  for (const std::string& text :
       {std::string(R"({"path":"relative","command":"x","timeoutSecs":60})"),
        R"({"path":)" + to_json_string(file.string()) + R"(,"command":"x","timeoutSecs":60})",
        std::string(R"({"path":5,"command":"x","timeoutSecs":60})"), std::string("[]"),
        std::string(R"("x")")}) {
    auto value = parse_json(text);
    ASSERT_TRUE(value) << text;
    auto answer = job_request(*value);
    ASSERT_FALSE(answer) << text;
    EXPECT_EQ(answer.error(), kJobInvalidRequest) << text;
  }
}

}  // namespace
}  // namespace zendrik::agent_tools
