// The executor's kind table and the router of the blocking kinds, driven
// through call() and the reply builder, with recording services in place of
// the areas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "agent_kernel/frames.h"
#include "agent_kernel/native_executor.h"
#include "lib/json.h"
#include "support/temp_dir.h"

namespace zendrik::agent_kernel {
namespace {

namespace json = boost::json;

// Records what reached it; answers with `answer` (or throws).
struct RecordingJobs final : JobRegistry {
  // One entry per call, in order. Quota, start, status and output leave none, so those kinds are
  // judged by their replies alone.
  std::vector<std::string> calls;
  NativeOutcome list(const json::value& scope, const std::string& run) override {
    calls.push_back("list " + json::serialize(scope) + " " + run);
    return json::object{{"jobs", json::array{}}};
  }
  NativeOutcome cancel_run(const json::value&, const std::string& run) override {
    calls.push_back("cancel_run " + run);
    // This code is reported with noEffect true, whereas job_unavailable from increase_quota() is
    // reported with false, although neither service call says so itself.
    return std::unexpected(std::string("job_permission_required"));
  }
  NativeOutcome increase_quota(const json::value&, const std::string&) override {
    return std::unexpected(std::string("job_unavailable"));
  }
  NativeOutcome start(AppHandle*, const json::value&) override {
    // Stands for a worker that ends without an outcome; the executor has to turn the exception
    // into native_executor_failed instead of letting it escape.
    throw std::runtime_error("worker died");
  }
  NativeOutcome status(const json::value&) override { return json::value(nullptr); }
  NativeOutcome output(const json::value&) override { return json::value(nullptr); }
  NativeOutcome cancel(const json::value& payload) override {
    // Both the CancelJob and the JobCancel kind end here, and the payload is logged to show that
    // it arrives whole.
    calls.push_back("cancel " + json::serialize(payload));
    return json::object{{"cancelled", true}};
  }
  void shutdown() override { calls.push_back("shutdown"); }
};

struct RecordingFiles final : ProjectFiles {
  std::vector<std::string> calls;
  NativeOutcome read_file(const std::string& root, const std::string& path,
                          std::optional<std::uint64_t> start,
                          std::optional<std::uint64_t> count) override {
    // Writes an absent number as "-", which keeps it apart from a real 0.
    const auto text = [](std::optional<std::uint64_t> v) {
      return v ? std::to_string(*v) : std::string("-");
    };
    calls.push_back(root + " " + path + " " + text(start) + " " + text(count));
    // A sentence with spaces and Cyrillic letters has not the form of a code, so the reply must
    // carry native_executor_error instead of this text.
    return std::unexpected(std::string("start_line должен быть целым числом не меньше 1."));
  }
};

// A project tool that fails with a chosen text (or succeeds with a value).
struct ScriptedProject final : ProjectTools {
  // While this is set, every operation of the double fails with it; empty, they all return value.
  // The flag after the text says whether it is certain that nothing was done.
  std::optional<ToolFailure> failure;
  json::value value = json::object{{"matches", 2}};
  ToolOutcome answer() {
    if (failure) return std::unexpected(*failure);
    return value;
  }
  ToolOutcome search(const std::string&, const std::string&,
                     const std::optional<std::string>&) override {
    return answer();
  }
  ToolOutcome list_files(const std::string&, const std::string& path) override {
    listed = path;
    return answer();
  }
  ToolOutcome make_dir(const std::string&, const std::string&) override { return answer(); }
  ToolOutcome job_status(const json::value&) override { return answer(); }
  ToolOutcome job_output(const json::value&) override { return answer(); }
  ToolOutcome job_cancel(const json::value&) override { return answer(); }
  // The starting text differs from the empty string, so a call with an empty path can be told from
  // no call at all.
  std::string listed = "(none)";
};

struct RecordingWeb final : WebTools {
  std::string fetched;
  ToolOutcome search(AppHandle*, const std::string&, std::optional<std::uint64_t>,
                     const std::optional<std::string>&,
                     const std::optional<std::string>&) override {
    return json::object{{"results", json::array{}}};
  }
  // "url max_chars offset fingerprint browser", "-" for each absent value.
  ToolOutcome fetch(AppHandle*, const std::string& url, std::optional<std::uint64_t> max_chars,
                    std::optional<std::uint64_t> offset,
                    const std::optional<std::string>& fingerprint,
                    const std::optional<std::string>& browser) override {
    const auto number = [](std::optional<std::uint64_t> v) {
      return v ? std::to_string(*v) : std::string("-");
    };
    // The window comes first and the offset second, whatever their order in the request: offset 3
    // with max_chars 2000 is recorded as "2000 3 - -".
    fetched = url + " " + number(max_chars) + " " + number(offset) + " " +
              fingerprint.value_or("-") + " " + browser.value_or("-");
    return json::object{{"text", "page"}};
  }
  // Returns a bare array, which lets the routing test check a structuredContent that is not an
  // object.
  ToolOutcome browsers(AppHandle*) override { return json::array{"http"}; }
};

// A test makes an executor with executor(), sends it a request frame through reply() and compares
// the reply as text. The doubles are shared with the executor, so a test can change their answers
// between frames and read afterwards what reached them.
class NativeDispatch : public ::testing::Test {
 protected:
  NativeDispatch() {
    jobs_ = std::make_shared<RecordingJobs>();
    files_ = std::make_shared<RecordingFiles>();
    project_ = std::make_shared<ScriptedProject>();
    web_ = std::make_shared<RecordingWeb>();
  }

  // Services of the test: the recording ones, or the ones this build ships.
  std::shared_ptr<NativeExecutor> executor(bool shipped = false) {
    NativeOptions options;
    if (shipped) {
      options.services = default_services(dir_.path()).value();
    } else {
      // Starts from the services that refuse everything and replaces those under test, so that an
      // operation without a double answers as unavailable.
      options.services = unavailable_services();
      options.services->jobs = jobs_;
      options.services->files = files_;
      options.services->project = project_;
      options.services->web = web_;
      // The added suffix shows that the reply holds the address returned by the check and not the
      // one in the request.
      options.services->check_url = [](std::string_view url) {
        return std::expected<std::string, std::string>(std::string(url) + "?checked");
      };
    }
    auto made = NativeExecutor::create(nullptr, dir_.path(), std::move(options));
    EXPECT_TRUE(made) << made.error();
    return *made;
  }

  // The reply frame (without its line feed) to a request frame.
  static std::string reply(NativeExecutor& executor, std::string_view frame_json) {
    const json::object frame = parse_json(frame_json).value().as_object();
    // A frame without a nativeId is answered with a null one; any other value is returned as it
    // came, objects included.
    const json::value* id = frame.if_contains("nativeId");
    std::string line = native_reply_frame(id ? *id : json::value(nullptr), executor.call(frame));
    // The frame ends in a line feed, which the expected texts leave out.
    line.pop_back();
    return line;
  }

  zendrik::test::TempDir dir_;
  std::shared_ptr<RecordingJobs> jobs_;
  std::shared_ptr<RecordingFiles> files_;
  std::shared_ptr<ScriptedProject> project_;
  std::shared_ptr<RecordingWeb> web_;
};

// Replies are compared byte for byte, so the keys stand here in the order in which the reply
// builder writes them. The id is raw JSON text, which is why an object can be passed as well as
// the usual 7.
std::string failure(std::string_view code, bool no_effect, std::string_view id = "7") {
  return R"({"error":{"code":")" + std::string(code) + R"(","noEffect":)" +
         (no_effect ? "true" : "false") + R"(},"nativeReply":)" + std::string(id) +
         R"(,"ok":false})";
}

std::string success(std::string_view result, std::string_view id = "7") {
  return R"({"nativeReply":)" + std::string(id) + R"(,"ok":true,"result":)" + std::string(result) +
         "}";
}

TEST_F(NativeDispatch, KindsAreMatchedExactlyAndMissingPayloadsAreNull) {
  auto ex = executor();
  // A kind that is not recognised, be it wrong in case, not a string or absent, is unavailable
  // with noEffect true. Known kinds fail with codes of their own. Reading an unknown model stream
  // is an error, but cancelling one succeeds.
  const struct {
    std::string frame, expected;
  } cases[] = {
      {R"({"nativeId":7,"method":"tool","payload":{}})", failure("native_tool_unavailable", true)},
      {R"({"nativeId":7,"method":"TOOL"})", failure("native_tool_unavailable", true)},
      {R"({"nativeId":7,"method":5})", failure("native_tool_unavailable", true)},
      {R"({"nativeId":7})", failure("native_tool_unavailable", true)},
      // A Tool without payload reaches the tool operation, which finds no
      // route in a null payload.
      {R"({"nativeId":7,"method":"Tool"})", failure("native_invalid_request", false)},
      {R"({"nativeId":{"a":[1]},"method":"Nope"})",
       failure("native_tool_unavailable", true, R"({"a":[1]})")},
      // A blocking worker that ends without an outcome.
      {R"({"nativeId":7,"method":"JobStart","payload":{}})",
       failure("native_executor_failed", false)},
      {R"({"nativeId":7,"method":"ModelRead","payload":{"id":"none"}})",
       failure("native_stream_missing", false)},
      {R"({"nativeId":7,"method":"ModelCancel","payload":{"id":"x"}})",
       success(R"({"cancelled":true})")},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(*ex, c.frame), c.expected) << c.frame;
}

TEST_F(NativeDispatch, RouterChecksItsOwnArgumentsBeforeAnyService) {
  auto ex = executor();
  // An empty or non-string runId, a missing root or path and an empty url are refused before the
  // service is called. Line numbers are milder: one that is not a non-negative integer is treated
  // as absent and the read goes on.
  const struct {
    std::string frame, expected;
  } cases[] = {
      {R"({"nativeId":7,"method":"Jobs","payload":{"runId":""}})",
       failure("native_invalid_request", false)},
      {R"({"nativeId":7,"method":"Jobs","payload":{"runId":5}})",
       failure("native_invalid_request", false)},
      {R"({"nativeId":7,"method":"Jobs","payload":{"runId":"r1"}})", success(R"({"jobs":[]})")},
      {R"({"nativeId":7,"method":"CancelRunJobs","payload":{"runId":"r2"}})",
       failure("job_permission_required", true)},
      {R"({"nativeId":7,"method":"IncreaseJobQuota","payload":{"runId":"r3"}})",
       failure("job_unavailable", false)},
      {R"({"nativeId":7,"method":"CancelJob","payload":{"jobId":"j"}})",
       success(R"({"cancelled":true})")},
      {R"({"nativeId":7,"method":"JobCancel","payload":{"jobId":"j"}})",
       success(R"({"cancelled":true})")},
      {R"({"nativeId":7,"method":"ProjectRead","payload":{"root":"/p","args":{}}})",
       failure("native_invalid_request", false)},
      {R"({"nativeId":7,"method":"ProjectRead","payload":{"args":{"path":"a"}}})",
       failure("native_invalid_request", false)},
      // The workbench's sentence is no code.
      {R"({"nativeId":7,"method":"ProjectRead","payload":{"root":"/p","args":)"
       R"({"path":"a","start_line":10,"line_count":-5}}})",
       failure("native_executor_error", false)},
      {R"({"nativeId":7,"method":"ProjectRead","payload":{"root":"/p","args":)"
       R"({"path":"b","start_line":"3","line_count":2}}})",
       failure("native_executor_error", false)},
      {R"({"nativeId":7,"method":"ResearchCheckUrl","payload":{"url":""}})",
       failure("native_invalid_request", false)},
      {R"({"nativeId":7,"method":"ResearchCheckUrl","payload":{"url":"https://a.example/"}})",
       success(R"({"url":"https://a.example/?checked"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(*ex, c.frame), c.expected) << c.frame;
  // The two requests with a bad runId left no entry here. The first entry begins with null because
  // that payload had no scope.
  EXPECT_EQ(jobs_->calls,
            (std::vector<std::string>{"list null r1", "cancel_run r2", R"(cancel {"jobId":"j"})",
                                      R"(cancel {"jobId":"j"})"}));
  // Only the two complete reads arrived. A line_count of -5 became "-" in the first, and a
  // start_line given as the string "3" became "-" in the second.
  EXPECT_EQ(files_->calls, (std::vector<std::string>{"/p a 10 -", "/p b - 2"}));
}

TEST_F(NativeDispatch, ShippedServicesAnswerUnavailableAndGuardUrls) {
  auto ex = executor(/*shipped=*/true);
  // The same kinds as in the tests above, now without doubles. JobStart shows the difference: it
  // fails here with noEffect true because no worker was started.
  const struct {
    std::string frame, expected;
  } cases[] = {
      // Areas not built yet: nothing ran.
      {R"({"nativeId":7,"method":"Jobs","payload":{"runId":"r"}})",
       failure("native_tool_unavailable", true)},
      {R"({"nativeId":7,"method":"JobStart","payload":{}})",
       failure("native_tool_unavailable", true)},
      {R"({"nativeId":7,"method":"ProjectRead","payload":{"root":"/p","args":{"path":"a"}}})",
       failure("native_tool_unavailable", true)},
      // The public-HTTP guard: a local address is refused with a sentence;
      // an address literal that is public passes without its fragment.
      {R"({"nativeId":7,"method":"ResearchCheckUrl","payload":{"url":"http://127.0.0.1/x"}})",
       failure("native_executor_error", false)},
      {R"({"nativeId":7,"method":"ResearchCheckUrl","payload":{"url":"http://8.8.8.8/a?b=1#frag"}})",
       success(R"({"url":"http://8.8.8.8/a?b=1"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(*ex, c.frame), c.expected) << c.frame;
}

// The rest argument is a run of members without outer braces, such as "root":"/p","args":{}, and
// lands beside the route. The binding is a raw JSON value and lands inside the route as
// connectionBinding.
std::string tool_frame(std::string_view server, std::string_view name, std::string_view rest = "",
                       std::string_view binding = "") {
  std::string route =
      R"({"serverId":")" + std::string(server) + R"(","name":")" + std::string(name) + "\"";
  if (!binding.empty()) route += R"(,"connectionBinding":)" + std::string(binding);
  return R"({"nativeId":7,"method":"Tool","payload":{"route":)" + route + "}" +
         (rest.empty() ? "" : ",") + std::string(rest) + "}}";
}

// A refused tool is still a successful reply on the frame level: ok is true and only isError
// inside the result marks the failure, so the model can read the text.
std::string error_result(std::string_view text) {
  return success(R"({"content":[{"text":")" + std::string(text) +
                 R"(","type":"text"}],"isError":true})");
}

// With a binding in the route a failure is returned as a code in the frame; without one it becomes
// an error result for the model. Both members are strings, and a numeric generation is refused as
// an invalid request.
constexpr std::string_view kBinding = R"({"generation":"1-2-3","configDigest":"ab"})";
constexpr std::string_view kRefused = "Инструмент отказал в выполнении: ";

TEST_F(NativeDispatch, ToolRoutingAndResultShapes) {
  auto ex = executor();
  const std::string search_args = R"("root":"/p","args":{"query":"q"})";
  // A tool's value is returned as JSON text inside content. Some tools also give
  // structuredContent: the job status wraps the value in "job", while web_browsers passes its
  // array on unchanged. A project search needs a root, but project_job_status does without one.
  const struct {
    std::string frame, expected;
  } cases[] = {
      {tool_frame("zendrik-project", ""), failure("native_invalid_request", false)},
      {tool_frame("", "project_search"), failure("native_invalid_request", false)},
      {tool_frame("zendrik-project", "project_search", R"("args":{"query":"q"})"),
       failure("native_invalid_request", false)},
      {tool_frame("zendrik-project", "project_search", search_args),
       success(R"({"content":[{"text":"{\"matches\":2}","type":"text"}]})")},
      {tool_frame("zendrik-project", "project_job_status", "", ""),
       success(R"({"content":[{"text":"{\"matches\":2}","type":"text"}],)"
               R"("structuredContent":{"job":{"matches":2}}})")},
      {tool_frame("zendrik-web", "web_browsers"),
       success(
           R"({"content":[{"text":"[\"http\"]","type":"text"}],"structuredContent":["http"]})")},
      // Other names and servers go to MCP: without a binding an error
      // result, with one the server cannot be bound (nothing was sent).
      {tool_frame("zendrik-web", "web_other"),
       error_result(std::string(kRefused) + "native_tool_unavailable")},
      {tool_frame("fs-server", "read", "", kBinding), failure("native_tool_not_started", true)},
      {tool_frame("fs-server", "read", "", R"({"generation":1,"configDigest":"ab"})"),
       failure("native_invalid_request", false)},
      {tool_frame("fs-server", "read", "", R"(["1-2-3","ab"])"),
       failure("native_tool_not_started", true)},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(*ex, c.frame), c.expected) << c.frame;

  // The fetch's window and offset count only as non-negative integers, its
  // fingerprint and browser only as strings: anything else is absent, so a
  // negative or fractional offset reads the first window.
  const struct {
    // The large number is the greatest unsigned 64-bit value and must come through exactly,
    // without passing through a floating-point number or a signed one.
    std::string_view args, fetched;
  } fetches[] = {
      {R"("offset":3,"max_chars":2000,"fingerprint":"ab","browser":"http")", "2000 3 ab http"},
      {R"("offset":0,"max_chars":18446744073709551615)", "18446744073709551615 0 - -"},
      {R"("offset":3,"max_chars":-1)", "- 3 - -"},
      {R"("offset":3,"max_chars":2.5)", "- 3 - -"},
      {R"("offset":3,"max_chars":"9")", "- 3 - -"},
      {R"("offset":-5,"max_chars":2000)", "2000 - - -"},
      {R"("offset":12000.5,"max_chars":2000)", "2000 - - -"},
      {R"("offset":"9","max_chars":2000)", "2000 - - -"},
      {R"("offset":null,"max_chars":true,"fingerprint":5,"browser":["http"])", "- - - -"},
      {R"("fingerprint":null,"browser":{"name":"http"})", "- - - -"},
  };
  for (const auto& c : fetches) {
    // Cleared so that a request which does not reach fetch() shows an empty string and not the
    // previous row's record.
    web_->fetched.clear();
    reply(*ex, tool_frame("zendrik-web", "web_fetch",
                          R"("args":{"url":"https://x.example",)" + std::string(c.args) + "}"));
    EXPECT_EQ(web_->fetched, "https://x.example " + std::string(c.fetched)) << c.args;
  }
  reply(*ex, tool_frame("zendrik-project", "project_list_files", R"("root":"/p","args":{})"));
  // Listing without a path is allowed and reaches the tool as an empty string.
  EXPECT_EQ(project_->listed, "");
}

TEST_F(NativeDispatch, ToolFailuresBecomeErrorResultsOrCodes) {
  auto ex = executor();
  const std::string search =
      tool_frame("zendrik-project", "project_search", R"("root":"/p","args":{"query":"q"})");
  const std::string bound_search = tool_frame("zendrik-project", "project_search",
                                              R"("root":"/p","args":{"query":"q"})", kBinding);
  const std::string make_dir =
      tool_frame("zendrik-project", "project_make_dir", R"("root":"/p","args":{"path":"d"})");

  // 1,000 characters of two bytes each: 600 characters are kept, not bytes.
  std::string long_text;
  // In UTF-8 this letter takes two bytes, so a cut at 600 bytes would keep only 300 letters and
  // fail the comparison.
  for (int i = 0; i < 1000; ++i) long_text += "ж";
  // The blanks at both ends must go before the text is cut: if the two leading spaces were
  // counted, only 598 letters would be kept.
  project_->failure = ToolFailure{"  " + long_text + "\n", false};
  std::string kept;
  for (int i = 0; i < 600; ++i) kept += "ж";
  EXPECT_EQ(reply(*ex, search), error_result(std::string(kRefused) + kept));

  // Nothing is left of this text after trimming, so a fixed sentence takes its place instead of a
  // prefix followed by nothing.
  project_->failure = ToolFailure{" \t\n", false};
  EXPECT_EQ(reply(*ex, search),
            error_result("Инструмент отказал в выполнении; проверьте путь и параметры."));

  // With a binding the text is the code (a sentence is no valid code).
  project_->failure = ToolFailure{"нет такого файла", false};
  EXPECT_EQ(reply(*ex, bound_search), failure("native_executor_error", false));

  // A directory that may have been made; one that certainly was not.
  EXPECT_EQ(reply(*ex, make_dir), failure("native_tool_effect_unknown", false));
  // With the flag true it is certain that no directory was made, so the failure can go to the
  // model as an ordinary error result again. The text is also a valid code, so the bound search
  // reports it unchanged and with noEffect true.
  project_->failure = ToolFailure{"native_tool_unavailable", true};
  EXPECT_EQ(reply(*ex, make_dir), error_result(std::string(kRefused) + "native_tool_unavailable"));
  EXPECT_EQ(reply(*ex, bound_search), failure("native_tool_unavailable", true));
}

TEST_F(NativeDispatch, ShippedToolsAreUnavailableNeverFaked) {
  auto ex = executor(/*shipped=*/true);
  const std::string unavailable = error_result(std::string(kRefused) + "native_tool_unavailable");
  // The list mixes a reading tool, a changing one and a web tool. All three must give the same
  // refusal, so making a directory is not reported as an unknown effect when no service exists.
  for (const auto& frame : {
           tool_frame("zendrik-project", "project_search", R"("root":"/p","args":{"query":"q"})"),
           tool_frame("zendrik-project", "project_make_dir", R"("root":"/p","args":{"path":"d"})"),
           tool_frame("zendrik-web", "web_search", R"("args":{"query":"q"})"),
       })
    EXPECT_EQ(reply(*ex, frame), unavailable) << frame;
  // The binding alone turns the same refusal from an error result into a code in the frame.
  EXPECT_EQ(reply(*ex, tool_frame("zendrik-project", "project_make_dir",
                                  R"("root":"/p","args":{"path":"d"})", kBinding)),
            failure("native_tool_unavailable", true));
}

TEST_F(NativeDispatch, ShutdownTwiceIsHarmless) {
  auto ex = executor();
  ex->shutdown();
  ex->shutdown();
  // The executor passes both calls on and does not filter the second, so a job registry has to
  // accept a repeated shutdown.
  EXPECT_EQ(jobs_->calls, (std::vector<std::string>{"shutdown", "shutdown"}));
  EXPECT_TRUE(ex->closed());
}

}  // namespace
}  // namespace zendrik::agent_kernel
