#pragma once
// The API answers only the gateway: every request but the health route must be signed under
// CONNECTOR_API_KEY (platform/api_signature.hpp), and every answer carries its proof, so that
// no other local process can call the API or stand in for it.
#include <string>

#include "platform/http.hpp"
#include "platform/log.hpp"

namespace connector::api {

// The key's setting: no dots, so that it can come from a systemd environment file.
inline constexpr char kApiKeySetting[] = "CONNECTOR_API_KEY";

// `next` behind the signature check: an unsigned, stale, replayed or wrongly signed request is
// answered 401 (and logged) without reaching it, and 503 (logged) when the memory of recent
// nonces is full. The answer to a request whose signature holds carries X-Connector-Proof for its
// nonce; no other answer does. An unsigned GET of the health route reaches `next` as it is: a
// request that reaches `next` with the signature's headers has passed the check.
platform::http::Handler SignedApi(platform::http::Handler next, std::string key,
                                  platform::log::Logger& log);

}  // namespace connector::api
