/*
 * Answers the root route and holds what other handlers share: request logging, the token's subject
 * and the error body.
 */
#include "elements/handlers.hpp"

#include <utility>

#include "elements/logwithfield.hpp"

namespace elements {

void Root(Response& response, Request&) {
  response.status = 200;
  response.body = "Velmora Vorn SCIM API";
}

std::string TokenSubject(const Request& request) {
  auto found = request.vars.find(std::string(kSubjectVar));
  return found == request.vars.end() ? "" : found->second;
}

Handler LogToScreen(const Services& services, Handler next) {
  // The closure owns its copies because it outlives this call. Logging comes first, so the entry
  // exists even if the handler fails.
  return [services, next = std::move(next)](Response& response, Request& request) {
    loggerWithField(*services.logger, request).Info("HTTP Request");
    next(response, request);
  };
}

void WriteScimError(Response& response, int status, std::string detail, std::string scim_type) {
  WriteJson(response, status, ToJson(ScimError{status, std::move(detail), std::move(scim_type)}));
}

}  // namespace elements
