/*
 * Builds and verifies signed tokens. Sign and VerifySignature both compute their MAC through Hmac,
 * and Digest alone decides which algorithm names exist, so the two sides accept the same set.
 * ParseAndVerify checks the signature before the times, which means that a time error from it
 * concerns claims whose signature held. The functions keep no state between calls; the key comes
 * from the caller, directly or through a KeyFunc.
 */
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

// Names match exactly, case included. Anything else, "none" among them, gives nullptr, which
// callers must test before using the digest.
const EVP_MD* Digest(std::string_view algorithm) {
  if (algorithm == "HS256") return EVP_sha256();
  if (algorithm == "HS384") return EVP_sha384();
  if (algorithm == "HS512") return EVP_sha512();
  return nullptr;
}

std::optional<Json> DecodeJsonObject(std::string_view part) {
  auto text = Base64UrlDecode(part);
  if (!text) return std::nullopt;
  // With exceptions off, a parse failure yields a discarded value, which is no object, so the
  // check below covers both bad JSON and JSON of another type.
  Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

// A registered time claim, looked at only when it is a non-zero number.
std::optional<double> TimeClaim(const Json& claims, const char* name) {
  auto found = claims.find(name);
  if (found == claims.end() || !found->is_number()) return std::nullopt;
  // Read as double, so a fractional time is honoured and not cut to whole seconds.
  const double value = found->get<double>();
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace





platform::Result<std::string> Hmac(std::string_view algorithm, std::string_view key,
                                   std::string_view data) {
  const EVP_MD* digest = Digest(algorithm);
  if (digest == nullptr) {
    return platform::Fail("unsupported signing method: " + std::string(algorithm));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  // An empty view may have a null data(), so HMAC is given the address of a real byte together
  // with length 0.
  static const unsigned char kEmptyKey = 0;
  const void* key_bytes = key.empty() ? &kEmptyKey : static_cast<const void*>(key.data());
  if (HMAC(digest, key_bytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
           &length) == nullptr) {
    return platform::Fail(platform::crypto::OpenSslErrorText("signing the token failed"));
  }
  // The buffer fits the largest digest; only the bytes written are returned: 32 for HS256, 48 for
  // HS384, 64 for HS512.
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
  // The MAC covers the encoded text including the dot between the parts, the same bytes
  // VerifySignature cuts out of a received token.
  auto mac = Hmac(algorithm->get<std::string>(), key, signing_input);
  if (!mac) return std::unexpected(mac.error());
  return signing_input + "." + Base64UrlEncode(*mac);
}

platform::Result<Json> VerifySignature(std::string_view token, const KeyFunc& key_func) {
  const std::size_t first_dot = token.find('.');
  // A missing first dot carries npos into second_dot, so one test below covers both. For "a.b.c"
  // the dots are at 1 and 3, and a third dot is refused.
  const std::size_t second_dot =
      first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos ||
      token.find('.', second_dot + 1) != std::string_view::npos) {
    return platform::Fail("token contains an invalid number of segments");
  }
  // The text is taken as received and not rebuilt from the parsed JSON, whose spacing or member
  // order could differ and change the MAC.
  const std::string_view signing_input = token.substr(0, second_dot);
  std::string_view signature = token.substr(second_dot + 1);

  auto header = DecodeJsonObject(token.substr(0, first_dot));
  auto claims = DecodeJsonObject(token.substr(first_dot + 1, second_dot - first_dot - 1));
  if (!header || !claims) return platform::Fail("token is malformed");

  // The algorithm is settled before key_func is asked, so the callback can rely on "alg" being a
  // string that Digest knows. The rest of the header is still unverified at that point.
  auto algorithm = header->find("alg");
  if (algorithm == header->end() || !algorithm->is_string() ||
      Digest(algorithm->get<std::string>()) == nullptr) {
    return platform::Fail("signing method (alg) is unavailable");
  }
  auto key = key_func(*header);
  if (!key) return std::unexpected(key.error());

  // The expected signature is computed afresh and encoded, and trailing '=' is stripped from the
  // received one before the two texts are compared.
  auto mac = Hmac(algorithm->get<std::string>(), *key, signing_input);
  if (!mac) return std::unexpected(mac.error());
  while (signature.ends_with('=')) signature.remove_suffix(1);
  // Compared as text so that a changed character in the unused low bits also fails.
  if (!ConstantTimeEquals(Base64UrlEncode(*mac), signature)) {
    return platform::Fail("signature is invalid");
  }
  return std::move(*claims);
}

platform::Result<> CheckTimes(const Json& claims, std::int64_t now) {
  // The comparisons are strict and allow no leeway: with "exp" 1000 a token passes at 1000 and
  // fails at 1001, while "iat" or "nbf" of 1000 passes from 1000 on. A claim that is absent, zero
  // or not a number is skipped.
  const auto current = static_cast<double>(now);
  if (auto exp = TimeClaim(claims, "exp"); exp && current > *exp) {
    return platform::Fail("token is expired");
  }
  if (auto iat = TimeClaim(claims, "iat"); iat && current < *iat) {
    return platform::Fail("token used before issued");
  }
  if (auto nbf = TimeClaim(claims, "nbf"); nbf && current < *nbf) {
    return platform::Fail("token is not valid yet");
  }
  return {};
}

platform::Result<Json> ParseAndVerify(std::string_view token, const KeyFunc& key_func,
                                      std::int64_t now) {
  auto claims = VerifySignature(token, key_func);
  if (!claims) return claims;
  // Claims reach this check only after the signature held. A caller that must tell an expired
  // token of its own from a forged one can call the two steps separately.
  if (auto times = CheckTimes(*claims, now); !times) return std::unexpected(times.error());
  return claims;
}

}  // namespace gateway::auth::jwt
