#pragma once
// The few cryptographic building blocks both programs use, over OpenSSL.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform::crypto {

// Standard base64 with padding, and base64url without padding.
std::string Base64Encode(std::string_view bytes);
std::string Base64UrlEncode(std::string_view bytes);
// base64url with or without padding; nullopt for any other character or a bad length.
std::optional<std::string> Base64UrlDecode(std::string_view text);

// `count` bytes from the system's cryptographically secure random source.
Result<std::string> SecureRandomBytes(std::size_t count);

// Constant-time equality of two texts (their lengths are not secret).
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// `what`, followed by ": " and OpenSSL's text of its latest error when there is one.
std::string OpenSslErrorText(std::string_view what);

// HMAC-SHA256 of `data` under `key` (raw bytes), and the lower-case hex SHA-256 of `data`.
Result<std::string> HmacSha256(std::string_view key, std::string_view data);
Result<std::string> Sha256Hex(std::string_view data);

}  // namespace platform::crypto
