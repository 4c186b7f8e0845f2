/*
 * Builds and takes apart compact signed tokens for tests. MakeToken encodes header and claims,
 * joins them with a dot, and appends the encoded HMAC of that text; SplitToken and UrlDecode64 go
 * the other way, from token to parts to bytes. The functions share no state.
 */
#pragma once
// Token helpers written directly on OpenSSL, independent of the gateway's own token code, so that
// the tests check it against a second implementation.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace gateway_test {

inline std::string UrlEncode64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Comparing `i + 2` with the size avoids subtracting from an unsigned size, which would wrap for
  // inputs under two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  // The one or two bytes left give two or three characters and no '=' padding: "A" becomes "QQ"
  // and "Hi" becomes "SGk".
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63]};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63]};
  }
  return out;
}

inline std::string UrlDecode64(std::string_view text) {
  auto value = [](char c) -> unsigned {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // Expects text in the URL alphabet: whatever the tests above do not match counts as 63, as '_'
    // does.
    return c == '-' ? 62 : 63;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    buffer = (buffer << 6) | value(c);
    bits += 6;
    // At most six bits wait between characters, so one character completes at most one byte. "SGk"
    // carries 18 bits: two bytes come out and the last two bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

inline std::string HmacWith(const EVP_MD* digest, std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  HMAC(digest, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &length);
  // Keeps only the bytes the digest produced, 64 for SHA-512. They are raw and may include zeros,
  // hence the explicit length.
  return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

// A compact token with the given header and claims, signed under `key` with `digest`
// (nullptr: the signature part is `fixed_signature`).
inline std::string MakeToken(const platform::json::Json& header, const platform::json::Json& claims,
                             std::string_view key, const EVP_MD* digest = EVP_sha512(),
                             std::string fixed_signature = "") {
  const std::string input = UrlEncode64(header.dump()) + "." + UrlEncode64(claims.dump());
  // The HMAC covers the encoded text with its dot, not the JSON. With a null digest the key is
  // unused and `fixed_signature` goes in unencoded; left empty, the token ends in a dot.
  return input + "." + (digest ? UrlEncode64(HmacWith(digest, key, input)) : fixed_signature);
}

inline std::vector<std::string> SplitToken(const std::string& token) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(token.substr(start, dot - start));
  }
  // Adds what follows the last dot even when empty: "a.b." gives "a", "b" and "", and text without
  // a dot gives one part.
  parts.push_back(token.substr(start));
  return parts;
}

}  // namespace gateway_test
