// The reply rule and the native reply builder.
#include "agent_kernel/frames.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdint>

#include "lib/json.h"

namespace zendrik::agent_kernel {
namespace {

namespace json = boost::json;

// These two strings sit on either side of the longest error code that is passed through: 64
// characters are kept, 65 are replaced by a general code. Both tables below use them.
const std::string k64(64, 'a');
const std::string k65(65, 'a');

// Folds both arms of the outcome into one string, so a table row needs a single expected text. The
// "value " prefix keeps a successful result from being mistaken for an error. The parse result is
// used unchecked, so each row must hold valid JSON with an object at the top.
std::string outcome_text(std::string_view reply) {
  auto outcome = reply_outcome(parse_json(reply)->as_object());
  return outcome ? "value " + to_sorted_json(*outcome) : outcome.error();
}

// Success needs ok to be the boolean true and a result key, where null counts as a result.
// Otherwise the error code is reported if it is a string of at most 64 characters without a
// character such as a space or hyphen, and command_failed stands in for it if not. An empty code
// passes, which leaves "Kernel: " with nothing after it.
TEST(KernelFrames, ReplyOutcomes) {
  const struct {
    std::string reply;
    std::string expected;
  } cases[] = {
      {R"({"id":"a","ok":true,"result":{"b":1}})", R"(value {"b":1})"},
      {R"({"id":"a","ok":true,"result":null})", "value null"},
      {R"({"id":"a","ok":true})", "Kernel: command_failed"},
      {R"({"id":"a","ok":true,"error":{"code":"run_busy"}})", "Kernel: run_busy"},
      {R"({"id":"a","ok":1,"result":2})", "Kernel: command_failed"},
      {R"({"id":"a","ok":false,"error":{"code":"not_found"}})", "Kernel: not_found"},
      {R"({"id":"a","ok":false,"error":{"code":""}})", "Kernel: "},
      {R"({"id":"a","ok":false,"error":{"code":")" + k64 + R"("}})", "Kernel: " + k64},
      {R"({"id":"a","ok":false,"error":{"code":")" + k65 + R"("}})", "Kernel: command_failed"},
      {R"({"id":"a","ok":false,"error":{"code":"bad-code"}})", "Kernel: command_failed"},
      {R"({"id":"a","ok":false,"error":{"code":"bad code"}})", "Kernel: command_failed"},
      {R"({"id":"a","ok":false,"error":{"code":7}})", "Kernel: command_failed"},
  };
  // The raw reply is printed on failure because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(outcome_text(c.reply), c.expected) << c.reply;
}

// The id comes back as it was given, whatever its JSON type, and keys are sorted at each level,
// inside the id too. A code that is too long or holds a hyphen becomes native_executor_error, and
// noEffect is then false.
TEST(KernelFrames, NativeReplies) {
  using Outcome = std::expected<json::value, std::string>;
  const json::value object_id = parse_json(R"({"z":1,"a":[true]})").value();
  const struct {
    json::value id;
    Outcome outcome;
    std::string expected;
  } cases[] = {
      {json::value("n1"), Outcome(json::value(json::object{{"b", 1}, {"a", 2}})),
       R"({"nativeReply":"n1","ok":true,"result":{"a":2,"b":1}})"},
      {json::value(nullptr), std::unexpected(std::string("native_tool_unavailable")),
       R"({"error":{"code":"native_tool_unavailable","noEffect":true},"nativeReply":null,"ok":false})"},
      {object_id, std::unexpected(std::string("job_permission_required")),
       R"({"error":{"code":"job_permission_required","noEffect":true},"nativeReply":{"a":[true],"z":1},"ok":false})"},
      {json::value(3), std::unexpected(std::string("job_server_not_ready")),
       R"({"error":{"code":"job_server_not_ready","noEffect":false},"nativeReply":3,"ok":false})"},
      {json::value(3), std::unexpected(k64),
       R"({"error":{"code":")" + k64 + R"(","noEffect":false},"nativeReply":3,"ok":false})"},
      {json::value(3), std::unexpected(k65),
       R"({"error":{"code":"native_executor_error","noEffect":false},"nativeReply":3,"ok":false})"},
      {json::value(3), std::unexpected(std::string("no-effect")),
       R"({"error":{"code":"native_executor_error","noEffect":false},"nativeReply":3,"ok":false})"},
  };
  // The rows leave out the newline that ends a frame, so it is added here once for all of them.
  for (const auto& c : cases) EXPECT_EQ(native_reply_frame(c.id, c.outcome), c.expected + "\n");
}

TEST(KernelFrames, NativeReplyOverTheLimitGetsTheShortForm) {
  // {"nativeReply":1,"ok":true,"result":"…"} is 37 bytes around the text.
  const std::size_t overhead = std::string(R"({"nativeReply":1,"ok":true,"result":""})").size();
  const json::value id(1);
  // The letter x needs no JSON escape, so each one costs exactly one byte and the frame's length
  // can be worked out: 37 + (limit - 37) = limit.
  const std::string fits(kMaxFrameBytes - overhead, 'x');
  // The limit counts the JSON without its closing newline, hence the one extra byte in a frame
  // that still fits.
  EXPECT_EQ(native_reply_frame(id, json::value(fits)).size(), kMaxFrameBytes + 1);
  const std::string over(kMaxFrameBytes - overhead + 1, 'x');
  // One byte more and the result is given up, but the id stays so that the reply can still be
  // matched to its call. This form carries no noEffect field.
  EXPECT_EQ(native_reply_frame(id, json::value(over)),
            R"({"error":{"code":"native_output_limit"},"nativeReply":1,"ok":false})"
            "\n");
}

TEST(KernelFrames, RequestFramesAreSortedAndBounded) {
  const json::value payload = parse_json(R"({"z":{"b":1,"a":2},"command":"Snapshot"})").value();
  // Sorting reaches nested objects: z holds b before a on the way in and a before b on the way
  // out.
  EXPECT_EQ(request_frame("ab", payload).value(),
            R"({"id":"ab","payload":{"command":"Snapshot","z":{"a":2,"b":1}}})"
            "\n");
  const std::size_t overhead = std::string(R"({"id":"ab","payload":""})").size();
  EXPECT_TRUE(request_frame("ab", json::value(std::string(kMaxFrameBytes - overhead, 'x'))));
  // An oversized request comes back as an error to the caller, unlike a native reply, which is
  // swapped for a shorter frame.
  EXPECT_EQ(
      request_frame("ab", json::value(std::string(kMaxFrameBytes - overhead + 1, 'x'))).error(),
      "Kernel frame exceeds 8 MiB");
  // Pins the length of the fixed text, so adding or losing a single byte, such as the closing
  // newline, shows up here.
  EXPECT_EQ(std::string(kShutdownFrame).size(), 51u);
}

TEST(KernelFrames, IdsAndNonces) {
  const std::string id = random_hex_id();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string nonce = launch_nonce();
  // This must be an ASSERT: the next check indexes up to position 23, which a shorter string would
  // not have.
  ASSERT_EQ(nonce.size(), 36u);
  // Dashes at these places split the 36 characters into groups of 8, 4, 4, 4 and 12, the usual
  // UUID layout.
  for (const std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(nonce[dash], '-');
  EXPECT_NE(launch_nonce(), nonce);
}

TEST(KernelFrames, NoEffectCodes) {
  for (const char* code :
       {"job_permission", "job_permission_denied", "job_limit", "job_port_busy", "job_disk_space",
        "job_history_limit", "job_run_cancelled", "job_invalid_request", "job_invalid_address",
        "job_sandbox_unavailable", "native_tool_unavailable", "native_tool_not_started"})
    EXPECT_TRUE(no_effect(code)) << code;
  // "job_limits" is one letter longer than the listed "job_limit", so matching that code by prefix
  // would fail here.
  for (const char* code : {"job_server_not_ready", "native_tool_effect_unknown", "", "job_limits"})
    EXPECT_FALSE(no_effect(code)) << code;
}

// A plain encoder kept apart from the code under test, so that the expected chunk replies do not
// depend on the encoder they check.
std::string plain_base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    // Bytes missing at the end count as zero, so the group always has 24 bits. The cast to
    // unsigned char matters for bytes from 0x80 up, which would otherwise be sign-extended over
    // the bits already gathered.
    for (std::size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // n input bytes give n + 1 digits and the rest is padding. For the single byte 'a' (0x61) the
    // group is 0x610000, its first two digits are 24 and 16, and the output is "YQ==".
    for (std::size_t k = 0; k < 4; ++k)
      out.push_back(k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}

// What native_reply_frame makes of a model read's outcome.
std::string chunk_reply_by_value(const json::value& id, std::string_view bytes) {
  return native_reply_frame(
      id, json::value(json::object{{"data", plain_base64(bytes)}, {"done", false}}));
}

TEST(KernelFrames, ChunkRepliesMatchTheReplyOfTheValue) {
  std::string bytes;
  // 7919 is odd, so each run of 256 steps goes through all 256 byte values. The largest product,
  // 99,999 * 7919, still fits in a 32-bit int.
  for (int i = 0; i < 100'000; ++i) bytes.push_back(static_cast<char>(i * 7919 % 256));
  // The ids cover what a hand-built frame can get wrong: characters that need escapes, null, and
  // nested objects whose keys must be sorted.
  const json::value ids[] = {json::value(1), json::value("q\"\n"), json::value(nullptr),
                             parse_json(R"({"z":[1,{"b":2,"a":3}],"k":"v"})").value()};
  for (const json::value& id : ids) {
    // The sizes leave remainders of 0, 1 and 2 when divided by 3, so each kind of padding occurs.
    // 12,288 is 4096 whole groups, tried with one byte less and one more.
    for (const std::size_t size : {1u, 2u, 3u, 4u, 12'287u, 12'288u, 12'289u, 100'000u}) {
      // The length is passed explicitly because the data starts with a zero byte, where a C string
      // would end.
      const std::string_view piece(bytes.data(), size);
      EXPECT_EQ(chunk_reply_frame(id, piece), chunk_reply_by_value(id, piece))
          << to_sorted_json(id) << " " << size;
      // A lent buffer, larger or smaller, changes nothing.
      EXPECT_EQ(chunk_reply_frame(id, piece, std::string(200'000, 'x')),
                chunk_reply_by_value(id, piece));
      // Three bytes cannot hold the frame, so the lent buffer has to grow, and none of its old x's
      // may show in the reply.
      EXPECT_EQ(chunk_reply_frame(id, piece, std::string(3, 'x')), chunk_reply_by_value(id, piece));
    }
  }
}

TEST(KernelFrames, ChunkRepliesOverTheLimitGetTheShortForm) {
  // {"nativeReply":1,"ok":true,"result":{"data":"","done":false}}: 59
  // bytes around the base64; the largest piece whose frame fits, and one
  // group of three bytes more.
  const std::size_t overhead =
      std::string(R"({"nativeReply":1,"ok":true,"result":{"data":"","done":false}})").size();
  // Dividing before multiplying rounds down to whole groups, so the piece needs no padding. With a
  // limit of 8,388,608 bytes this is 2,097,137 groups, or 6,291,411 bytes, and a frame of
  // 8,388,607. The next group adds four digits and passes the limit.
  const std::size_t fits = (kMaxFrameBytes - overhead) / 4 * 3;
  const json::value id(1);
  const std::string bytes(fits + 3, 'b');
  EXPECT_EQ(chunk_reply_frame(id, std::string_view(bytes).substr(0, fits)),
            chunk_reply_by_value(id, std::string_view(bytes).substr(0, fits)));
  EXPECT_EQ(chunk_reply_frame(id, bytes),
            R"({"error":{"code":"native_output_limit"},"nativeReply":1,"ok":false})"
            "\n");
  // Both ways of building the reply must also agree once the limit is passed.
  EXPECT_EQ(chunk_reply_frame(id, bytes), chunk_reply_by_value(id, bytes));
}

}  // namespace
}  // namespace zendrik::agent_kernel
