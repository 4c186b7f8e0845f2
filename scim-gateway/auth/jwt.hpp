#pragma once
// JSON Web Tokens in compact form (RFC 7515, RFC 7519), HMAC algorithms only, over OpenSSL.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"

namespace gateway::auth::jwt {

using platform::json::Json;

// The base64 forms, the random source and the constant-time comparison are the platform's.
using platform::crypto::Base64Encode;
using platform::crypto::Base64UrlDecode;
using platform::crypto::Base64UrlEncode;
using platform::crypto::ConstantTimeEquals;
using platform::crypto::SecureRandomBytes;

// HMAC of `data` under `key` with the algorithm named HS256, HS384 or HS512.
platform::Result<std::string> Hmac(std::string_view algorithm, std::string_view key,
                                   std::string_view data);

// header.claims.signature, signed with the header's "alg" (an HMAC algorithm).
platform::Result<std::string> Sign(const Json& header, const Json& claims, std::string_view key);

// Gives the key for a parsed, not yet verified header, or an error to refuse its algorithm.
using KeyFunc = std::function<platform::Result<std::string>(const Json& header)>;

// Parses a compact token and verifies its signature only: both JSON parts objects, the header's
// algorithm accepted by `key_func` and one of HS256/HS384/HS512, the signature equal (in constant
// time) to the HMAC of the first two parts as received. Gives the claims, whatever their times say.
platform::Result<Json> VerifySignature(std::string_view token, const KeyFunc& key_func);

// Whether "exp", "iat" and "nbf" (each only when a non-zero number) allow the claims at `now`
// (seconds since the epoch): an error naming the first that does not.
platform::Result<> CheckTimes(const Json& claims, std::int64_t now);

// Parses and verifies a compact token: both JSON parts objects, the header's algorithm accepted
// by `key_func` and one of HS256/HS384/HS512, the signature equal (in constant time) to the HMAC
// of the first two parts as received, and "exp", "iat", "nbf" (each only when a non-zero number)
// consistent with `now` (seconds since the epoch). Gives the claims.
platform::Result<Json> ParseAndVerify(std::string_view token, const KeyFunc& key_func,
                                      std::int64_t now);

}  // namespace gateway::auth::jwt
