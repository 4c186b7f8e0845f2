#pragma once
// The HMAC key of the bearer tokens: the setting TOKEN_SIGNING_KEY, exactly 512 characters, each
// A-Z or 0-9, used as the bytes it is made of. Read for every use, so a changed key applies to
// the next request. Never logged or returned.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/config.hpp"
#include "platform/error.hpp"

namespace gateway::auth {

inline constexpr std::size_t kSigningKeyLength = 512;

// The configured key, or an error that names the setting and its form (never the value).
platform::Result<std::string> SigningKey(const platform::ConfigStore& config);

// A fresh key of the required form from the secure random source.
platform::Result<std::string> GenerateSigningKey();

}  // namespace gateway::auth
