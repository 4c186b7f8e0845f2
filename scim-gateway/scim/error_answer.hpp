#pragma once
// How every handler of the gateway answers an error: a status chosen by the error's kind, and a
// SCIM error body.
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"

namespace gateway::scim {

// Who answers. The kinds mean the same everywhere, but the token route and the bearer check
// answer some of them with statuses of their own.
enum class Answering {
  // The SCIM routes: a refused request or value (kInvalid, kRefused) is 400, kNotFound 404,
  // kConflict 409, anything else 500, which Azure AD retries.
  kResource,
  // POST /scim/v2/token: as kResource, but a token request the connector refuses is 406.
  kTokenIssue,
  // The bearer check, and a token that cannot be signed: 401, whatever the kind.
  kCredentials,
};

// What the client is told about an error. The detail is the handler's own words: the error's
// message may carry the connector's text, which goes to the log only.
struct ErrorReply {
  std::string detail;
  std::string scim_type;  // what is wrong with the request ("invalidValue", ...); "" for none
  Answering answering = Answering::kResource;
};

// SCIM's own media type (RFC 7644 section 3.1), which every SCIM answer declares. Requests are read
// whatever they declare, application/json included.
inline constexpr std::string_view kScimContentType = "application/scim+json";

// Sets `status` and the body to `body` by the platform's JSON rules, declared as kScimContentType.
void WriteScim(platform::http::Response& response, int status, const platform::json::Json& body);

// The one place where an error becomes an HTTP answer: the status of the error's kind for
// `reply.answering`, and a SCIM error body (application/scim+json) with that status and the reply.
// A 401 carries the bearer challenge "WWW-Authenticate: Bearer" (RFC 6750).
void AnswerError(platform::http::Response& response, const platform::Error& error,
                 ErrorReply reply);

}  // namespace gateway::scim
