// The chat fixture of the memory-store benchmarks. The developer's run (the
// default 2,000 chats of 50 messages and the long chat of 1,000) indexes
// into exactly kDeveloperRunIndexRows rows, counted with the store's own
// text rules; other sizes keep whatever their chats make.
#pragma once

#include <cstddef>

#include "support/chat_fixture.h"

namespace zendrik::fixture {

inline constexpr std::size_t kDeveloperRunChats = 2000;
inline constexpr std::size_t kDeveloperRunIndexRows = 142'224;

// The fixture's options for `chats` ordinary chats.
ChatFixtureOptions memory_fixture_options(std::size_t chats = kDeveloperRunChats);

// The rows the memory index makes of one chat message.
std::size_t index_rows_of(const boost::json::value& message);

}  // namespace zendrik::fixture
