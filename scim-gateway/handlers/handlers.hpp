#pragma once
// The gateway's request handlers: plain functions of the services, the response and the request
// (and, behind the bearer check, who asked), which tests call without a socket. Each decodes the
// request, calls the connector and answers. No handler ends the process; every error answer goes
// through AnswerError (scim/error_answer.hpp).
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/services.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"
#include "scim/error_answer.hpp"
#include "scim/request_log.hpp"
#include "scim/resources.hpp"

namespace gateway::handlers {

using platform::http::Handler;
using platform::http::Request;
using platform::http::Response;

// The SCIM model and answers, used throughout the handlers.
using scim::Any, scim::AnswerError, scim::Answering, scim::ErrorReply, scim::Group,
    scim::GroupTemplate, scim::Json, scim::kGroupSchema, scim::kUserSchema, scim::ListResponse,
    scim::loggerWithField, scim::Operation, scim::RenderPlain, scim::ScimError,
    scim::UpdateOperation, scim::UserObj, scim::UserSchemas;

// GET /scim/v2: 200 "Velmora Vorn SCIM API"; logs nothing, reads nothing.
void Root(Response& response, Request& request);

// What GET /readyz answers: ready when the connector's health check answers 200. Otherwise the
// names of what is not ready: "connector" when it gives no readable answer; "management center"
// when it answers 503, with "ldap" and "azure" added when its report says they are not ok.
struct Readiness {
  bool ready = false;
  std::vector<std::string> not_ready;
  std::string detail;  // why, for the log and `check`; empty when ready. Never in the answer.
};
Readiness ReadinessOf(const platform::Result<connector_client::ConnectorHealth>& health);

// The form of every handler that reads the services: the services, the response to fill and the
// request.
using HandlerFunction = void(const Services& services, Response& response, Request& request);
// The form of the SCIM resource handlers, which the bearer check admits: they are told who asked
// (the token's subject), which the changes of a user pass on to the connector's audit trail.
using ResourceHandler = void(const Services& services, Response& response, Request& request,
                             std::string_view subject);

// The reply to a failed connector call of one kind.
struct ReplyForKind {
  platform::ErrorKind kind;
  ErrorReply reply;
};

// Logs a failed connector call and answers it with the reply `by_kind` names for its kind,
// `otherwise` for any other.
void AnswerConnectorFailure(const Services& services, Response& response, const Request& request,
                            const platform::Error& failure, ErrorReply otherwise,
                            std::initializer_list<ReplyForKind> by_kind = {});

// GET /healthz: 200 "ok\n" while the process serves; when the bearer tokens in use expire within
// 30 days, or one has expired, a second line "token <warning|error>: <detail>". Answered from
// memory at once: it asks nobody and logs nothing.
HandlerFunction Healthz;
// GET /readyz: 200 {"ready":true}, or 503 {"ready":false,"not_ready":[...]}. The route needs no
// token, so the reasons (error texts of the management center, LDAP and Azure) go to the log only.
// Both carry "token": {"state", "expires_at", "detail"} once a token was presented: its state
// "ok", "warning" (it expires within 30 days) or "error" (it has expired); an expiring token does
// not make the gateway unready, as other clients' tokens may still be good.
HandlerFunction Readyz;

// Discovery (RFC 7643 sections 5 to 7): what this service does, its resource types and the
// attributes it reads and answers. meta.location is under PublicBase, left out without one.
// An unknown resource type or schema answers 404.
HandlerFunction GetServiceProviderConfig, GetResourceTypes, GetResourceType, GetSchemas, GetSchema;
// The largest number of resources the gateway puts in one answer, as ServiceProviderConfig states
// it: it has no limit of its own (a page holds as many users as "count" asks, 20 by default), so
// this is the largest 32-bit integer, the widest value SCIM clients read reliably.
inline constexpr long long kMaxResults = 2147483647;

// Users. UpdateUser (PATCH) and ReplaceUser (PUT, a whole User, so with a userName) change a user
// the same way: only its enabled state can change. "active" in a request is true or false (a
// boolean, or that text in any letter case), else 400 invalidValue and the connector is not
// called; in every User answered it is a boolean, the administrator's state.
ResourceHandler GetUsers, GetUserById, PostUser, UpdateUser, ReplaceUser, DeleteUser;

// Groups: echoed, nothing is kept. ReplaceGroup (PUT) answers the group it is given.
ResourceHandler GetGroups, GetGroupById, CreateGroup, UpdateGroup, ReplaceGroup, DeleteGroup;

// A SCIM answer: a JSON body with the platform's JSON rules, declared as application/scim+json.
using scim::WriteScim;

}  // namespace gateway::handlers
