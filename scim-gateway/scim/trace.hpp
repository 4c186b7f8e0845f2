#pragma once
// The SCIM trace: with SCIM_TRACE on, every SCIM request and answer is logged with its headers and
// body, for the cases the request line does not explain (a job Azure AD put in quarantine, a
// client's payload quirks). Secrets never reach it: the token route's password field and issued
// token, the Authorization header, and every member or field whose name names a secret (and the
// value of a PATCH operation whose path does) show as "[redacted]"; a body that is not JSON (or a
// form, on the token route) is not shown at all, since what it holds cannot be told apart.
#include <string>
#include <string_view>

#include "platform/config.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"

namespace gateway::scim {

// The longest body the trace shows, in bytes; a longer one is cut and marked.
inline constexpr std::size_t kTracedBodyLimit = 16 * 1024;

// Whether a member, field or header name names a secret: it holds "password", "passwd", "secret",
// "token", "key", "proof", "credential", "cookie" or "authorization", in any letter case.
bool NamesSecret(std::string_view name);

// `value` with every secret replaced by "[redacted]" (see above), at any depth.
platform::json::Json Redacted(platform::json::Json value);

// The request's body and headers as the trace shows them.
std::string TracedRequestBody(const platform::http::Request& request);
std::string TracedHeaders(const platform::http::Headers& headers);
// The answer's body as the trace shows it, for `request`.
std::string TracedAnswerBody(const platform::http::Request& request,
                             const platform::http::Response& response);

// Calls `next`; when SCIM_TRACE (read from `config` at each request) is on, logs the request
// before ("SCIM trace: request") and the answer after ("SCIM trace: answer") on `logger`, with
// the request fields. `config` and `logger` must outlive the handler.
platform::http::Handler Trace(const platform::ConfigStore& config, platform::log::Logger& logger,
                              platform::http::Handler next);

}  // namespace gateway::scim
