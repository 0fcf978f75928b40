// Translation of one streamed GigaChat chat answer (server-sent events), fed
// in reads cut anywhere. Bytes are decoded as UTF-8 with an incomplete
// character kept for the next read; every complete line is translated with
// translate_sse_line. The output does not depend on where the reads end.
#pragma once

#include "giga_proxy/answer.h"
#include "giga_proxy/content_filter.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zendrik::giga_proxy {

class StreamTranslator {
 public:
  struct Output {
    std::string text;   // the text decoded from this read (for the debug log)
    std::string bytes;  // what to send to the client now
  };

  explicit StreamTranslator(Clock clock = now_ms) : clock_(clock) {}

  // Takes the next read of GigaChat's body.
  Output feed(std::string_view bytes);

  // The stream has ended: translates a non-empty last line that had no line
  // feed and returns it (without a line feed). An incomplete character at
  // the end becomes one U+FFFD.
  std::string finish();

 private:
  std::string translate_line(std::string_view line);

  std::string partial_;      // the bytes of an incomplete UTF-8 character
  std::string line_;         // decoded text after the last line feed
  std::size_t scanned_ = 0;  // bytes of line_ known to hold no line feed
  std::uint64_t counter_ = 0;
  ContentFilter state_;
  Clock clock_;
};

// Decodes `bytes` as UTF-8 onto `out`, replacing each maximal ill-formed
// subpart with U+FFFD. An incomplete but so far valid sequence at the end is
// moved into `partial` (and `partial`'s earlier bytes are decoded first).
void decode_utf8(std::string& partial, std::string_view bytes, std::string& out);

}  // namespace zendrik::giga_proxy
