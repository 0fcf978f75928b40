// The one answer of one command call. A Reply is owned by whoever runs the
// command; it answers exactly once, and answers with a fixed error text if it
// is destroyed unanswered, so a call can never hang in the interface.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace zendrik {

inline constexpr std::string_view kUnansweredText = "the command ended without an answer";

struct Answer {
  bool ok = false;
  // The result on success; on failure the error text as a JSON string, or
  // the owner's error record as a JSON object.
  boost::json::value value;
};

// Where answers go (the shell posts them to its main loop). Must be safe to
// call from any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void deliver(Answer answer) = 0;
};

class Reply {
 public:
  explicit Reply(std::shared_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(boost::json::value value) { answer({true, std::move(value)}); }
  void reject(std::string_view text) { answer({false, boost::json::string(text)}); }
  void reject_record(boost::json::value record) { answer({false, std::move(record)}); }
  bool answered() const { return sink_ == nullptr; }

 private:
  void answer(Answer a);
  std::shared_ptr<ReplySink> sink_;
};

}  // namespace zendrik
