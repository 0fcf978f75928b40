/*
 * Builds model-call records for tests by parsing a fixed valid text with the run id put in, and by
 * folding changes into that record member by member.
 */
#include "record_samples.h"

#include <boost/json/object.hpp>

#include "lib/json.h"

namespace zendrik::test {

namespace json = boost::json;

namespace {

void merge(json::object& into, const json::object& changes) {
  for (const auto& [key, value] : changes) {
    if (value.is_string() && value.get_string() == "DELETE") {
      into.erase(key);
    } else if (value.is_object() && into.contains(key) && into.at(key).is_object()) {
      // Only the named inner members change: {"channels":{"text":{"extra":1}}} keeps the packets
      // and characters of text. An object without an existing object to meet is set whole.
      merge(into.at(key).get_object(), value.get_object());
    } else {
      into[key] = value;
    }
  }
}

}  // namespace

json::value minimal_record(std::string_view run_id) {
  const std::string empty = R"({"packets":0,"characters":0})";
  // The run id is pasted in unescaped, so it must not contain quotes or backslashes.
  return *parse_json(R"({"version":1,"runId":")" + std::string(run_id) +
                     R"(","turnIndex":0,"phase":"work","format":"compatible","modelId":"m",)"
                     R"("promptTokens":10,"advertisedTools":[],"startedAt":1000,"durationMs":50,)"
                     R"("channels":{"text":)" +
                     empty + R"(,"reasoning":)" + empty + R"(,"tools":)" + empty +
                     R"(},"finishReason":"none","status":"started"})");
}

json::value record_with(std::string_view changes, std::string_view run_id) {
  json::value record = minimal_record(run_id);
  merge(record.get_object(), parse_json(changes)->get_object());
  return record;
}

}  // namespace zendrik::test
