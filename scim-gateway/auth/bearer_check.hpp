#pragma once
// The bearer check in front of every SCIM route, and what it tells the handlers.
#include <chrono>
#include <functional>
#include <string_view>

#include "platform/config.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"

namespace gateway::auth {

class TokenWatch;

// The fixed issuer written into and expected in the tokens (not configurable).
inline constexpr std::string_view kIssuer = "Velmora";
// The claim that names the administrator who obtained a token ("sub" is the product name).
inline constexpr std::string_view kAdminClaim = "admin";

// A handler behind the bearer check. `subject` is who asked: the administrator who obtained the
// token the request was admitted with (its kAdminClaim), or its "sub" claim for a token that
// names none (issued before tokens carried it).
using AdmittedHandler =
    std::function<void(platform::http::Response& response, platform::http::Request& request,
                       std::string_view subject)>;

// Admits only requests with a bearer token this gateway could have issued (the signing key read
// from `config` at each request, the time from `now`), and calls `next` with the token's subject;
// refuses the others with 401, a bearer challenge and a SCIM error whose detail names the first
// failed check, logged on `logger`. With a `watch`, every token admitted, and every token of this
// gateway refused for its expiry, is told to it. All but `now` and `next` must outlive the
// handler.
platform::http::Handler ValidateJsonWebToken(
    const platform::ConfigStore& config, platform::log::Logger& logger,
    std::function<std::chrono::system_clock::time_point()> now, AdmittedHandler next,
    TokenWatch* watch = nullptr);

}  // namespace gateway::auth
