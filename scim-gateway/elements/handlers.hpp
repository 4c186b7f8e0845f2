#pragma once
// The gateway's request handlers: plain functions of the services, the response and the request,
// which tests call without a socket. No handler ends the process.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The request variable that carries the "sub" claim of an admitted bearer token to the handlers
// (no route pattern names a variable like it).
inline constexpr std::string_view kSubjectVar = "bearer.sub";
// That claim, "" when the request was not admitted by ValidateJsonWebToken.
std::string TokenSubject(const Request& request);

// GET /healthz: 200 "ok\n" while the process serves; reads nothing.
void Healthz(Response& response, Request& request);

// What GET /readyz answers: ready when the connector's health check answers 200. Otherwise the
// names of what is not ready: "connector" when it gives no readable answer; "management center"
// when it answers 503, with "ldap" and "azure" added when its report says they are not ok.
struct Readiness {
  bool ready = false;
  std::vector<std::string> not_ready;
  std::string detail;  // why, for an operator; empty when ready
};
Readiness ReadinessOf(const ConnectorResult<ConnectorHealth>& health);
// GET /readyz: 200 {"ready":true}, or 503 {"ready":false,"not_ready":[...],"detail":"..."}.
void Readyz(const Services& services, Response& response, Request& request);

// Discovery (RFC 7643 sections 5 to 7): what this service does, its resource types and the
// attributes it reads and answers. meta.location is under PublicBase, left out without one.
// An unknown resource type or schema answers 404.
void GetServiceProviderConfig(const Services& services, Response& response, Request& request);
void GetResourceTypes(const Services& services, Response& response, Request& request);
void GetResourceType(const Services& services, Response& response, Request& request);
void GetSchemas(const Services& services, Response& response, Request& request);
void GetSchema(const Services& services, Response& response, Request& request);
// The largest number of resources the gateway puts in one answer, as ServiceProviderConfig states
// it: it has no limit of its own (a page holds as many users as "count" asks, 20 by default), so
// this is the largest 32-bit integer, the widest value SCIM clients read reliably.
inline constexpr long long kMaxResults = 2147483647;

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

// Shared by the handlers: a JSON body (with the platform's JSON rules, always declared as
// application/json) and a SCIM error. Every error status the gateway's handlers answer goes
// through WriteScimError.
using platform::http::WriteJson;
void WriteScimError(Response& response, int status, std::string detail, std::string scim_type = "");

}  // namespace elements
