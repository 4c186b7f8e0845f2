/*
 * Turns a request body into a SCIM resource, or else into a logged error and a finished error
 * answer. The three public overloads differ only in the type they fill and share one template, so
 * the log line and the answer's wording stay the same for each resource.
 */
#include "handlers/request_body.hpp"

#include <string>

#include "scim/error_answer.hpp"
#include "scim/request_log.hpp"

namespace gateway::handlers {

namespace {

// On false the response is already written, so the caller should return without touching it.
// `what` goes into the client's text as given: "group" yields "The body is not a valid group:
// ...".
template <typename Resource>
bool Decode(platform::log::Logger& logger, const platform::http::Request& request,
            platform::http::Response& response, std::string_view what, Resource& into) {
  auto decoded = scim::DecodeInto(request.body, into);
  if (decoded) return true;
  scim::loggerWithField(logger, request).Error(decoded.error().message);
  scim::AnswerError(
      response, decoded.error(),
      {"The body is not a valid " + std::string(what) + ": " + decoded.error().message,
       "invalidSyntax"});
  return false;
}

}  // namespace

bool DecodeBody(platform::log::Logger& logger, const platform::http::Request& request,
                platform::http::Response& response, std::string_view what, scim::UserObj& into) {
  return Decode(logger, request, response, what, into);
}

bool DecodeBody(platform::log::Logger& logger, const platform::http::Request& request,
                platform::http::Response& response, std::string_view what, scim::Group& into) {
  return Decode(logger, request, response, what, into);
}

bool DecodeBody(platform::log::Logger& logger, const platform::http::Request& request,
                platform::http::Response& response, std::string_view what,
                scim::UpdateOperation& into) {
  return Decode(logger, request, response, what, into);
}

}  // namespace gateway::handlers
