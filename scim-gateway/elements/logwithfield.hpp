#pragma once
// Log entries that carry where they come from.
#include <optional>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"

namespace elements {

inline constexpr std::string_view kTokenPath = "/scim/v2/token";

// An entry with RequestMethod, RequestURL (the target as sent; the path alone for the token
// route, whose query may carry a password) and RemoteAddress.
platform::log::Entry loggerWithField(platform::log::Logger& logger,
                                     const platform::http::Request& request);

// An entry about a call to the connector: errorMessage (only with an error) and RequestURL.
platform::log::Entry LogFaTal(platform::log::Logger& logger,
                              const std::optional<platform::Error>& err, std::string_view endpoint);

}  // namespace elements
