// Secure random strings and PKCE pairs (RFC 7636, method S256), shared by
// every OAuth flow of the application. No state is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/random.h"

namespace zendrik::auth {

// The unpadded URL-safe base64 text (RFC 4648, section 5) of the bytes.
std::string encode_base64url_unpadded(std::string_view bytes);

// The platform's secure random text; an OAuth state takes 24 bytes (32
// characters), a verifier 32 (43).
using platform::base64_url_random;

struct PkcePair {
  std::string verifier;   // 43 characters; stays with the flow until the code exchange
  std::string challenge;  // base64url(SHA-256(verifier)); goes into the authorization URL
};

// The challenge of a verifier for the method S256.
std::string pkce_challenge(std::string_view verifier);

// A fresh verifier of 32 random bytes and its S256 challenge.
PkcePair pkce_pair();

}  // namespace zendrik::auth
