// Cost of the GigaChat translation against the floor any translation pays,
// measured in the same run (Google Benchmark):
//  - translate_sse_line on a text delta and on a function-call delta, against
//    a Boost.JSON parse + serialize of the same payload (target <= 1.5x);
//  - to_giga_request on a request of 200 messages and 64 tools with nested
//    schemas (parse, translate, write), against parse + serialize of it
//    (target <= 2x);
//  - StreamTranslator on 64 MiB of typical event stream in 8 KiB reads, in
//    lines per second (target >= 200,000 on one core).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "giga_proxy/answer.h"
#include "giga_proxy/request.h"
#include "giga_proxy/stream_translator.h"
#include "lib/json.h"
#include "support/figures.h"

namespace {
namespace json = boost::json;
using namespace zendrik::giga_proxy;

// The payload starts at offset 6, right after "data: ", which is where reference_line cuts. The
// string is 180 bytes and has no line end of its own, so typical_stream has to add one.
const std::string kTextLine =
    R"(data: {"choices":[{"delta":{"content":" the weather in Moscow is","role":"assistant"},)"
    R"("index":0}],"created":1700000000,"model":"GigaChat-2-Max:2.0.28.2","object":"chat.completion"})";

// The arguments are a nested JSON object here, while the calls in big_request carry theirs as a
// string that holds JSON. Name, arguments and finish reason arrive in one event, so a single line
// exercises a whole call.
const std::string kCallLine =
    R"(data: {"choices":[{"delta":{"content":"","role":"assistant","function_call":{"name":)"
    R"("get_weather","arguments":{"city":"Moscow","days":3,"units":"metric","hours":[6,12,18]}},)"
    R"("functions_state_id":"77d3fb14-457a-46ba-937e-8d856156d003"},"index":0,"finish_reason":)"
    R"("function_call"}],"created":1700000000,"model":"GigaChat-2-Max","object":"chat.completion"})";

// 64 * 1,048,576 = 67,108,864 bytes. This is the least size of the stream, as typical_stream stops
// only after a whole event.
constexpr std::size_t kStreamBytes = 64u << 20;
// Reads ignore event borders. With 182 bytes per event, the first read holds 45 events (8,190
// bytes) and the first 2 bytes of the next, so the translator has to carry a partial line from one
// feed to the next.
constexpr std::size_t kReadSize = 8192;

// A tool parameter schema nested a few levels, with unions, enums and the
// keywords GigaChat does not take.
json::value tool_schema(int tool) {
  json::object leaf{{"type", "string"}, {"format", "date"}, {"description", "a date"}};
  // Besides the nullable union and the enum with a null in it, "required" names a property that
  // "properties" does not define, so the translation also meets that mismatch.
  json::object item{
      {"type", "object"},
      {"properties",
       json::object{{"when", leaf},
                    {"count", json::object{{"anyOf", json::array{json::object{{"type", "null"}},
                                                                 json::object{{"type", "integer"},
                                                                              {"minimum", 0}}}}}},
                    {"mode", json::object{{"enum", json::array{"a", "b", nullptr}}}}}},
      {"required", json::array{"when", "missing"}},
      {"additionalProperties", false}};
  // The item schema is placed twice, under the array's "items" and under "options", so each tool
  // carries two copies at different depths. Only the query description depends on the tool number.
  return json::object{
      {"type", "object"},
      {"properties",
       json::object{{"query", json::object{{"type", json::array{"string", "null"}},
                                           {"description", fmt::format("query of tool {}", tool)}}},
                    {"items", json::object{{"type", "array"}, {"items", item}}},
                    {"options", json::object{{"type", "object"},
                                             {"properties", json::object{{"nested", item}}}}}}},
      {"required", json::array{"query"}}};
}

// Returns text and not a JSON value, because both request benchmarks include the parse in their
// time and must start from the same bytes.
std::string big_request() {
  json::array tools;
  for (int i = 0; i < 64; ++i) {
    tools.push_back(json::object{{"type", "function"},
                                 {"function", json::object{{"name", fmt::format("tool_{}", i)},
                                                           {"description", "Does one thing well."},
                                                           {"parameters", tool_schema(i)}}}});
  }
  json::array messages;
  messages.push_back(json::object{{"role", "system"}, {"content", "You are a helpful agent."}});
  // The size is checked between turns, and each turn adds four messages to the one system message.
  // At 197 messages another turn still starts, so the loop ends after 50 turns with 1 + 4 * 50 =
  // 201 messages.
  for (int i = 0; messages.size() < 200; ++i) {
    // The same id goes into the assistant's call and the tool's answer below, which is what links
    // the two.
    const std::string id = fmt::format("call_{}", i);
    messages.push_back(json::object{{"role", "user"}, {"content", "Please look this up for me."}});
    messages.push_back(json::object{
        {"role", "assistant"},
        {"content", "Looking."},
        {"tool_calls",
         json::array{json::object{
             {"id", id},
             {"type", "function"},
             {"function",
              json::object{{"name", fmt::format("tool_{}", i % 64)},
                           {"arguments", R"({"query":"moscow weather","items":[]})"}}}}}}});
    messages.push_back(json::object{{"role", "tool"},
                                    {"tool_call_id", id},
                                    {"content", R"({"temperature":-5,"sky":"clear"})"}});
    messages.push_back(json::object{
        {"role", "assistant"},
        {"content",
         json::array{json::object{{"type", "text"}, {"text", "It is cold and clear."}}}}});
  }
  return json::serialize(json::object{{"model", "GigaChat-2-Max"},
                                      {"stream", true},
                                      {"temperature", 0},
                                      {"tools", tools},
                                      {"tool_choice", "auto"},
                                      {"messages", messages}});
}

std::string typical_stream() {
  std::string stream;
  // At 182 bytes per event, 368,730 events give 67,108,860 bytes, 4 short of the limit, so one
  // more is added: 368,731 events and 67,109,042 bytes.
  while (stream.size() < kStreamBytes) {
    stream += kTextLine;
    // The empty line ends a server-sent event, so every event counts as two lines in the lines per
    // second.
    stream += "\n\n";
  }
  return stream;
}

// The counter and the filter live outside the timed loop, so their state carries over from one
// iteration to the next and their construction is not timed.
void translate_line(benchmark::State& state, const std::string& line) {
  std::uint64_t counter = 0;
  ContentFilter filter;
  for (auto _ : state) benchmark::DoNotOptimize(translate_sse_line(line, counter, filter));
}

// Takes the same line as translate_line but skips its "data: " prefix before timing starts, since
// the prefix is not JSON.
void reference_line(benchmark::State& state, const std::string& line) {
  const std::string_view payload = std::string_view(line).substr(6);
  for (auto _ : state) benchmark::DoNotOptimize(json::serialize(json::parse(payload)));
}

void translate_request(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    // The parse result is dereferenced unchecked, so the body must be valid JSON, as big_request
    // produces it.
    benchmark::DoNotOptimize(zendrik::to_json(to_giga_request(*zendrik::parse_json(body))));
  }
}

void reference_request(benchmark::State& state, const std::string& body) {
  for (auto _ : state) benchmark::DoNotOptimize(json::serialize(json::parse(body)));
}

// Each iteration uses a new translator and ends it with finish, so no stream state leaks into the
// next pass.
void translate_stream(benchmark::State& state, const std::string& stream) {
  std::size_t lines = 0;
  for (auto _ : state) {
    StreamTranslator translator;
    // The last substr is clipped to what remains. The stream is 178 bytes longer than 8,192 full
    // reads, so the final feed gets 178 bytes.
    for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
      benchmark::DoNotOptimize(translator.feed(std::string_view(stream).substr(at, kReadSize)));
    }
    benchmark::DoNotOptimize(translator.finish());
    lines += static_cast<std::size_t>(std::count(stream.begin(), stream.end(), '\n'));
  }
  // kIsRate makes the library divide the value by the measured time, which is why lines is a sum
  // over all iterations and not a count per pass.
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

// Keeps each benchmark's fastest repetition (ns; the least disturbed by
// other load on the machine), every repetition's time (the rows' p50/p99)
// and its counters for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // May be called several times in a run, so the maps merge new results into what they already
  // hold.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions the library also reports mean, median and deviation rows. A deviation
      // taken for a time could win as the fastest repetition.
      if (run.run_type != Run::RT_Iteration) continue;
      // The plain registered name, without the suffix for repetitions, so that main can look it up
      // as "sse_text/translate".
      const std::string name = run.run_name.function_name;
      // The time per iteration in the benchmark's own unit: milliseconds for the stream,
      // nanoseconds for the others. Times are therefore comparable only between benchmarks of the
      // same unit.
      const double time = run.GetAdjustedRealTime();
      // The count comes first because operator[] would insert 0 for a new name, and no time is
      // below 0.
      if (!times.count(name) || time < times[name]) times[name] = time;
      repetitions[name].push_back(time);
      for (const auto& [counter_name, counter] : run.counters) {
        counters[counter_name] = std::max(counters[counter_name], counter.value);
      }
    }
  }
  std::map<std::string, double> times;
  std::map<std::string, std::vector<double>> repetitions;
  std::map<std::string, double> counters;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string request = big_request();
  const std::string stream = typical_stream();
  constexpr int kRepetitions = 5;
  benchmark::RegisterBenchmark("sse_text/translate", translate_line, kTextLine)
      ->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark("sse_text/parse_serialize", reference_line, kTextLine)
      ->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark("sse_call/translate", translate_line, kCallLine)
      ->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark("sse_call/parse_serialize", reference_line, kCallLine)
      ->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark("request/translate", translate_request, request)
      ->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark("request/parse_serialize", reference_request, request)
      ->Repetitions(kRepetitions);
  // One iteration is already a pass over the whole stream, so the count is fixed and the library
  // does not search for one.
  benchmark::RegisterBenchmark("stream_64MiB", translate_stream, stream)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3);
  // Interleave the repetitions of all benchmarks, so that a burst of other
  // load on the machine hits ours and the references alike.
  std::vector<char*> args(argv, argv + argc);
  // A named, mutable string, because args holds char pointers into it that must stay valid while
  // the library reads them.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // Goes right behind the program name, which the library skips, and ahead of the caller's own
  // flags.
  args.insert(args.begin() + 1, interleave.data());
  int arg_count = static_cast<int>(args.size());
  // Has to run before the benchmarks do, or the interleaving flag would have no effect.
  benchmark::Initialize(&arg_count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // The figure compares the fastest repetitions; the sides are every
  // repetition's time per call (nearest rank).
  auto ratio = [&](const char* label, const std::string& name, double target) {
    const double ours = reporter.times[name + "/translate"];
    const double floor = reporter.times[name + "/parse_serialize"];
    // A benchmark left out by a filter flag reads as 0 from the map. Returning here avoids a
    // division by zero and a meaningless row.
    if (ours <= 0 || floor <= 0) return;
    std::printf("%s: translate %.0f ns, parse+serialize %.0f ns, ratio: %.2f\n", label, ours, floor,
                ours / floor);
    zendrik::bench::print_target(
        fmt::format("{}, fastest repetition ratio", label), fmt::format("{:.2f} x", ours / floor),
        fmt::format("<= {:g} x", target), ours / floor <= target,
        {zendrik::bench::latency(reporter.repetitions[name + "/translate"]),
         zendrik::bench::latency(reporter.repetitions[name + "/parse_serialize"]), "ns"});
  };
  std::printf("\n");
  ratio("sse text delta", "sse_text", 1.5);
  ratio("sse function-call delta", "sse_call", 1.5);
  ratio("request (200 messages, 64 tools)", "request", 2.0);
  // Absent when the stream benchmark was filtered out, in which case no target is printed for it.
  if (reporter.counters.count("lines/s")) {
    const double lines = reporter.counters["lines/s"];
    std::printf("stream translator: %.0f lines/s\n", lines);
    // The goal of 200,000 lines/s allows about 3.7 s for the 737,462 lines of one pass.
    zendrik::bench::print_target("stream translator, 64 MiB in 8 KiB reads",
                                 fmt::format("{:.0f} lines/s", lines), ">= 200000 lines/s",
                                 lines >= 200'000);
  }
  return 0;
}
