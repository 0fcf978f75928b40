// The runtime stand-in's pulls from a source on this machine (the release
// host stand-in serves the model files): the status while bytes arrive, the
// checksum at the end, failures of the source, a DELETE that stops a slow
// transfer, and sources elsewhere refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "platform/sha256.h"
#include "runtime_manager/release_fixture.h"
#include "runtime_manager/stand_in_fixture.h"
#include "support/test_time.h"

namespace zendrik::test {
namespace {
namespace json = boost::json;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A string member's text; anything else fails the comparison it is used in.
std::string text_of(const json::value& value) {
  if (const json::string* text = value.if_string()) return std::string(*text);
  return "(not a string: " + json::serialize(value) + ")";
}

// GGUF-headed bytes that differ from position to position.
std::string model_bytes(std::size_t size) {
  // The byte at position i is i * 31 % 251, so position 4 holds 124 and position 5 holds 155. As
  // 251 is prime, the pattern repeats only after 251 bytes. A size below 4 still gives the four
  // header bytes.
  std::string bytes = "GGUF";
  while (bytes.size() < size) bytes.push_back(static_cast<char>(bytes.size() * 31 % 251));
  return bytes;
}

std::string pull_body(std::string_view name, std::string_view source_url, std::string_view sha256) {
  json::object body{{"name", name}, {"quantization", "Q4_K_M"}, {"source_url", source_url}};
  // An empty hash leaves the member out of the request instead of sending an empty string.
  if (!sha256.empty()) body["sha256"] = sha256;
  return json::serialize(body);
}

json::object pull_status(StandInRuntime& runtime, std::string_view id) {
  HttpAnswer answer = runtime.request("GET", "/api/models/" + std::string(id) + "/status");
  // Any other answer becomes an object with only "http_status", so a caller reading "status" from
  // it gets an exception, while the DELETE test reads the code itself.
  if (answer.status != 200) return {{"http_status", answer.status}};
  return json::parse(answer.body).as_object();
}

// Polls the model's status until it leaves "downloading".
json::object final_status(StandInRuntime& runtime, std::string_view id) {
  // Filled by reference inside the lambda, so the last status seen is there for the failure
  // message and for the caller, even when the wait runs out.
  json::object status;
  bool settled = eventually([&] {
    status = pull_status(runtime, id);
    return status.at("status") != "downloading";
  });
  EXPECT_TRUE(settled) << json::serialize(status);
  return status;
}

// GET /api/models.
json::array listed_models(StandInRuntime& runtime) {
  return json::parse(runtime.request("GET", "/api/models").body).as_array();
}

// A set makes the comparisons independent of the order in which the runtime lists its models.
std::set<std::string> listed_ids(StandInRuntime& runtime) {
  std::set<std::string> ids;
  for (const auto& entry : listed_models(runtime)) {
    ids.insert(std::string(entry.at("id").as_string()));
  }
  return ids;
}

std::vector<std::string> partial_files(const fs::path& models) {
  std::vector<std::string> found;
  for (const auto& item : fs::directory_iterator(models)) {
    // extension() looks at the last dot only, so "x.gguf.part" counts and a finished "x.gguf" does
    // not.
    if (item.path().extension() == ".part") found.push_back(item.path().filename().string());
  }
  return found;
}

// Member order matters: the runtime starts from the files in home_, and destruction in reverse
// stops it before its folder is removed. Each test gets a fresh home, runtime and source.
class StandInPull : public ::testing::Test {
 protected:
  StandInHome home_;
  StandInRuntime runtime_{home_};
  ReleaseServer source_;
};

// Runs a table of sources through one runtime. Each row pulls under its own name, waits for the
// final status, then checks the file, the list entry and that no partial file remains.
TEST_F(StandInPull, DownloadEndsReadyWithTheHashOrInErrorWithoutAFile) {
  const std::string bytes = model_bytes(48 * 1024);
  const std::string hash = platform::sha256_hex(bytes);
  source_.put("v2/library/tiny/blobs/sha256:" + hash, bytes);
  const std::string blob = "/v2/library/tiny/blobs/sha256:" + hash;
  // The paced file is 48 KiB in pieces of 4096 bytes, so 12 pieces at 5 ms, roughly 60 ms in all.
  // The broken one closes after 1000 of its 49152 bytes, which must end in error and not pass as a
  // short file.
  source_.behave({{"/paced", {{"drip", {{"bytes", 4096}, {"everyMs", 5}}}}},
                  {"/missing", {{"status", 404}}},
                  {"/broken", {{"closeAfter", 1000}}},
                  {"/flipped", {{"corrupt", true}}}});
  source_.put("paced", bytes);
  source_.put("broken", bytes);
  source_.put("flipped", bytes);
  // Takes the text after the last colon, the port, so that one row can reach the same source
  // through the name localhost.
  const std::string port = source_.base().substr(source_.base().rfind(':') + 1);
  std::string upper = hash;
  // The cast is needed because std::toupper is undefined for negative char values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  struct Case {
    std::string name;
    std::string url;
    std::string sha256;
    std::string status;
    std::string error;  // a part of error_message
  };
  // The row of 64 times 'a' has the length of a real SHA-256 in hex, so it fails on the comparison
  // and not on its form. The upper-case row holds the rule that letter case in a hash does not
  // matter.
  const std::vector<Case> cases{
      // The interface's form: the weights URL, then "?/" and a file name.
      {"query form", source_.url(blob + "?/tiny-1b-Q4_K_M.gguf"), hash, "ready", ""},
      {"paced, no hash given", "http://localhost:" + port + "/paced", "", "ready", ""},
      {"hash in upper case", source_.url("/paced"), upper, "ready", ""},
      {"other bytes", source_.url("/paced"), std::string(64, 'a'), "error", "sha256 mismatch"},
      {"a flipped byte", source_.url("/flipped"), hash, "error", "sha256 mismatch"},
      {"not found", source_.url("/missing"), hash, "error", "HTTP 404"},
      {"connection closed early", source_.url("/broken"), hash, "error", "broke after"},
      {"nobody listening", refused_base() + "/x", hash, "error", "cannot connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer pulled =
        runtime_.request("POST", "/api/models/pull", pull_body(c.name, c.url, c.sha256));
    // Fatal, because the lines below parse this body; a refused pull ends the whole table.
    ASSERT_EQ(pulled.status, 200) << pulled.body;
    json::object entry = json::parse(pulled.body).as_object();
    const std::string id(entry.at("id").as_string());
    // The pull is answered before the bytes have arrived, so the entry still says "downloading"
    // and the outcome has to be polled for.
    EXPECT_EQ(entry.at("status"), "downloading");
    EXPECT_EQ(text_of(entry.at("source_url")), c.url);

    json::object status = final_status(runtime_, id);
    EXPECT_EQ(text_of(status.at("status")), c.status);
    const fs::path file = home_.models_dir() / (id + ".gguf");
    if (c.status == "ready") {
      EXPECT_EQ(file_bytes(file), bytes);
      EXPECT_EQ(status.at("total_bytes"), bytes.size());
      EXPECT_EQ(status.at("downloaded_bytes"), bytes.size());
      EXPECT_EQ(status.at("download_progress"), 100);
      EXPECT_TRUE(status.at("error_message").is_null());
      // Stays null if the id is missing from the list, and at() on a null value throws, so an
      // unlisted model fails the test.
      json::value listed;
      for (const auto& model : listed_models(runtime_)) {
        if (text_of(model.at("id")) == id) listed = model;
      }
      // Checked against the real hash for each ready row, including the one that sent none, so the
      // runtime has to work it out from the bytes. For the upper-case row the list must show it in
      // lower case.
      EXPECT_EQ(text_of(listed.at("sha256")), hash);
      EXPECT_EQ(text_of(listed.at("file_path")), file.string());
      EXPECT_EQ(runtime_.request("POST", "/api/models/" + id + "/load", "{}").status, 200);
    } else {
      EXPECT_THAT(text_of(status.at("error_message")), HasSubstr(c.error));
      EXPECT_FALSE(fs::exists(file));
    }
    // Holds for both outcomes: a finished download has left its .part name and a failed one has
    // been cleared away.
    EXPECT_THAT(partial_files(home_.models_dir()), ::testing::IsEmpty());
  }
  // The query stays in the request; the source is asked for the path.
  EXPECT_THAT(source_.paths(), ::testing::Contains(blob));
}

TEST_F(StandInPull, DeleteDuringASlowDownloadStopsItAndLeavesNothing) {
  // 512 bytes every 50 ms of a MiB: minutes, unless the transfer stops.
  const std::string bytes = model_bytes(1024 * 1024);
  source_.put("slow.gguf", bytes);
  // 1048576 / 512 gives 2048 pieces, and at 50 ms each that is about 102 seconds, so the checks
  // below run well within the transfer.
  source_.behave({{"/slow.gguf", {{"drip", {{"bytes", 512}, {"everyMs", 50}}}}}});
  HttpAnswer pulled =
      runtime_.request("POST", "/api/models/pull",
                       pull_body("Slow", source_.url("/slow.gguf"), platform::sha256_hex(bytes)));
  ASSERT_EQ(pulled.status, 200) << pulled.body;
  const std::string id(json::parse(pulled.body).at("id").as_string());

  json::object status;
  // Waits for 1024 bytes, two pieces, to be sure that the DELETE meets a running transfer. The
  // type is tested first because to_number() throws on a value that is not a number.
  ASSERT_TRUE(eventually([&] {
    status = pull_status(runtime_, id);
    return status.at("downloaded_bytes").is_number() &&
           status.at("downloaded_bytes").to_number<std::uint64_t>() >= 1024;
  })) << json::serialize(status);
  EXPECT_EQ(status.at("status"), "downloading");
  EXPECT_EQ(status.at("total_bytes"), bytes.size());
  EXPECT_LT(status.at("download_progress").to_number<int>(), 100);
  EXPECT_GT(status.at("speed_bytes_per_sec").to_number<std::uint64_t>(), 0u);
  EXPECT_EQ(partial_files(home_.models_dir()), std::vector<std::string>{id + ".gguf.part"});
  // The list shows the running download too.
  for (const auto& model : listed_models(runtime_)) {
    if (text_of(model.at("id")) == id) {
      EXPECT_EQ(model.at("status"), "downloading");
    }
  }

  ASSERT_EQ(runtime_.request("DELETE", "/api/models/" + id).status, 200);
  // pull_status() stores the code under "http_status" when the answer is not 200, so this line
  // requires the model to be gone as soon as the DELETE has returned.
  EXPECT_EQ(pull_status(runtime_, id).at("http_status"), 404);
  EXPECT_FALSE(listed_ids(runtime_).contains(id));
  EXPECT_THAT(partial_files(home_.models_dir()), ::testing::IsEmpty());
  // The transfer itself ends at the source's next bytes, long before the
  // file could have arrived.
  EXPECT_TRUE(eventually([&] {
    // The DELETE may return before the transfer has ended, so the test waits for the runtime's own
    // log line, gathered by the fixture's reader thread. The file check after it would then also
    // catch a file put in place late.
    return runtime_.stdout_text().find("download of " + id + " stopped") != std::string::npos;
  }));
  EXPECT_FALSE(fs::exists(home_.models_dir() / (id + ".gguf")));
}

TEST_F(StandInPull, SourcesOffThisMachineAreRefused) {
  // Several entries are near misses of an allowed source: loopback with https, a host name that
  // merely begins like the loopback address, a user part before the host, the IPv6 address next to
  // loopback, and a port above 65535.
  const std::vector<std::string> refused{
      "http://example.com/model.gguf",
      "http://10.0.0.1:8080/model.gguf",
      "https://127.0.0.1/model.gguf",
      "ftp://localhost/model.gguf",
      "http://127.0.0.1.example.com/model.gguf",
      "http://user@127.0.0.1/model.gguf",
      "http://[::2]/model.gguf",
      "http://127.0.0.1:99999/model.gguf",
  };
  // Taken as a baseline because the runtime lists a model of its own from the start; a refused
  // pull must not add an entry.
  const std::set<std::string> before = listed_ids(runtime_);
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    HttpAnswer answer = runtime_.request("POST", "/api/models/pull", pull_body("Far", url, ""));
    EXPECT_EQ(answer.status, 400);
    EXPECT_THAT(answer.body, HasSubstr("on this machine"));
  }
  EXPECT_EQ(listed_ids(runtime_), before);
  EXPECT_THAT(source_.requests(), ::testing::IsEmpty());
}

TEST_F(StandInPull, EveryListedModelHasAnAbsoluteFilePath) {
  // A pull without source_url, which must also leave a real file: "Fixed" is expected as
  // fixed.gguf in the models folder.
  ASSERT_EQ(runtime_.request("POST", "/api/models/pull", R"({"name":"Fixed"})").status, 200);
  // Has to live until the loop below has checked the files, since the imported model is listed at
  // its original path and not at a copy.
  TempDir elsewhere;
  const fs::path imported = elsewhere.write("Mine.gguf", "GGUF mine");
  ASSERT_EQ(runtime_
                .request("POST", "/api/models/import",
                         json::serialize(json::object{{"path", imported.string()}}))
                .status,
            200);
  std::set<std::string> paths;
  for (const auto& model : listed_models(runtime_)) {
    const fs::path path(std::string(model.at("file_path").as_string()));
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    paths.insert(path.string());
  }
  // Equality also rules out any further path in the list. The extra parentheses keep the commas
  // inside the braces from splitting the macro's arguments.
  EXPECT_EQ(paths, (std::set<std::string>{
                       (home_.models_dir() / "stand-in-echo-1b.Q4_K_M.gguf").string(),
                       (home_.models_dir() / "fixed.gguf").string(), imported.string()}));
}

}  // namespace
}  // namespace zendrik::test
