// Attribute values read from raw start-tag text, as the result-page and feed
// readers find it, without building a document.
#include "web_content/links.h"

#include "platform/text.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace zendrik::web_content {
namespace {

// The named references pages use in attribute values. A no-break space
// becomes a plain one: the values end up in one-line titles and addresses.
struct AttributeReference {
  std::string_view name;
  std::string_view text;
};
constexpr AttributeReference kAttributeReferences[] = {
    {"lt", "<"},         {"gt", ">"},         {"amp", "&"},         {"quot", "\""},
    {"apos", "'"},       {"nbsp", " "},       {"mdash", "\u2014"},  {"ndash", "\u2013"},
    {"laquo", "\u00AB"}, {"raquo", "\u00BB"}, {"hellip", "\u2026"},
};

// A reference's name is at most this long, so a stray "&" costs little.
constexpr std::size_t kMaxAttributeReferenceName = 10;

bool is_tag_blank(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_tag_separator(char c) {
  return is_tag_blank(c) || c == '/' || c == '<' || c == '>';
}

bool ends_attribute_name(char c) {
  return is_tag_blank(c) || c == '/' || c == '=' || c == '>';
}

// "#1105", "#x451" or "#X451": the code point, when it is a Unicode scalar
// value.
std::optional<char32_t> numeric_attribute_reference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  name.remove_prefix(1);
  unsigned radix = 10;
  if (name[0] == 'x' || name[0] == 'X') {
    radix = 16;
    name.remove_prefix(1);
  }
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;  // at most nine digits: no overflow
  for (char c : name) {
    unsigned digit = 16;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (radix == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (radix == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Appends the text a reference stands for; false when it is none we know.
bool append_attribute_reference(std::string& out, std::string_view name) {
  for (const auto& reference : kAttributeReferences) {
    if (reference.name == name) {
      out += reference.text;
      return true;
    }
  }
  auto code_point = numeric_attribute_reference(name);
  if (!code_point) return false;
  char buffer[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, *code_point);
  out.append(buffer, length);
  return true;
}

// The raw value with its character references replaced; an "&" that starts
// no known reference stays, and so does the rest of what follows it.
std::string decode_attribute_references(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '&') {
      std::size_t semicolon = raw.substr(i + 1, kMaxAttributeReferenceName + 1).find(';');
      if (semicolon != std::string_view::npos &&
          append_attribute_reference(out, raw.substr(i + 1, semicolon))) {
        i += semicolon + 1;
        continue;
      }
    }
    out += raw[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  std::size_t i = 0;
  const std::size_t n = tag.size();
  auto skip_blanks = [&] {
    while (i < n && is_tag_blank(tag[i])) ++i;
  };
  while (i < n) {
    while (i < n && is_tag_separator(tag[i])) ++i;
    if (i == n) break;
    if (tag[i] == '=') {
      ++i;
      continue;
    }
    std::size_t name_start = i;
    while (i < n && !ends_attribute_name(tag[i])) ++i;
    std::string_view found = tag.substr(name_start, i - name_start);
    skip_blanks();
    if (i == n) break;
    if (tag[i] != '=') continue;  // no value: this character starts the next name
    ++i;
    skip_blanks();
    std::string_view raw;
    if (i < n && (tag[i] == '"' || tag[i] == '\'')) {
      std::size_t close = tag.find(tag[i], i + 1);
      std::size_t end = close == std::string_view::npos ? n : close;
      raw = tag.substr(i + 1, end - i - 1);
      i = close == std::string_view::npos ? n : close + 1;
    } else {
      std::size_t start = i;
      while (i < n && !is_tag_blank(tag[i]) && tag[i] != '>') ++i;
      raw = tag.substr(start, i - start);
    }
    if (platform::equals_ignoring_ascii_case(found, name)) return decode_attribute_references(raw);
  }
  return std::nullopt;
}

}  // namespace zendrik::web_content
