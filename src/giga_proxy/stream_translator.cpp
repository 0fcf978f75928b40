#include "giga_proxy/stream_translator.h"

namespace zendrik::giga_proxy {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct SequenceRule {
  std::size_t length;  // 0: the byte cannot start a sequence
  unsigned char second_low;
  unsigned char second_high;
};

// The well-formed UTF-8 table: the sequence length a lead byte announces
// and the range its second byte must fall in (later bytes are 80..BF).
SequenceRule rule_for(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Decodes `bytes` onto `out` and returns the number of bytes at the end
// that form an incomplete (but so far valid) sequence and were not decoded.
std::size_t decode_complete(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  std::size_t run_start = 0;  // start of well-formed bytes not yet copied
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const SequenceRule rule = rule_for(lead);
    std::size_t j = i + 1;
    bool ill_formed = rule.length == 0;
    for (std::size_t k = 1; !ill_formed && k < rule.length; ++k, ++j) {
      if (j == n) {
        out.append(bytes.substr(run_start, i - run_start));
        return n - i;
      }
      const auto byte = static_cast<unsigned char>(bytes[j]);
      const unsigned char low = k == 1 ? rule.second_low : 0x80;
      const unsigned char high = k == 1 ? rule.second_high : 0xBF;
      if (byte < low || byte > high) ill_formed = true;
    }
    if (ill_formed) {
      // The maximal subpart ends before the offending byte, which is then
      // decoded on its own; a lone bad lead byte is a subpart of one.
      const std::size_t end = rule.length == 0 ? i + 1 : j - 1;
      out.append(bytes.substr(run_start, i - run_start));
      out.append(kReplacement);
      i = end;
      run_start = i;
      continue;
    }
    i = j;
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
  joined.append(bytes);
  const std::size_t left = decode_complete(joined, out);
  partial.assign(joined, joined.size() - left, left);
}

StreamTranslator::Output StreamTranslator::feed(std::string_view bytes) {
  Output output;
  decode_utf8(partial_, bytes, output.text);
  line_.append(output.text);
  std::size_t start = 0;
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

std::string StreamTranslator::translate_line(std::string_view line) {
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  return translate_sse_line(line, counter_, state_, clock_);
}

}  // namespace zendrik::giga_proxy
