// What a command function may receive besides its JSON arguments: the
// application handle and the identity of the calling web view. The shell
// implements these; tests fake them.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "lib/dialogs.h"

namespace zendrik {

class StateRegistry;

// The web view a call came from, as the shell knows it. Nothing in here is
// taken from what page script says.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string top_level_url;
};

// Pushes a named event with a JSON payload to the interface.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const boost::json::value& payload) = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual StateRegistry& states() = 0;
  virtual EventSink& events() = 0;
  // Asks the event loop to end; the exit routine then runs once.
  virtual void request_exit(int code) = 0;
  // Native dialogs; a handle without a window cancels every one.
  virtual Dialogs& dialogs() { return no_dialogs_; }

 private:
  CancellingDialogs no_dialogs_;
};

}  // namespace zendrik
