// Deterministic chat fixtures for benchmarks and tests of the memory store:
// chats of messages whose words follow a Zipf distribution over a fixed
// Russian-like and English-like vocabulary, with log-normal message lengths.
// The same options always give the same chats, byte for byte, on every
// machine (own random generator, no library distributions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

namespace zendrik::fixture {

struct ChatFixtureOptions {
  std::uint64_t seed = 20240521;
  std::size_t chats = 2000;               // ordinary chats
  std::size_t messages_per_chat = 50;     // in each ordinary chat
  std::size_t long_chat_messages = 1000;  // one extra chat; 0 for none
  std::size_t long_message_bytes = 2048;  // approximate size of its messages' text
  double median_words = 70;               // log-normal message length
  double length_sigma = 0.8;
  double yo_share = 0.3;  // share of "е" words written with "ё"
  // When non-zero (with count_index_rows): the long chat's messages are
  // lengthened, the first ones first, until the whole fixture makes exactly
  // this many index rows, as count_index_rows counts them for one message.
  // The count of messages stays the same. Construction throws when the
  // chats already make more index rows than this.
  std::size_t index_rows = 0;
  std::function<std::size_t(const boost::json::value& message)> count_index_rows;
};

struct FixtureChat {
  std::string chat_id;
  std::vector<boost::json::value> messages;  // {id, role, timestamp, content}
};

class ChatFixture {
 public:
  explicit ChatFixture(ChatFixtureOptions options = {});

  // Ordinary chats first, then the long chat (when there is one).
  std::size_t chat_count() const;
  std::size_t message_count() const;
  // Chat `index` (< chat_count()); each chat is generated on its own, so any
  // one can be made without the others.
  FixtureChat chat(std::size_t index) const;
  // The index of the long chat; chat_count() when there is none.
  std::size_t long_chat_index() const { return options_.chats; }

  // `words` words drawn as the chats draw them, for queries and edits.
  std::string text(std::uint64_t seed, std::size_t words) const;
  const ChatFixtureOptions& options() const { return options_; }

 private:
  void reach_index_rows();

  ChatFixtureOptions options_;
  // Per long-chat message, the blocks of text added to reach options_.index_rows.
  std::vector<std::size_t> added_blocks_;
  std::vector<std::string> russian_;
  std::vector<std::string> english_;
  std::vector<double> zipf_cdf_;
};

}  // namespace zendrik::fixture
