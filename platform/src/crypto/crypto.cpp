/*
 * Wraps OpenSSL's random source, digests and MAC, and converts between bytes and base64 text. Byte
 * strings travel in std::string and may contain zero bytes. A failing OpenSSL call becomes an
 * error with the library's own reason, while text that does not decode gives nullopt. The
 * functions keep no state between calls.
 */
#include "platform/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>

namespace platform::crypto {
namespace {

bool IsBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

// Takes the oldest entry off this thread's OpenSSL error queue, so call it right after the
// failure. With an empty queue the result is `what` alone.
std::string OpenSslErrorText(std::string_view what) {
  std::array<char, 256> buffer{};
  const unsigned long code = ERR_get_error();
  if (code == 0) return std::string(what);
  ERR_error_string_n(code, buffer.data(), buffer.size());
  return std::string(what) + ": " + buffer.data();
}

// Each group of up to 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a terminating NUL
// that needs room too: 4 bytes take 9, and the resize leaves 8. The size must fit an int.
std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out = Base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Padding may be left out or be complete, but not partial: "QQ" and "QQ==" both give "A", while
// "QQ=" is refused.
std::optional<std::string> Base64UrlDecode(std::string_view text) {
  std::size_t padding = 0;
  while (!text.empty() && text.back() == '=' && padding < 2) {
    text.remove_suffix(1);
    ++padding;
  }
  // One character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  std::string standard;
  standard.reserve(text.size() + 3);
  for (char c : text) {
    if (!IsBase64UrlChar(c)) return std::nullopt;
    standard += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  // EVP_DecodeBlock needs whole groups of four. For "QQ" the fill is 2: three bytes are decoded
  // and the last two dropped.
  const std::size_t fill = (4 - standard.size() % 4) % 4;
  standard.append(fill, '=');
  std::string out(standard.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(standard.data()),
                                      static_cast<int>(standard.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(static_cast<std::size_t>(written) - fill);
  return out;
}

Result<std::string> SecureRandomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return Fail(OpenSslErrorText("reading the secure random source failed"));
  }
  return out;
}

// The time taken may reveal the length, but not where the contents differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> HmacSha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  static const unsigned char kEmptyKey = 0;
  // An empty view may hold a null pointer, so HMAC gets the address of a static byte instead; with
  // length 0 it is not read.
  const void* key_bytes = key.empty() ? &kEmptyKey : static_cast<const void*>(key.data());
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
           &length) == nullptr) {
    return Fail(OpenSslErrorText("computing an HMAC failed"));
  }
  // These are the raw 32 bytes, not text, and may include zeros, hence the explicit length.
  return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

Result<std::string> Sha256Hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    return Fail(OpenSslErrorText("computing a SHA-256 digest failed"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(std::size_t{2} * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so 0x3f becomes "3f". Signature and Proof sign this text, so even a switch
    // to upper case would change their results.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace platform::crypto
