// The verified download against the release host stand-in: what reaches
// the disk, the progress events, the stall limit and the checksum.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "lib/app_context.h"
#include "runtime_manager/download_verified.h"
#include "runtime_manager/release_fixture.h"
#include "runtime_manager/runtime_hashes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zendrik::runtime_manager {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using std::chrono::steady_clock;

// Runs download_verified against a local release server and checks what comes back: the result,
// the file at the target and the progress events. The fixture puts one 10,000-byte body on the
// server and hashes the stored file, and a test then sets the server's behaviour with behave()
// before it calls download(), since the request is answered under the behaviour in force. The
// event recorder guards its list with a mutex, so emitting and reading may happen on different
// threads. Tests read the recorded payloads only after download() has returned.
class RecordingEvents final : public EventSink {
 public:
  // EXPECT_EQ does not stop the test, so an event under another name is reported and its payload
  // still recorded.
  void emit(std::string_view event, const json::value& payload) override {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(event, kInstallProgressEvent);
    payloads_.push_back(payload.as_object());
  }
  // Returns a copy, so the caller can walk the list after the lock is released.
  std::vector<json::object> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json::object> payloads_;
};

class VerifiedDownload : public ::testing::Test {
 protected:
  VerifiedDownload() {
    body_ = std::string(10000, '\0');
    // The values step by 7 and wrap at 256 (3, 10, 17, ... 255, then 6), and the pattern repeats
    // only every 256 bytes, so a lost or shifted piece changes the hash.
    for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>(i * 7 + 3);
    const fs::path file = server_.put("files/kavorent-runtime", body_);
    // Taken from the stored file rather than written as a constant, so it follows any change to
    // the body above.
    hash_ = *sha256_file(file);
  }

  // The target is the same on each call, so a second download in one test meets whatever the first
  // left there. The label "runtime" comes back in the "what" field of the events and in the error
  // texts.
  std::expected<void, std::string> download(std::string_view path, std::string_view expected) {
    return download_verified(events_, server_.url(path), target(), expected, "runtime");
  }
  fs::path target() const { return out_.path() / "kavorent-runtime.download"; }

  test::ReleaseServer server_;
  test::TempDir out_;
  RecordingEvents events_;
  std::string body_;
  std::string hash_;
};

TEST_F(VerifiedDownload, NotFoundCreatesNothingAndSendsNoEvent) {
  auto result = download("/files/missing", hash_);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("404 Not Found"), std::string::npos) << result.error();
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_TRUE(events_.payloads().empty());

  // An earlier file at the target is not truncated either.
  out_.write(target().filename().string(), "earlier");
  // The status has to be judged before the target is opened for writing: truncating first would
  // leave 0 bytes instead of the 7 of "earlier".
  ASSERT_FALSE(download("/files/missing", hash_));
  EXPECT_EQ(fs::file_size(target()), 7u);
}

TEST_F(VerifiedDownload, DripShowsFirstThrottledAndFinalEvents) {
  // 10,000 bytes at 1000 per step make ten chunks, slow enough for several throttle periods to
  // pass within one download.
  server_.behave({{"/files/kavorent-runtime", {{"drip", {{"bytes", 1000}, {"everyMs", 100}}}}}});
  const auto start = steady_clock::now();
  ASSERT_TRUE(download("/files/kavorent-runtime", hash_));
  const auto took = steady_clock::now() - start;
  const auto events = events_.payloads();
  // Ten chunks at least 100 ms apart: the first at once, then at most one
  // per 200 ms, then the final one.
  ASSERT_GE(events.size(), 3u);
  // The division drops the remainder, and the 2 allows for the immediate first event and the final
  // one: a download of 950 ms may send at most 4 + 2 = 6.
  EXPECT_LE(events.size(), static_cast<std::size_t>(took / std::chrono::milliseconds(200)) + 2);
  EXPECT_EQ(events.front().at("received").to_number<std::uint64_t>(), 1000u);
  for (std::size_t i = 1; i < events.size(); ++i) {
    // Counts must grow strictly, except that the final event may repeat the one before it. For the
    // last index the bool subtracts 1, so 10000 after 10000 passes as 10000 > 9999.
    EXPECT_GT(events[i].at("received").to_number<std::uint64_t>(),
              events[i - 1].at("received").to_number<std::uint64_t>() - (i + 1 == events.size()));
  }
  EXPECT_EQ(events.back().at("received").to_number<std::uint64_t>(), body_.size());
  for (const auto& event : events) {
    EXPECT_EQ(event.at("stage"), "download");
    EXPECT_EQ(event.at("what"), "runtime");
    EXPECT_EQ(event.at("total").to_number<std::uint64_t>(), body_.size());
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("userAgent"), "zendrik-desktop");
}

TEST_F(VerifiedDownload, WithoutLengthTotalIsNull) {
  // With no length in the response the total is unknown, and it must be sent as null rather than
  // as 0 or left out; at() would throw on an absent key.
  server_.behave({{"/files/kavorent-runtime", {{"noLength", true}}}});
  ASSERT_TRUE(download("/files/kavorent-runtime", hash_));
  const auto events = events_.payloads();
  ASSERT_FALSE(events.empty());
  for (const auto& event : events) EXPECT_TRUE(event.at("total").is_null());
  EXPECT_EQ(events.back().at("received").to_number<std::uint64_t>(), body_.size());
}

TEST_F(VerifiedDownload, HashComparisonIgnoresCaseAndAMismatchDeletesTheFile) {
  std::string upper = hash_;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(download("/files/kavorent-runtime", upper));
  EXPECT_EQ(fs::file_size(target()), body_.size());

  // The good file from the first download is still at the target here, so its absence afterwards
  // shows that a mismatch leaves neither the old file nor the new one.
  server_.behave({{"/files/kavorent-runtime", {{"corrupt", true}}}});
  auto result = download("/files/kavorent-runtime", hash_);
  ASSERT_FALSE(result);
  EXPECT_FALSE(fs::exists(target()));
  std::string corrupted = body_;
  // Repeats the server's corruption, which inverts the first byte (0x03 becomes 0xFC), to work out
  // the hash that the message must carry: that of the received bytes, not the expected one.
  corrupted[0] = static_cast<char>(~corrupted[0]);
  const std::string computed = *sha256_file(out_.write("corrupted", corrupted));
  EXPECT_EQ(result.error(), "Runtime checksum mismatch: " + computed);
}

TEST_F(VerifiedDownload, FileIsExecutableWhateverTheUmask) {
  // Under this mask a file created with 0755 would end up 0700, so the mode has to be set apart
  // from creation. The mask belongs to the whole process and is put back before the first ASSERT,
  // which could leave the test early.
  const mode_t old = ::umask(077);
  auto result = download("/files/kavorent-runtime", hash_);
  ::umask(old);
  ASSERT_TRUE(result) << result.error();
  struct stat info {};
  ASSERT_EQ(::stat(target().c_str(), &info), 0);
  // The mask 07777 drops the file type bits but keeps setuid, setgid and sticky, so those must be
  // clear too.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(VerifiedDownload, StallLimitEndsAWaitButNotAShorterGap) {
  // Has to be set before the downloads below; it brings the limit down to 2 seconds so that the
  // test can wait it out.
  test::ScopedEnv stall("ZENDRIK_RUNTIME_DOWNLOAD_STALL_SECONDS", "2");
  // Sends 1000 bytes, then pauses for 1.5 s. That is under the 2 s limit, so the download must go
  // on to the end and match its hash.
  server_.behave({{"/files/kavorent-runtime", {{"stallAfter", 1000}, {"stallMs", 1500}}}});
  auto passed = download("/files/kavorent-runtime", hash_);
  ASSERT_TRUE(passed) << passed.error();

  // The pause is now far longer than the limit. Ending in under 15 s proves that the limit cut the
  // wait, not that the server resumed after 20 s.
  server_.behave({{"/files/kavorent-runtime", {{"stallAfter", 1000}, {"stallMs", 20000}}}});
  const auto start = steady_clock::now();
  auto result = download("/files/kavorent-runtime", hash_);
  const auto took = steady_clock::now() - start;
  ASSERT_FALSE(result);
  // The expected text speaks of a minute while the limit is 2 s, so the wording does not follow
  // the variable.
  EXPECT_EQ(result.error(), "загрузка runtime остановилась: нет данных минуту");
  EXPECT_GE(took, std::chrono::milliseconds(1800));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(fs::file_size(target()), 1000u);  // the partial file stays
}

TEST_F(VerifiedDownload, MissingHashIsRefusedBeforeAnyRequest) {
  // Covers an empty hash, a short one and one of 63 digits, a single digit less than a SHA-256 in
  // hex. A length check that only looked for empty input would let the last two through.
  for (std::string_view expected :
       {std::string_view(), std::string_view("abc"), std::string_view(hash_).substr(1)}) {
    auto result = download("/files/kavorent-runtime", expected);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Runtime checksum is missing");
  }
  // Another test's probe of a port it found free may land on this server's
  // port; what counts is that the file was never asked for.
  for (const auto& path : server_.paths()) EXPECT_NE(path, "/files/kavorent-runtime");
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(VerifiedDownload, RedirectIsFollowed) {
  server_.behave(
      {{"/moved", {{"status", 302}, {"location", server_.url("/files/kavorent-runtime")}}}});
  ASSERT_TRUE(download("/moved", hash_));
  EXPECT_EQ(fs::file_size(target()), body_.size());
  // The exact list also fixes the order and shows that each address was asked for once.
  EXPECT_EQ(server_.paths(), (std::vector<std::string>{"/moved", "/files/kavorent-runtime"}));
}

}  // namespace
}  // namespace zendrik::runtime_manager
