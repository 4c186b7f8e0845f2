#pragma once
// The connector's internal API as the gateway speaks it: requests signed under the shared key,
// answers that carry their proof (platform/api_signature.hpp).
#include <optional>
#include <string>

#include "platform/http.hpp"
#include "testsupport/call.hpp"

namespace testsupport {

// A key for tests that need one fixed (at least 32 characters).
inline constexpr char kTestApiKey[] = "test-connector-api-key-0123456789abcdef";

// Call() signed under `key`; the answer's proof is checked and reported in `proven`.
struct SignedAnswer : Answer {
  bool proven = false;
};
SignedAnswer SignedCall(const std::string& key, const std::string& method, const std::string& url,
                        const std::string& body = "", HeaderList headers = {},
                        std::optional<std::string> nonce = std::nullopt);

// A token-permission request to `url` as the gateway sends it: the password's proof for the
// request's nonce, never the password.
SignedAnswer TokenPermissionCall(const std::string& key, const std::string& url,
                                 const std::string& product, const std::string& user,
                                 const std::string& password);

// `handler` whose answers carry the proof under `key`, as the connector's do: for stand-ins.
platform::http::Handler ProvingAnswers(std::string key, platform::http::Handler handler);

}  // namespace testsupport
