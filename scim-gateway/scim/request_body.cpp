/*
 * Decodes a request body into a SCIM record and, when that fails, logs the error and writes the
 * 400 answer itself, so that a caller only has to stop on false. The DecodeBody overloads share
 * one template, in which the record's type selects the matching DecodeInto.
 */
#include "scim/request_body.hpp"

#include <string>

#include "scim/error_answer.hpp"
#include "scim/request_log.hpp"

namespace gateway::scim {

namespace {

// On false, `into` may already hold the members read before the failing one and should not be
// used.
template <typename Resource>
bool Decode(platform::log::Logger& logger, const platform::http::Request& request,
            platform::http::Response& response, std::string_view what, Resource& into) {
  auto decoded = DecodeInto(request.body, into);
  if (decoded) return true;
  loggerWithField(logger, request).Error(decoded.error().message);
  AnswerError(response, decoded.error(),
              {"The body is not a valid " + std::string(what) + ": " + decoded.error().message,
               "invalidSyntax"});
  return false;
}

}  // namespace

bool DecodeBody(platform::log::Logger& logger, const platform::http::Request& request,
                platform::http::Response& response, std::string_view what, UserObj& into) {
  return Decode(logger, request, response, what, into);
}

bool DecodeBody(platform::log::Logger& logger, const platform::http::Request& request,
                platform::http::Response& response, std::string_view what, Group& into) {
  return Decode(logger, request, response, what, into);
}

bool DecodeBody(platform::log::Logger& logger, const platform::http::Request& request,
                platform::http::Response& response, std::string_view what, UpdateOperation& into) {
  return Decode(logger, request, response, what, into);
}

}  // namespace gateway::scim
