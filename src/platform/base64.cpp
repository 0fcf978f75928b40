#include "platform/base64.h"

#include <array>

namespace zendrik::platform {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kNotASymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> values_of(std::string_view symbols) {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotASymbol);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    values[static_cast<unsigned char>(symbols[i])] = static_cast<std::uint8_t>(i);
  return values;
}

constexpr auto kStandardValues = values_of(kStandard);
constexpr auto kUrlSafeValues = values_of(kUrlSafe);

std::string_view symbols_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::standard ? kStandard : kUrlSafe;
}

const std::array<std::uint8_t, 256>& values_for(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::standard ? kStandardValues : kUrlSafeValues;
}

Base64Error error_at(Base64Error::Rule rule, std::string_view text, std::size_t offset) {
  return {rule, static_cast<unsigned char>(text[offset]), offset};
}

}  // namespace

std::size_t base64_encoded_size(std::size_t size, Base64Padding padding) {
  if (padding == Base64Padding::required) return (size + 2) / 3 * 4;
  return size / 3 * 4 + (size % 3 == 0 ? 0 : size % 3 + 1);
}

void append_base64(std::string& out, std::string_view bytes, Base64Alphabet alphabet,
                   Base64Padding padding) {
  const std::size_t start = out.size();
  out.resize(start + base64_encoded_size(bytes.size(), padding));
  encode_base64_to(out.data() + start, bytes, alphabet, padding);
}

void encode_base64_to(char* to, std::string_view bytes, Base64Alphabet alphabet,
                      Base64Padding padding) {
  const std::string_view symbols = symbols_of(alphabet);
  const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{from[i]} << 16) | (std::uint32_t{from[i + 1]} << 8) |
                                std::uint32_t{from[i + 2]};
    *to++ = symbols[group >> 18];
    *to++ = symbols[(group >> 12) & 0x3F];
    *to++ = symbols[(group >> 6) & 0x3F];
    *to++ = symbols[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  std::uint32_t group = std::uint32_t{from[i]} << 16;
  if (rest == 2) group |= std::uint32_t{from[i + 1]} << 8;
  *to++ = symbols[group >> 18];
  *to++ = symbols[(group >> 12) & 0x3F];
  if (rest == 2) *to++ = symbols[(group >> 6) & 0x3F];
  if (padding == Base64Padding::required) {
    *to++ = '=';
    if (rest == 1) *to++ = '=';
  }
}

std::string encode_base64(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  std::string out;
  append_base64(out, bytes, alphabet, padding);
  return out;
}

[[nodiscard]] std::expected<std::string, Base64Error> decode_base64(std::string_view text,
                                                                    Base64Alphabet alphabet,
                                                                    Base64Padding padding) {
  using Rule = Base64Error::Rule;
  const auto& values = values_for(alphabet);

  // Symbols that carry data: the text without its padding.
  std::size_t data = text.size();
  if (padding == Base64Padding::required) {
    if (text.size() % 4 != 0)
      return std::unexpected(Base64Error{Rule::invalid_length, 0, text.size()});
    while (data > 0 && text.size() - data < 2 && text[data - 1] == '=') --data;
  } else if (text.size() % 4 == 1) {
    return std::unexpected(Base64Error{Rule::invalid_length, 0, text.size()});
  }

  for (std::size_t i = 0; i < data; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (values[byte] != kNotASymbol) continue;
    // A '=' inside the data: padding in the wrong place, when padding is
    // expected at all; otherwise a symbol of no alphabet.
    if (byte == '=' && padding == Base64Padding::required)
      return std::unexpected(error_at(Rule::invalid_padding, text, i));
    return std::unexpected(error_at(Rule::invalid_symbol, text, i));
  }
  // Padding is at most two symbols, so a lone symbol never ends the data.
  const std::size_t tail = data % 4;

  std::string out;
  out.resize(data / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  char* to = out.data();
  std::size_t i = 0;
  for (; i + 4 <= data; i += 4) {
    const std::uint32_t group =
        (std::uint32_t{values[static_cast<unsigned char>(text[i])]} << 18) |
        (std::uint32_t{values[static_cast<unsigned char>(text[i + 1])]} << 12) |
        (std::uint32_t{values[static_cast<unsigned char>(text[i + 2])]} << 6) |
        std::uint32_t{values[static_cast<unsigned char>(text[i + 3])]};
    *to++ = static_cast<char>(group >> 16);
    *to++ = static_cast<char>((group >> 8) & 0xFF);
    *to++ = static_cast<char>(group & 0xFF);
  }
  if (tail == 0) return out;
  std::uint32_t group = (std::uint32_t{values[static_cast<unsigned char>(text[i])]} << 18) |
                        (std::uint32_t{values[static_cast<unsigned char>(text[i + 1])]} << 12);
  if (tail == 3) group |= std::uint32_t{values[static_cast<unsigned char>(text[i + 2])]} << 6;
  // Bits past the last whole byte must be zero, or two texts would name the
  // same bytes.
  const std::uint32_t spare = tail == 2 ? (group & 0xFFFF) : (group & 0xFF);
  if (spare != 0) return std::unexpected(error_at(Rule::invalid_last_symbol, text, data - 1));
  *to++ = static_cast<char>(group >> 16);
  if (tail == 3) *to++ = static_cast<char>((group >> 8) & 0xFF);
  return out;
}

}  // namespace zendrik::platform
