#include "support/memory_fixture.h"

#include "memory_store/text_rules.h"

namespace zendrik::fixture {

// Messages of this median length in words (log-normal, spread as in every
// fixture) make a little fewer index rows than the developer's run asks for
// (141,763 of 142,224); the long chat's messages are lengthened by the rest.
constexpr double kMedianWords = 170;

ChatFixtureOptions memory_fixture_options(std::size_t chats) {
  ChatFixtureOptions options;
  options.chats = chats;
  options.median_words = kMedianWords;
  if (chats == kDeveloperRunChats) {
    options.index_rows = kDeveloperRunIndexRows;
    options.count_index_rows = index_rows_of;
  }
  return options;
}

std::size_t index_rows_of(const boost::json::value& message) {
  return memory_store::pieces(memory_store::message_text(message)).size();
}

}  // namespace zendrik::fixture
