/*
 * Hashes the verifier's text with SHA-256 through OpenSSL and writes the raw digest as unpadded
 * URL-safe base64, which gives the challenge that travels beside a fresh random verifier.
 */
#include "auth/pkce.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace zendrik::auth {

std::string encode_base64url_unpadded(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact unpadded length, 4n/3 rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over fills two characters and two bytes fill three; the unused low bits of the
  // last character are zero and no "=" is added.
  if (rest == 1) {
    const unsigned n = byte(i) << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
  } else if (rest == 2) {
    const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
  }
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
      1) {
    // The function has no error result, and going on would encode an unfilled digest as if it were
    // a challenge.
    std::fputs("zendrik-desktop: SHA-256 is unavailable\n", stderr);
    std::abort();
  }
  return encode_base64url_unpadded(
      std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

PkcePair pkce_pair() {
  PkcePair pair;
  pair.verifier = base64_url_random(32);
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

}  // namespace zendrik::auth
