/*
 * Turns arbitrarily cut reads of an event stream into translated lines. Each read passes two
 * buffers: `partial_` holds back the bytes of an unfinished character, and `line_` holds decoded
 * text until its line feed arrives. finish() flushes both and belongs after the last feed(), since
 * it treats whatever is left as complete.
 */
#include "giga_proxy/stream_translator.h"

#include "platform/text.h"

namespace zendrik::giga_proxy {
namespace {

constexpr std::string_view kReplacement = platform::kReplacementCharacterUtf8;

// Decodes `bytes` onto `out` and returns the number of bytes at the end
// that form an incomplete (but so far valid) sequence and were not decoded.
std::size_t decode_complete(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  std::size_t run_start = 0;  // start of well-formed bytes not yet copied
  const std::size_t n = bytes.size();
  while (i < n) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const platform::Utf8Decoded d = platform::decode_utf8_at(bytes, i);
    // For "a" followed by a lone 0xD0, "a" is copied and 1 is returned, so the caller keeps that
    // byte for the next read.
    if (d.cut_short) {
      out.append(bytes.substr(run_start, i - run_start));
      return n - i;
    }
    if (!d.well_formed) {
      // Each maximal ill-formed subpart becomes one U+FFFD.
      out.append(bytes.substr(run_start, i - run_start));
      out.append(kReplacement);
      run_start = i + d.length;
    }
    i += d.length;
  }
  out.append(bytes.substr(run_start));
  return 0;
}

}  // namespace

void decode_utf8(std::string& partial, std::string_view bytes, std::string& out) {
  if (partial.empty()) {
    const std::size_t left = decode_complete(bytes, out);
    partial.assign(bytes.substr(bytes.size() - left));
    return;
  }
  std::string joined = std::move(partial);
  // The kept bytes go in front: 0xD0 from one read and 0x96 starting the next decode together as
  // one character.
  joined.append(bytes);
  const std::size_t left = decode_complete(joined, out);
  partial.assign(joined, joined.size() - left, left);
}

StreamTranslator::Output StreamTranslator::feed(std::string_view bytes) {
  Output output;
  decode_utf8(partial_, bytes, output.text);
  line_.append(output.text);
  std::size_t start = 0;
  // Only the first search starts at `scanned_`, as older text is known to hold no line feed; later
  // ones start after the line just cut.
  for (std::size_t end = line_.find('\n', scanned_); end != std::string::npos;
       end = line_.find('\n', start)) {
    output.bytes.append(translate_line(std::string_view(line_).substr(start, end - start)));
    output.bytes.push_back('\n');
    start = end + 1;
  }
  line_.erase(0, start);
  scanned_ = line_.size();
  return output;
}

std::string StreamTranslator::finish() {
  if (!partial_.empty()) {
    line_.append(kReplacement);
    partial_.clear();
  }
  std::string out;
  if (!line_.empty()) out = translate_line(line_);
  line_.clear();
  scanned_ = 0;
  return out;
}

// Dropping "\r" here turns CRLF input into LF output, as feed() adds back only "\n".
std::string StreamTranslator::translate_line(std::string_view line) {
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  return translate_sse_line(line, counter_, state_, clock_);
}

}  // namespace zendrik::giga_proxy
