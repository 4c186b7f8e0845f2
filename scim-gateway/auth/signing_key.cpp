/*
 * Reads and makes the key that signs tokens. SigningKey fetches the setting at each call and
 * refuses a value of the wrong form, while GenerateSigningKey draws random characters from
 * kAlphabet, which is the same set the form check accepts.
 */
#include "auth/signing_key.hpp"

#include <algorithm>

#include "auth/jwt.hpp"
#include "settings/keys.hpp"

namespace gateway::auth {
namespace {

using settings::kTokenSigningKeySetting;

// The 36 characters must agree with the ranges tested in IsWellFormedSigningKey, or generated keys
// would be refused when read back.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool IsWellFormedSigningKey(std::string_view key) {
  return key.size() == kSigningKeyLength && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

}  // namespace

platform::Result<std::string> SigningKey(const platform::ConfigStore& config) {
  std::string key = config.GetString(kTokenSigningKeySetting);
  if (key.empty()) {
    return platform::Fail(std::string(kTokenSigningKeySetting) +
                          " is not set: it must be 512 characters, each A-Z or 0-9 (make one "
                          "with \"scim-gateway keygen\")");
  }
  if (!IsWellFormedSigningKey(key)) {
    return platform::Fail(std::string(kTokenSigningKeySetting) +
                          " is malformed: it must be 512 characters, each A-Z or 0-9 (make one "
                          "with \"scim-gateway keygen\")");
  }
  return key;
}

platform::Result<std::string> GenerateSigningKey() {
  std::string key;
  key.reserve(kSigningKeyLength);
  // Bytes of 252 and above are dropped so that every character is equally likely (252 = 7 * 36).
  while (key.size() < kSigningKeyLength) {
    // Some bytes are usually dropped, about 4 in 256, so a second round often fills the rest; its
    // surplus is ignored once the key is full.
    auto bytes = jwt::SecureRandomBytes(kSigningKeyLength);
    if (!bytes) return std::unexpected(bytes.error());
    for (unsigned char byte : *bytes) {
      if (byte >= 252 || key.size() == kSigningKeyLength) continue;
      // Byte 36 wraps to 'A', and 251, the highest accepted, gives index 35, '9'.
      key += kAlphabet[byte % kAlphabet.size()];
    }
  }
  return key;
}

}  // namespace gateway::auth
