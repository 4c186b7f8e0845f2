#pragma once
// The gateway's request handlers: plain functions of the services, the response and the request,
// which tests call without a socket. No handler ends the process.
#include <optional>
#include <string>
#include <string_view>

#include "elements/resources.hpp"
#include "elements/services.hpp"
#include "platform/http.hpp"

namespace elements {

using platform::http::Handler;
using platform::http::Request;
using platform::http::Response;

// The fixed issuer written into and expected in the tokens (not configurable).
inline constexpr std::string_view kIssuer = "Velmora";

// GET /scim/v2: 200 "Velmora Vorn SCIM API"; logs nothing, reads nothing.
void Root(Response& response, Request& request);

// Logs "HTTP Request" with the request fields, then calls `next`.
Handler LogToScreen(const Services& services, Handler next);

// Admits only requests with a bearer token this gateway could have issued; refuses the others
// with 401 and a SCIM error whose detail names the first failed check.
Handler ValidateJsonWebToken(const Services& services, Handler next);

// POST /scim/v2/token. Errors are SCIM error bodies: 400 for a missing field, 406 when the
// connector refuses (its reason as the detail), 500 when the connector cannot decide.
void GetToken(const Services& services, Response& response, Request& request);
// Empty user name, then product name, then password (after trimming) gives 400.
std::optional<ErrorTemplate> validateTokenRequest(const TokenRequest& request);
// "/" and "+" become "0".
std::string replaceSlashesAndPlus(std::string text);

// Users.
void GetUsers(const Services& services, Response& response, Request& request);
void GetUserById(const Services& services, Response& response, Request& request);
void PostUser(const Services& services, Response& response, Request& request);
void UpdateUser(const Services& services, Response& response, Request& request);
void DeleteUser(const Services& services, Response& response, Request& request);

// Groups: echoed, nothing is kept.
void GetGroups(const Services& services, Response& response, Request& request);
void GetGroupById(const Services& services, Response& response, Request& request);
void CreateGroup(const Services& services, Response& response, Request& request);
void UpdateGroup(const Services& services, Response& response, Request& request);
void DeleteGroup(const Services& services, Response& response, Request& request);

// Shared by the handlers: a JSON body (with the platform's JSON rules) and a SCIM error. Every
// error status the gateway's handlers answer goes through WriteScimError.
void WriteJson(Response& response, int status, const Json& body);
void WriteScimError(Response& response, int status, std::string detail, std::string scim_type = "");

}  // namespace elements
