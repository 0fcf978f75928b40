// A memory database file cut short underneath the open store (a disk that
// fails, a network home that goes away, another program truncating it):
// reads answer SQLite's error and the program goes on. Pages are read
// with read(), which reports the short file; pages reached through a memory
// map of the file would fault with SIGBUS instead and end the process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <type_traits>

#include "search_fixture.h"

namespace zendrik::memory_store::test {
namespace {

// The words of the stored chats; "common" is in every message, so a search
// for it walks the whole index.
std::string message_text(int chat, int message) {
  std::string text = "common";
  for (int word = 0; word < 40; ++word) {
    const int n = (chat * 131 + message * 17 + word * 7) % 600;
    text += fmt::format(" w{}{}{}", static_cast<char>('a' + n % 26),
                        static_cast<char>('a' + n / 26 % 26), static_cast<char>('a' + n / 676));
  }
  return text;
}

// The answer of an operation as "error: <text>" or "value: <JSON>".
using Operation = std::function<std::string(AppHandle&, std::string_view)>;

template <class T>
std::string answer_text(const std::expected<T, std::string>& answer) {
  if (!answer) return "error: " + answer.error();
  if constexpr (std::is_same_v<T, boost::json::value>)
    return "value: " + boost::json::serialize(*answer);
  return "value";
}

class DamagedFile : public SearchTest {
 protected:
  // Fills the account's file, moves every page from the log into the file,
  // lets the connection's page cache go (so the next statements read the
  // file), then cuts the file to its first page and runs `operation`. Runs
  // in the death-test child, which prints the answer and exits 0 when the
  // operation returned.
  [[noreturn]] void answer_on_cut_file(std::string_view account, const Operation& operation) {
    for (int chat = 0; chat < 120; ++chat) {
      boost::json::array messages;
      for (int m = 0; m < 10; ++m)
        messages.push_back(boost::json::object{{"role", m % 2 == 0 ? "user" : "assistant"},
                                               {"timestamp", 1000 + m},
                                               {"content", message_text(chat, m)}});
      if (!write(account, fmt::format("c{}", chat), boost::json::serialize(messages))) _exit(2);
    }
    auto settled = with_connection(
        app_, account, [](sqlite::Connection& db) -> std::expected<void, std::string> {
          if (auto done = db.execute("pragma wal_checkpoint(truncate)"); !done) return done;
          return db.execute("pragma shrink_memory");
        });
    if (!settled) _exit(3);
    if (::truncate(file_of(account).c_str(), 4096) != 0) _exit(4);
    std::fprintf(stderr, "answer: %s\n", operation(app_, account).c_str());
    std::fflush(stderr);
    _exit(0);
  }
};

TEST_F(DamagedFile, ReadsOfAFileCutShortAnswerAndTheProcessLives) {
  constexpr const char* kMalformed = "answer: error: database disk image is malformed";
  const struct {
    const char* account;
    Operation operation;
    const char* answer;
  } cases[] = {
      {"search",
       [](AppHandle& app, std::string_view account) {
         return answer_text(memory_search(app, account, "common", {}, std::nullopt, 8));
       },
       kMalformed},
      {"read-chat",
       [](AppHandle& app, std::string_view account) {
         return answer_text(chat_store_read(app, std::string(account), "c113"));
       },
       kMalformed},
      {"write-chat",
       [](AppHandle& app, std::string_view account) {
         return answer_text(chat_store_write(app, std::string(account), "c101",
                                             json_list(R"([{"content":"changed"}])")));
       },
       kMalformed},
      // A chat window ends at the first row that cannot be read: nothing read
      // is nothing found.
      {"read-reference",
       [](AppHandle& app, std::string_view account) {
         return answer_text(memory_read(app, account, "chat:c97#5"));
       },
       "answer: value: null"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(answer_on_cut_file(c.account, c.operation), ::testing::ExitedWithCode(0), c.answer)
        << c.account;
  }
}

}  // namespace
}  // namespace zendrik::memory_store::test
