#pragma once
// The request log: every entry about a request carries where it comes from.
#include <string_view>

#include "platform/http.hpp"
#include "platform/log.hpp"

namespace gateway::scim {

inline constexpr std::string_view kTokenPath = "/scim/v2/token";

// An entry with RequestMethod, RequestURL (the target as sent, secrets hidden and length bounded
// by platform::http::LoggedTarget; the path alone for the token route, whose query may carry a
// password) and RemoteAddress.
platform::log::Entry loggerWithField(platform::log::Logger& logger,
                                     const platform::http::Request& request);

// Logs "HTTP Request" with the request fields on `logger`, then calls `next`.
platform::http::Handler LogToScreen(platform::log::Logger& logger, platform::http::Handler next);

}  // namespace gateway::scim
