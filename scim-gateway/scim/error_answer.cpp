/*
 * Turns a platform error into a SCIM HTTP answer: the error's kind and the answering route pick
 * the status, and the caller's reply supplies the text. The error's own message is not read here,
 * so nothing of it reaches the client unless the caller copied it into the reply.
 */
#include "scim/error_answer.hpp"

#include <utility>

#include "scim/resources.hpp"

namespace gateway::scim {
namespace {

int ErrorStatus(platform::ErrorKind kind, Answering answering) {
  using platform::ErrorKind;
  // Decided ahead of the switch, so that even kNotFound or kFailed gives 401 here.
  if (answering == Answering::kCredentials) return 401;
  switch (kind) {
    case ErrorKind::kInvalid:
      return 400;
    case ErrorKind::kRefused:
      return answering == Answering::kTokenIssue ? 406 : 400;
    case ErrorKind::kNotFound:
      return 404;
    case ErrorKind::kConflict:
      return 409;
    case ErrorKind::kFailed:
    case ErrorKind::kUnavailable:
    case ErrorKind::kSession:
      break;
  }
  return 500;
}

}  // namespace

void WriteScim(platform::http::Response& response, int status, const platform::json::Json& body) {
  platform::http::WriteJson(response, status, body);
  platform::http::SetHeader(response.headers, "Content-Type", std::string(kScimContentType));
}

void AnswerError(platform::http::Response& response, const platform::Error& error,
                 ErrorReply reply) {
  // Computed once, so that the response's status and the one inside the body agree.
  const int status = ErrorStatus(error.kind, reply.answering);
  WriteScim(response, status,
            ToJson(ScimError{status, std::move(reply.detail), std::move(reply.scim_type)}));
  if (status == 401) platform::http::SetHeader(response.headers, "WWW-Authenticate", "Bearer");
}

}  // namespace gateway::scim
