#include "platform/base64.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZENDRIK_BASE64_AVX2 1
#endif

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
  const std::size_t size = start + base64_encoded_size(bytes.size(), padding);
  // The encoder writes every character: the new room is not zero-filled
  // first (megabytes for a model stream's chunk).
  out.resize_and_overwrite(size, [&](char* text, std::size_t) {
    encode_base64_to(text + start, bytes, alphabet, padding);
    return size;
  });
}

#ifdef ZENDRIK_BASE64_AVX2
namespace {

// Bytes the vector encoder takes per step (24 in, 32 characters out), and
// the input it must be able to read for one: the second 16-byte load starts
// 12 bytes in.
constexpr std::size_t kVectorStepBytes = 24;
constexpr std::size_t kVectorReadBytes = 28;

// Encodes whole steps of 24 bytes with AVX2 (the shuffle and multiply
// method of Muła and Lemire) as long as 28 bytes remain readable; answers
// the bytes it took, always a multiple of 3, so the rest continues the same
// encoding.
__attribute__((target("avx2"))) std::size_t encode_vector_steps(char* to, const unsigned char* from,
                                                                std::size_t size,
                                                                Base64Alphabet alphabet) {
  // Per 128-bit lane: the 12 bytes of four groups, each group's three bytes
  // spread over a 32-bit word as b1 b0 b2 b1 so that two multiplications move
  // its four 6-bit values into the word's four bytes.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0,
                                          2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i high_mask = _mm256_set1_epi32(0x0fc0fc00);
  const __m256i high_shift = _mm256_set1_epi32(0x04000040);
  const __m256i low_mask = _mm256_set1_epi32(0x003f03f0);
  const __m256i low_shift = _mm256_set1_epi32(0x01000010);
  // The value added to a 6-bit value to reach its symbol, by range: 0-25
  // (class 13) 'A', 26-51 (class 0) 'a' - 26, 52-61 (classes 1-10) '0' - 52,
  // 62 and 63 (classes 11, 12) their own symbols.
  const char plus = alphabet == Base64Alphabet::standard ? '+' : '-';
  const char slash = alphabet == Base64Alphabet::standard ? '/' : '_';
  const auto offset = [](int symbol, int value) { return static_cast<char>(symbol - value); };
  const char digit = offset('0', 52);
  const __m256i offsets = _mm256_setr_epi8(
      offset('a', 26), digit, digit, digit, digit, digit, digit, digit, digit, digit, digit,
      offset(plus, 62), offset(slash, 63), 'A', 0, 0, offset('a', 26), digit, digit, digit, digit,
      digit, digit, digit, digit, digit, digit, offset(plus, 62), offset(slash, 63), 'A', 0, 0);
  const __m256i above_letters = _mm256_set1_epi8(51);
  const __m256i capitals_end = _mm256_set1_epi8(26);
  const __m256i capitals_class = _mm256_set1_epi8(13);

  std::size_t done = 0;
  for (; size - done >= kVectorReadBytes; done += kVectorStepBytes) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done + 12));
    const __m256i groups =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
    const __m256i values =
        _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(groups, high_mask), high_shift),
                        _mm256_mullo_epi16(_mm256_and_si256(groups, low_mask), low_shift));
    __m256i classes = _mm256_subs_epu8(values, above_letters);
    classes = _mm256_or_si256(
        classes, _mm256_and_si256(_mm256_cmpgt_epi8(capitals_end, values), capitals_class));
    const __m256i symbols = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, classes));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + done / 3 * 4), symbols);
  }
  return done;
}

bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

}  // namespace
#endif

void encode_base64_to(char* to, std::string_view bytes, Base64Alphabet alphabet,
                      Base64Padding padding) {
  const std::string_view symbols = symbols_of(alphabet);
  const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
#ifdef ZENDRIK_BASE64_AVX2
  if (bytes.size() >= kVectorReadBytes && has_avx2()) {
    i = encode_vector_steps(to, from, bytes.size(), alphabet);
    to += i / 3 * 4;
  }
#endif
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
