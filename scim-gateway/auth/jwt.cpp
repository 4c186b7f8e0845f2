#include "auth/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <vector>

namespace gateway::auth::jwt {
namespace {

std::string OpenSslErrorText(std::string_view what) {
  std::array<char, 256> buffer{};
  const unsigned long code = ERR_get_error();
  if (code == 0) return std::string(what);
  ERR_error_string_n(code, buffer.data(), buffer.size());
  return std::string(what) + ": " + buffer.data();
}

const EVP_MD* Digest(std::string_view algorithm) {
  if (algorithm == "HS256") return EVP_sha256();
  if (algorithm == "HS384") return EVP_sha384();
  if (algorithm == "HS512") return EVP_sha512();
  return nullptr;
}

bool IsBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::optional<Json> DecodeJsonObject(std::string_view part) {
  auto text = Base64UrlDecode(part);
  if (!text) return std::nullopt;
  Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

// A registered time claim, looked at only when it is a non-zero number.
std::optional<double> TimeClaim(const Json& claims, const char* name) {
  auto found = claims.find(name);
  if (found == claims.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace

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

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  std::size_t padding = 0;
  while (!text.empty() && text.back() == '=' && padding < 2) {
    text.remove_suffix(1);
    ++padding;
  }
  if (text.size() % 4 == 1) return std::nullopt;
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  std::string standard;
  standard.reserve(text.size() + 3);
  for (char c : text) {
    if (!IsBase64UrlChar(c)) return std::nullopt;
    standard += c == '-' ? '+' : c == '_' ? '/' : c;
  }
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

platform::Result<std::string> SecureRandomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return platform::Fail(OpenSslErrorText("reading the secure random source failed"));
  }
  return out;
}

platform::Result<std::string> Hmac(std::string_view algorithm, std::string_view key,
                                   std::string_view data) {
  const EVP_MD* digest = Digest(algorithm);
  if (digest == nullptr) {
    return platform::Fail("unsupported signing method: " + std::string(algorithm));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  static const unsigned char kEmptyKey = 0;
  const void* key_bytes = key.empty() ? &kEmptyKey : static_cast<const void*>(key.data());
  if (HMAC(digest, key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
           &length) == nullptr) {
    return platform::Fail(OpenSslErrorText("signing the token failed"));
  }
  return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

platform::Result<std::string> Sign(const Json& header, const Json& claims, std::string_view key) {
  auto algorithm = header.find("alg");
  if (algorithm == header.end() || !algorithm->is_string()) {
    return platform::Fail("the token header names no signing method");
  }
  // dump() with strict UTF-8 handling throws on invalid text; replace it instead.
  const std::string signing_input =
      Base64UrlEncode(header.dump(-1, ' ', false, Json::error_handler_t::replace)) + "." +
      Base64UrlEncode(claims.dump(-1, ' ', false, Json::error_handler_t::replace));
  auto mac = Hmac(algorithm->get<std::string>(), key, signing_input);
  if (!mac) return std::unexpected(mac.error());
  return signing_input + "." + Base64UrlEncode(*mac);
}

platform::Result<Json> ParseAndVerify(std::string_view token, const KeyFunc& key_func,
                                      std::int64_t now) {
  const std::size_t first_dot = token.find('.');
  const std::size_t second_dot =
      first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos ||
      token.find('.', second_dot + 1) != std::string_view::npos) {
    return platform::Fail("token contains an invalid number of segments");
  }
  const std::string_view signing_input = token.substr(0, second_dot);
  std::string_view signature = token.substr(second_dot + 1);

  auto header = DecodeJsonObject(token.substr(0, first_dot));
  auto claims = DecodeJsonObject(token.substr(first_dot + 1, second_dot - first_dot - 1));
  if (!header || !claims) return platform::Fail("token is malformed");

  auto algorithm = header->find("alg");
  if (algorithm == header->end() || !algorithm->is_string() ||
      Digest(algorithm->get<std::string>()) == nullptr) {
    return platform::Fail("signing method (alg) is unavailable");
  }
  auto key = key_func(*header);
  if (!key) return std::unexpected(key.error());

  auto mac = Hmac(algorithm->get<std::string>(), *key, signing_input);
  if (!mac) return std::unexpected(mac.error());
  while (signature.ends_with('=')) signature.remove_suffix(1);
  // Compared as text so that a changed character in the unused low bits also fails.
  if (!ConstantTimeEquals(Base64UrlEncode(*mac), signature)) {
    return platform::Fail("signature is invalid");
  }

  const auto current = static_cast<double>(now);
  if (auto exp = TimeClaim(*claims, "exp"); exp && current > *exp) {
    return platform::Fail("token is expired");
  }
  if (auto iat = TimeClaim(*claims, "iat"); iat && current < *iat) {
    return platform::Fail("token used before issued");
  }
  if (auto nbf = TimeClaim(*claims, "nbf"); nbf && current < *nbf) {
    return platform::Fail("token is not valid yet");
  }
  return std::move(*claims);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace gateway::auth::jwt
