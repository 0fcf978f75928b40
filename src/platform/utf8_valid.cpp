// UTF-8 validity. On processors with AVX2 the bytes are checked 32 at a
// time by table lookups on the high and low halves of each byte and of the
// byte before it (the method of Keiser and Lemire, "Validating UTF-8 in less
// than one instruction per byte"); elsewhere is_valid_utf8_scalar (utf8.cpp)
// checks one sequence at a time.
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/text.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define ZENDRIK_UTF8_AVX2 1
#endif

namespace zendrik::platform {

#ifdef ZENDRIK_UTF8_AVX2

// Everything down to the dispatch is compiled for AVX2 and only called when
// the processor has it.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

// Each bit names one kind of error a pair of bytes can show; a pair is
// wrong when the same bit is set in all three lookups (the first byte's
// high and low half, the second byte's high half).
constexpr std::uint8_t kTooShort = 1 << 0;   // a lead, then no continuation
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0, then 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 then 90..BF, or F5..FF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED, then A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0 or C1
// F5..FF then 80..8F (kTooLarge misses that pair), and F0 then 80..8F: the
// two never share a lead's low half, so they share a bit.
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;
// Two continuations in a row: wrong unless a lead two or three bytes back
// asks for them, which the caller checks apart.
constexpr std::uint8_t kTwoConts = 1 << 7;
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

using Vec = __m256i;

// A lookup table of 16 entries, in both halves of the register (the
// shuffle looks up within each 128-bit half).
Vec table16(const std::array<std::uint8_t, 16>& entries) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries.data())));
}

struct Tables {
  Vec first_high, first_low, second_high;
};

Tables make_tables() {
  constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
  constexpr std::uint8_t kCont = kTooLong | kOverlong2 | kTwoConts;
  return {
      // The first byte's high half: ASCII, a continuation, then the leads
      // 1100, 1101, 1110 and 1111.
      table16({kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
               kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
               kTooShort | kOverlong3 | kSurrogate,
               kTooShort | kTooLarge | kTooLarge1000 | kOverlong4}),
      // The first byte's low half.
      table16({kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
               kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
               kLarge | kSurrogate, kLarge, kLarge}),
      // The second byte's high half.
      table16({kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
               kTooShort, kCont | kOverlong3 | kTooLarge1000 | kOverlong4,
               kCont | kOverlong3 | kTooLarge, kCont | kSurrogate | kTooLarge,
               kCont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort}),
  };
}

// The 32 bytes that end `n` bytes before the end of `input`: the last `n` of
// `previous`, then the first 32 - n of `input`. The byte shift is an
// immediate of the instruction, so the builtin takes it as a template
// constant: the intrinsic's wrapper would pass it as a variable in an
// unoptimised build.
template <int n>
Vec shifted_back(Vec input, Vec previous) {
  const Vec carry = _mm256_permute2x128_si256(previous, input, 0x21);
  return reinterpret_cast<Vec>(__builtin_ia32_palignr256(
      reinterpret_cast<__v4di>(input), reinterpret_cast<__v4di>(carry), (16 - n) * 8));
}

Vec high_half(Vec v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// Non-zero where the bytes of `input` (after those of `previous`) are not
// well-formed, the sequences that `input` leaves unfinished aside.
Vec block_errors(const Tables& t, Vec input, Vec previous) {
  const Vec prev1 = shifted_back<1>(input, previous);
  const Vec low_mask = _mm256_set1_epi8(0x0F);
  const Vec special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(t.first_high, high_half(prev1)),
                       _mm256_shuffle_epi8(t.first_low, _mm256_and_si256(prev1, low_mask))),
      _mm256_shuffle_epi8(t.second_high, high_half(input)));
  // The third byte of a three- or four-byte sequence, or the fourth of a
  // four-byte one, must be a continuation and is one exactly where the pair
  // check saw two continuations.
  const Vec third = _mm256_subs_epu8(shifted_back<2>(input, previous), _mm256_set1_epi8(0x60));
  const Vec fourth = _mm256_subs_epu8(shifted_back<3>(input, previous), _mm256_set1_epi8(0x70));
  const Vec must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must_continue, special);
}

// Non-zero where the block ends inside a sequence: a lead among its last
// three bytes that asks for more bytes than remain.
Vec unfinished(Vec input) {
  const auto c = [](int b) { return static_cast<char>(b); };
  const Vec limits =
      _mm256_setr_epi8(c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF),
                       c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF),
                       c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF),
                       c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xFF), c(0xEF), c(0xDF), c(0xBF));
  return _mm256_subs_epu8(input, limits);
}

bool is_valid_utf8_avx2(std::string_view bytes) {
  const Tables tables = make_tables();
  Vec previous = _mm256_setzero_si256();
  Vec errors = _mm256_setzero_si256();
  Vec open_end = _mm256_setzero_si256();
  const auto step = [&](Vec input) {
    if (_mm256_movemask_epi8(input) == 0) {
      // ASCII: right only when the block before finished its last sequence.
      errors = _mm256_or_si256(errors, open_end);
      open_end = _mm256_setzero_si256();
    } else {
      errors = _mm256_or_si256(errors, block_errors(tables, input, previous));
      open_end = unfinished(input);
    }
    previous = input;
  };
  const char* data = bytes.data();
  std::size_t at = 0;
  for (; at + 64 <= bytes.size(); at += 64) {
    const Vec a = _mm256_loadu_si256(reinterpret_cast<const Vec*>(data + at));
    const Vec b = _mm256_loadu_si256(reinterpret_cast<const Vec*>(data + at + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0 &&
        _mm256_testz_si256(open_end, open_end)) {
      previous = b;
      continue;
    }
    step(a);
    step(b);
    if (!_mm256_testz_si256(errors, errors)) return false;
  }
  for (; at + 32 <= bytes.size(); at += 32)
    step(_mm256_loadu_si256(reinterpret_cast<const Vec*>(data + at)));
  if (at < bytes.size()) {
    // The rest, followed by zero bytes: ASCII, which ends any sequence the
    // rest leaves open as a cut-short one.
    alignas(32) char rest[32] = {};
    std::memcpy(rest, data + at, bytes.size() - at);
    step(_mm256_load_si256(reinterpret_cast<const Vec*>(rest)));
  }
  errors = _mm256_or_si256(errors, open_end);
  return _mm256_testz_si256(errors, errors);
}

}  // namespace

#pragma GCC pop_options

bool is_valid_utf8(std::string_view bytes) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? is_valid_utf8_avx2(bytes) : is_valid_utf8_scalar(bytes);
}

#else

bool is_valid_utf8(std::string_view bytes) {
  return is_valid_utf8_scalar(bytes);
}

#endif

}  // namespace zendrik::platform
