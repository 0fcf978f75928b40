#include "lib/json.h"

#include <fmt/format.h>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

namespace zendrik {
namespace json = boost::json;

namespace {

// Builds values like Boost.JSON's own parser, except for doubles: Boost 1.81
// converts decimal text to double inexactly (a large share of 17-digit
// numbers come out one unit off), so the text of every non-integer number is
// converted again with std::from_chars, which is exact.
struct ValueBuilder {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  // `temp` holds the stack of values under construction (the finished
  // value is allocated from the storage given to reset()), so small
  // documents build without allocating it.
  ValueBuilder(unsigned char* temp, std::size_t size) : stack(json::storage_ptr(), temp, size) {}

  json::value_stack stack;
  std::string number;  // the parts of a number split across input chunks
  bool number_out_of_range = false;

  // When set, an object that names one member twice ends the parse. The
  // keys of every open object are kept here (one run per nesting level,
  // starting at the offsets in `key_runs`) and compared when it closes.
  bool refuse_repeated_keys = false;
  bool repeated_key = false;
  std::vector<std::string> keys;
  std::vector<std::size_t> key_runs;
  std::string key;  // the parts of a key split across input chunks

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    if (refuse_repeated_keys) key_runs.push_back(keys.size());
    return true;
  }
  bool on_object_end(std::size_t n, json::error_code& ec) {
    if (refuse_repeated_keys) {
      const std::size_t start = key_runs.back();
      key_runs.pop_back();
      if (n > 1) {
        std::vector<std::string_view> names(keys.begin() + static_cast<std::ptrdiff_t>(start),
                                            keys.end());
        std::sort(names.begin(), names.end());
        if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
          repeated_key = true;
          ec = json::error::exception;
          return false;
        }
      }
      keys.resize(start);
    }
    stack.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t n, json::error_code&) {
    stack.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (refuse_repeated_keys) key.append(s.data(), s.size());
    stack.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (refuse_repeated_keys) {
      key.append(s.data(), s.size());
      keys.push_back(std::move(key));
      key.clear();
    }
    stack.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    stack.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    number.clear();
    stack.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    number.clear();
    stack.push_uint64(u);
    return true;
  }
  bool on_double(double approx, json::string_view s, json::error_code& ec) {
    number.append(s.data(), s.size());
    double exact = 0.0;
    auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), exact);
    if (err == std::errc::result_out_of_range) {
      if (std::isinf(approx)) {
        number_out_of_range = true;
        ec = json::error::exception;
        return false;
      }
      exact = std::signbit(approx) || number.starts_with('-') ? -0.0 : 0.0;
    } else if (err != std::errc{} || end != number.data() + number.size()) {
      exact = approx;  // cannot happen for text the parser accepted
    }
    number.clear();
    stack.push_double(exact);
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    stack.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

std::string error_text(std::string_view what, std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", what, line, offset - line_start + 1);
}

// The writer's output: the string's room written through a raw cursor and
// grown in doubling steps, so that each piece costs a bounds check and a
// copy instead of a call into std::string. The unused room is cut off when
// the sink ends.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {
    const std::size_t used = out.size();
    out_.resize(std::max(used + 64, out_.capacity()));
    at_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

  void put(char c) {
    if (at_ == end_) grow(1);
    *at_++ = c;
  }
  void put(std::string_view text) {
    if (static_cast<std::size_t>(end_ - at_) < text.size()) grow(text.size());
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  // Room for at least `n` more bytes, written through cursor() and
  // committed with advance().
  char* cursor(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
    return at_;
  }
  void advance(char* to) { at_ = to; }

 private:
  void grow(std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(at_ - out_.data());
    out_.resize(std::max(out_.size() * 2, used + n));
    at_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

// Whether any of the 8 bytes in `word` needs escaping: below 0x20, '"' or
// '\\' (the classic "has a byte less than n" and "has a zero byte" tests).
constexpr bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t control = (word - kOnes * 0x20) & ~word;
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  return ((control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs) !=
         0;
}

void write_string(Sink& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  std::size_t copied = 0;  // bytes of `s` before this are already written
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight plain bytes are stepped over at once; a block that holds a
    // byte to escape (or the short tail) goes byte by byte.
    std::size_t block_end = s.size();
    if (i + 8 <= s.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + i, sizeof word);
      if (!needs_escape(word)) {
        i += 8;
        continue;
      }
      block_end = i + 8;
    }
    for (; i < block_end; ++i) {
      const char c = s[i];
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && c != '"' && c != '\\') continue;
      out.put(s.substr(copied, i - copied));
      copied = i + 1;
      switch (c) {
        case '"': out.put("\\\""); break;
        case '\\': out.put("\\\\"); break;
        case '\b': out.put("\\b"); break;
        case '\f': out.put("\\f"); break;
        case '\n': out.put("\\n"); break;
        case '\r': out.put("\\r"); break;
        case '\t': out.put("\\t"); break;
        default: {
          const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
          out.put(std::string_view(escape, sizeof escape));
        }
      }
    }
  }
  out.put(s.substr(copied));
  out.put('"');
}

bool plain_tail(std::string_view s) {
  return std::ranges::none_of(
      s, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; });
}

// An integer in decimal, without a temporary string.
template <typename Integer>
void write_integer(Sink& out, Integer n) {
  constexpr std::size_t kDigits = 24;
  char* at = out.cursor(kDigits);
  out.advance(std::to_chars(at, at + kDigits, n).ptr);
}

// Shortest round-trip digits from std::to_chars, laid out the way Rust's ryu
// and serde_json lay them out: plain notation with at least one fractional
// digit for magnitudes in [1e-5, 1e16), exponent notation ("1e300",
// "1.5e-7") outside.
void write_double(Sink& out, double d) {
  if (!std::isfinite(d)) {
    out.put("null");
    return;
  }
  char buf[64];
  auto [end, err] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, err == std::errc{} ? static_cast<std::size_t>(end - buf) : 0);
  if (sci.starts_with('-')) {
    out.put('-');
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (digits == "0") {
    out.put("0.0");
    return;
  }
  // value = digits * 10^k; 10^(kk-1) <= value < 10^kk
  const std::string_view all = digits;
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out.put(all);
    for (int i = 0; i < k; ++i) out.put('0');
    out.put(".0");
  } else if (kk > 0 && kk <= 16) {
    out.put(all.substr(0, static_cast<std::size_t>(kk)));
    out.put('.');
    out.put(all.substr(static_cast<std::size_t>(kk)));
  } else if (kk > -5 && kk <= 0) {
    out.put("0.");
    for (int i = 0; i < -kk; ++i) out.put('0');
    out.put(all);
  } else {
    out.put(digits[0]);
    if (length > 1) {
      out.put('.');
      out.put(all.substr(1));
    }
    out.put(fmt::format("e{}", kk - 1));
  }
}

void write_value(Sink& out, const json::value& v, bool sorted) {
  switch (v.kind()) {
    case json::kind::null: out.put("null"); break;
    case json::kind::bool_: out.put(v.get_bool() ? "true" : "false"); break;
    case json::kind::int64: write_integer(out, v.get_int64()); break;
    case json::kind::uint64: write_integer(out, v.get_uint64()); break;
    case json::kind::double_: write_double(out, v.get_double()); break;
    case json::kind::string: write_string(out, v.get_string()); break;
    case json::kind::array: {
      out.put('[');
      bool first = true;
      for (const json::value& item : v.get_array()) {
        if (!first) out.put(',');
        first = false;
        write_value(out, item, sorted);
      }
      out.put(']');
      break;
    }
    case json::kind::object: {
      const json::object& object = v.get_object();
      out.put('{');
      bool first = true;
      auto write_member = [&](const json::key_value_pair& member) {
        if (!first) out.put(',');
        first = false;
        write_string(out, member.key());
        out.put(':');
        write_value(out, member.value(), sorted);
      };
      if (sorted) {
        std::vector<const json::key_value_pair*> members;
        members.reserve(object.size());
        for (const json::key_value_pair& member : object) members.push_back(&member);
        // std::string_view compares as unsigned bytes (char_traits<char>).
        std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) {
          return std::string_view(a->key()) < std::string_view(b->key());
        });
        for (const json::key_value_pair* member : members) write_member(*member);
      } else {
        for (const json::key_value_pair& member : object) write_member(member);
      }
      out.put('}');
      break;
    }
  }
}

}  // namespace

namespace {

[[nodiscard]] std::expected<json::value, JsonSyntaxError> parse_located(
    std::string_view text, json::storage_ptr storage, bool refuse_repeated_keys = false) {
  json::parse_options options;
  options.max_depth = kJsonMaxDepth;
  unsigned char temp[BOOST_JSON_STACK_BUFFER_SIZE];
  json::basic_parser<ValueBuilder> parser(options, temp, sizeof temp);
  parser.handler().stack.reset(std::move(storage));
  parser.handler().refuse_repeated_keys = refuse_repeated_keys;
  json::error_code ec;
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = json::error::extra_data;
  if (ec) {
    std::string what = parser.handler().number_out_of_range ? "number out of range"
                       : parser.handler().repeated_key      ? "repeated object member"
                                                            : std::string(ec.message());
    return std::unexpected(JsonSyntaxError{error_text(what, text, used), used});
  }
  return parser.handler().stack.release();
}

}  // namespace

[[nodiscard]] std::expected<json::value, std::string> parse_json(std::string_view text) {
  return parse_json(text, json::storage_ptr());
}

[[nodiscard]] std::expected<json::value, std::string> parse_json(std::string_view text,
                                                                 json::storage_ptr storage) {
  auto parsed = parse_located(text, std::move(storage));
  if (!parsed) return std::unexpected(std::move(parsed.error().text));
  return std::move(*parsed);
}

[[nodiscard]] std::expected<json::value, JsonSyntaxError> parse_json_located(
    std::string_view text) {
  return parse_located(text, json::storage_ptr());
}

[[nodiscard]] std::expected<json::value, std::string> parse_json_unique_keys(
    std::string_view text) {
  auto parsed = parse_located(text, json::storage_ptr(), true);
  if (!parsed) return std::unexpected(std::move(parsed.error().text));
  return std::move(*parsed);
}

std::string to_sorted_json(const json::value& value) {
  std::string out;
  {
    Sink sink(out);
    write_value(sink, value, true);
  }
  return out;
}

std::string to_json(const json::value& value) {
  std::string out;
  append_json(out, value);
  return out;
}

void append_json(std::string& out, const json::value& value) {
  Sink sink(out);
  write_value(sink, value, false);
}

std::string to_json_string(std::string_view text) {
  std::string out;
  {
    Sink sink(out);
    write_string(sink, text);
  }
  return out;
}

void append_sorted_json(std::string& out, const json::value& value) {
  Sink sink(out);
  write_value(sink, value, true);
}

void append_json_string(std::string& out, std::string_view text) {
  Sink sink(out);
  write_string(sink, text);
}

bool json_string_is_plain(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (needs_escape(word)) return false;
  }
  return plain_tail(text.substr(i));
}

}  // namespace zendrik
