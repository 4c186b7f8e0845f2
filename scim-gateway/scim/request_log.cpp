/*
 * Gives log entries about a request their common fields, and wraps a handler so that each request
 * is logged before it is handled.
 */
#include "scim/request_log.hpp"

#include <string>
#include <utility>

#include "platform/request_log.hpp"

namespace gateway::scim {

platform::log::Entry loggerWithField(platform::log::Logger& logger,
                                     const platform::http::Request& request) {
  // Compared decoded too, so "/scim/v2/%74oken?password=..." cannot slip its query into the log.
  const bool hide_query = request.path == kTokenPath ||
                          platform::http::PercentDecode(request.path, false) == kTokenPath;
  return logger.WithFields({
      {"RequestMethod", request.method},
      {"RequestURL", platform::http::LoggedTarget(hide_query ? request.path : request.target)},
      {"RemoteAddress", request.remote_address},
  });
}

// The returned handler owns `next` but only refers to `logger`, which must outlive it. Logging
// comes first, so a request leaves its entry even when `next` throws.
platform::http::Handler LogToScreen(platform::log::Logger& logger, platform::http::Handler next) {
  return [&logger, next = std::move(next)](platform::http::Response& response,
                                           platform::http::Request& request) {
    loggerWithField(logger, request).Info("HTTP Request");
    next(response, request);
  };
}

}  // namespace gateway::scim
