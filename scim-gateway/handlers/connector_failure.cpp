/*
 * Turns a failed connector call into one log line and one error answer, with the reply chosen by
 * the kind of failure.
 */
#include <utility>

#include "handlers/handlers.hpp"

namespace gateway::handlers {

void AnswerConnectorFailure(const Services& services, Response& response, const Request& request,
                            const platform::Error& failure, ErrorReply otherwise,
                            std::initializer_list<ReplyForKind> by_kind) {
  loggerWithField(*services.logger, request).Error(failure.message);
  ErrorReply reply = std::move(otherwise);
  for (const ReplyForKind& candidate : by_kind) {
    if (candidate.kind == failure.kind) {
      reply = candidate.reply;
      // The first match wins: a kind listed twice gets its earlier reply.
      break;
    }
  }
  AnswerError(response, failure, std::move(reply));
}

}  // namespace gateway::handlers
