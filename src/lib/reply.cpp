/*
 * A held sink means an answer is still owed; moving from a reply or answering it clears the sink.
 */
#include "lib/reply.h"

namespace zendrik {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) sink_->deliver({false, boost::json::string(kUnansweredText)});
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) sink_->deliver({false, boost::json::string(kUnansweredText)});
}

void Reply::answer(Answer a) {
  if (!sink_) return;  // already answered: a second answer is dropped
  // Cleared first, so if deliver() throws, the destructor does not answer again.
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink->deliver(std::move(a));
}

}  // namespace zendrik
