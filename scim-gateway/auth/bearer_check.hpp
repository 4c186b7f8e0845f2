#pragma once
// The bearer check in front of every SCIM route, and what it tells the handlers.
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "services.hpp"

namespace gateway::auth {

// The fixed issuer written into and expected in the tokens (not configurable).
inline constexpr std::string_view kIssuer = "Velmora";

// The request variable that carries the "sub" claim of an admitted bearer token to the handlers
// (no route pattern names a variable like it).
inline constexpr std::string_view kSubjectVar = "bearer.sub";
// That claim, "" when the request was not admitted by ValidateJsonWebToken.
std::string TokenSubject(const platform::http::Request& request);

// Admits only requests with a bearer token this gateway could have issued; refuses the others
// with 401 and a SCIM error whose detail names the first failed check.
platform::http::Handler ValidateJsonWebToken(const Services& services,
                                             platform::http::Handler next);

}  // namespace gateway::auth
