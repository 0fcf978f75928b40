// The payload gate's cost against the least work that validates the same
// bytes, measured in the same run: Boost.JSON's basic_parser with a handler
// that builds nothing (the syntax checked, no value made, nothing written).
// Samples: a 4 MiB Start (512 messages, 512 tools, 512 tool routes) and a
// typical 2 KiB Steer. The gate (every check plus the compact size) should
// cost no more than that reference; p50 and p99 of both are printed.
//   kernel_validate [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include "agent_kernel/validate.h"
#include "lib/json.h"
#include "support/figures.h"

namespace json = boost::json;
using namespace zendrik;
using Clock = std::chrono::steady_clock;

namespace {

const json::object kScope{{"accountId", "bench-account"}, {"workspaceId", "bench-workspace"}};

// Builds the payload with empty message contents, measures it, then shares the remaining bytes
// equally among the 512 messages. The result stays at or below target_bytes, which must be at
// least the size of the empty skeleton because the subtraction below is unsigned.
json::value start_payload(std::size_t target_bytes) {
  json::array messages, tools, routes;
  for (int i = 0; i < 512; ++i) {
    const std::string id = "tool_" + std::to_string(i);
    messages.push_back(json::object{{"role", i % 2 ? "assistant" : "user"}, {"content", ""}});
    tools.push_back(json::object{
        {"id", id},
        {"type", "function"},
        {"function",
         json::object{
             {"name", id},
             {"description", "Reads one file of the project and answers its text."},
             {"parameters",
              json::object{{"type", "object"},
                           {"properties", json::object{{"path", json::object{{"type", "string"}}}}},
                           {"required", json::array{"path"}}}}}}});
    // Route i carries the id and name of tool i, so the two lists match one to one.
    routes.push_back(json::object{{"id", id},
                                  {"serverId", "zendrik-project"},
                                  {"name", id},
                                  {"permission", "ask"},
                                  {"annotations", json::object{{"readOnlyHint", true}}}});
  }
  json::object payload{
      {"command", "Start"},
      {"scope", kScope},
      {"commandId", "bench-command"},
      {"chatId", "bench-chat"},
      {"request",
       json::object{{"text", "Summarise the project."},
                    {"messages", messages},
                    {"tools", tools},
                    {"toolRoutes", routes},
                    {"binding", json::object{{"model", "model-1"},
                                             {"provider", "openai"},
                                             {"baseUrl", "https://api.example.org/v1"},
                                             {"modelParameters", json::array{"temperature"}}}},
                    {"assistantId", "assistant"},
                    {"storageKey", "storage"}}},
      {"config", json::object{{"modelId", "model-1"},
                              {"profile", json::object{{"id", "chat"}}},
                              {"allowedTools", json::array{}},
                              {"maxSteps", 32}}}};
  // Fill the messages' contents up to the target size (mixed text with
  // escapes and non-ASCII, as chats carry).
  const std::size_t now = to_json(payload).size();
  // The division rounds down, which leaves up to 511 bytes unused and keeps the total from passing
  // the target.
  const std::size_t per_message = (target_bytes - now) / 512;
  // One unit is 72 bytes of UTF-8. The two quotes and the newline are escaped as two characters
  // each, which makes 75 bytes in JSON if the Cyrillic letters are written unescaped.
  const std::string unit = "Строка текста с \"кавычками\" и переводом\n";
  // This refers to the array inside payload. The local messages was copied into it, so filling the
  // local one now would change nothing.
  auto& list = payload["request"].as_object()["messages"].as_array();
  for (auto& message : list) {
    std::string content;
    // The candidate is serialised to count its escapes, and 2 is taken off for the surrounding
    // quotes, which the skeleton's size already includes. With 200 bytes per message, two units
    // (150) fit and a third (225) does not.
    while (to_json(json::value(json::string(content + unit))).size() - 2 <= per_message)
      content += unit;
    message.as_object()["content"] = content;
  }
  return payload;
}

json::value steer_payload() {
  // The sentence is 49 bytes, so the loop stops after 39 copies with 1,911 bytes; the other
  // members bring the payload to about 2 KiB.
  std::string text;
  while (text.size() < 1900) text += "Please also check the tests in the other folder. ";
  return json::object{{"command", "Steer"},
                      {"scope", kScope},
                      {"runId", "run-0123456789"},
                      {"inputId", "input-42"},
                      {"text", text}};
}

// A parse that only checks: every event accepted, nothing built.
struct NullHandler {
  // basic_parser reads these four limits from its handler. The largest size_t value means that no
  // object, array, key or string is refused for its size.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  // Returning true tells the parser to go on. A handler that returned false would stop the parse
  // early and make the reference look cheaper than it is.
  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t, json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t, json::error_code&) { return true; }
  // The parser may deliver a key or string in pieces, for example around an escape; the part
  // events carry the earlier pieces and the plain event the last one.
  bool on_key_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_key(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
  bool on_double(double, json::string_view, json::error_code&) { return true; }
  bool on_bool(bool, json::error_code&) { return true; }
  bool on_null(json::error_code&) { return true; }
  // Comments are off in the default parse options, but the parser's template still needs both
  // handlers to compile.
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

// Whether `text` is one valid JSON document, at the depth parse_json allows.
bool parses(const std::string& text) {
  json::parse_options options;
  options.max_depth = kJsonMaxDepth;
  json::basic_parser<NullHandler> parser(options);
  json::error_code ec;
  // The first argument says that no more input follows, so a document cut short is an error and
  // not a pause.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // The length check refuses bytes after the document: for {}x the parser uses 2 of 3 bytes
  // without an error, and the result is false.
  return !ec && used == text.size();
}

// p50 and p99 (the samples at n/2 and n*99/100 once sorted), max and count,
// in microseconds.
template <class F>
bench::Latency percentiles_us(int rounds, F&& fn) {
  // At least one round is needed, since the figures below index into the samples; main raises a
  // smaller --rounds to 1.
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto begun = Clock::now();
    fn();
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - begun).count());
  }
  std::sort(samples.begin(), samples.end());
  // Samples are in nanoseconds, hence the division by 1000. With 200 rounds, p50 is the sample at
  // index 100 and p99 the one at index 198.
  return {samples[samples.size() / 2] / 1000,
          samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] / 1000,
          samples.back() / 1000, samples.size()};
}

void compare(const char* name, const json::value& payload, int rounds) {
  const std::string text = to_json(payload);
  // Both sides must accept the sample before anything is timed. A refusal could return early, and
  // the ratio would then compare unequal work.
  if (auto ok = agent_kernel::validate(payload); !ok) {
    std::fprintf(stderr, "%s: the sample is refused: %s\n", name, ok.error().c_str());
    std::exit(1);
  }
  if (!parses(text)) {
    std::fprintf(stderr, "%s: the reference refuses the sample\n", name);
    std::exit(1);
  }
  // Counting the successes and testing the count at the end gives the timed calls a used result,
  // so they cannot be optimised away.
  std::size_t sink = 0;
  const auto gate =
      percentiles_us(rounds, [&] { sink += agent_kernel::validate(payload) ? 1 : 0; });
  const auto reference = percentiles_us(rounds, [&] { sink += parses(text) ? 1 : 0; });
  // A gate p50 of 900 us against 1,000 us for the reference gives 0.90 x and meets the target. A
  // miss is printed but does not change the exit status.
  const double ratio = gate.p50 / reference.p50;
  std::printf(
      "%-6s %9zu bytes  gate p50 %10.1f us p99 %10.1f us  null-handler parse p50 %10.1f us p99 "
      "%10.1f us  ratio p50 %.2f\n",
      name, text.size(), gate.p50, gate.p99, reference.p50, reference.p99, ratio);
  bench::print_target(fmt::format("{} payload gate, p50 ratio", name),
                      fmt::format("{:.2f} x", ratio), "<= 1.0 x", ratio <= 1.0,
                      {gate, reference, "us"});
  if (sink == 0) std::puts("");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  // The sample aims 64 bytes below the gate's limit, to be near the largest payload it accepts
  // without going over.
  compare("Start", start_payload(agent_kernel::kMaxPayloadBytes - 64), rounds);
  // Steer is tiny beside Start, so it gets 100 times the rounds: 20,000 by default.
  compare("Steer", steer_payload(), rounds * 100);
  return 0;
}
