#pragma once
// The body of a SCIM request, decoded for a handler: a body that does not decode is answered 400
// invalidSyntax in one place, the same way for every resource.
#include <string_view>

#include "platform/http.hpp"
#include "platform/log.hpp"
#include "scim/resources.hpp"

namespace gateway::handlers {

// Decodes the request's body into `into`. When it does not decode, logs why, answers 400
// invalidSyntax ("The body is not a valid <what>: <why>") and gives false.
bool DecodeBody(platform::log::Logger& logger, const platform::http::Request& request,
                platform::http::Response& response, std::string_view what, scim::UserObj& into);
bool DecodeBody(platform::log::Logger& logger, const platform::http::Request& request,
                platform::http::Response& response, std::string_view what, scim::Group& into);
bool DecodeBody(platform::log::Logger& logger, const platform::http::Request& request,
                platform::http::Response& response, std::string_view what,
                scim::UpdateOperation& into);

}  // namespace gateway::handlers
