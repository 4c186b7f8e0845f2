// A bearer token as a client sends it (before a "~~~" line), and claims to sign (after it).
// Properties:
//  - a token verifies only when its signature is the HMAC of exactly its first two parts as
//    received;
//  - a token signed here verifies, and fails as soon as one byte of its signed part changes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/jwt.hpp"
#include "fuzz_input.hpp"
#include "platform/json.hpp"

namespace {

namespace jwt = gateway::auth::jwt;
using platform::json::Json;

constexpr std::string_view kKey = "fuzz-signing-key-0123456789-abcdefghijklmnopqrstuvwxyz";
constexpr std::int64_t kNow = 1796983200;

platform::Result<std::string> AnyHmacKey(const Json&) { return std::string(kKey); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::Parts(fuzz::AsText(data, size), 2);
  const std::string_view token = parts[0];
  if (auto claims = jwt::ParseAndVerify(token, AnyHmacKey, kNow)) {
    FUZZ_CHECK(claims->is_object());
    const std::size_t last_dot = token.rfind('.');
    const std::string_view signed_part = token.substr(0, last_dot);
    std::string_view signature = token.substr(last_dot + 1);
    while (signature.ends_with('=')) signature.remove_suffix(1);
    const auto header =
        Json::parse(jwt::Base64UrlDecode(signed_part.substr(0, signed_part.find('.'))).value_or(""),
                    nullptr, false);
    FUZZ_CHECK(header.is_object() && header["alg"].is_string());
    const auto mac = jwt::Hmac(header["alg"].get<std::string>(), kKey, signed_part);
    FUZZ_CHECK(mac.has_value());
    FUZZ_CHECK(jwt::Base64UrlEncode(*mac) == signature);
  }

  // Claims of the second part (a JSON object, or else a text claim), signed here.
  Json claims = Json::parse(parts[1], nullptr, false);
  if (!claims.is_object()) claims = Json{{"sub", Json(std::string(parts[1]))}};
  claims.erase("exp");
  claims.erase("iat");
  claims.erase("nbf");
  static constexpr std::string_view kAlgorithms[] = {"HS256", "HS384", "HS512"};
  const Json header = {{"alg", kAlgorithms[fuzz::Choice(parts[1]) % 3]}, {"typ", "JWT"}};
  const auto signed_token = jwt::Sign(header, claims, kKey);
  FUZZ_CHECK(signed_token.has_value());
  const std::string& made = *signed_token;
  const auto verified = jwt::ParseAndVerify(made, AnyHmacKey, kNow);
  FUZZ_CHECK(verified.has_value());
  const std::size_t signed_end = made.rfind('.');
  const std::size_t at = (parts[1].size() * 31 + fuzz::Choice(parts[1])) % signed_end;
  std::string changed = made;
  changed[at] = changed[at] == 'A' ? 'B' : 'A';
  FUZZ_CHECK(!jwt::ParseAndVerify(changed, AnyHmacKey, kNow).has_value());
  return 0;
}
