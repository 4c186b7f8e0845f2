/*
 * Builds log entries with their context fields already set; the caller picks the level and
 * message, and the token route's query is kept out.
 */
#include "elements/logwithfield.hpp"

#include <string>

namespace elements {

platform::log::Entry loggerWithField(platform::log::Logger& logger,
                                     const platform::http::Request& request) {
  // Compared decoded too, so "/scim/v2/%74oken?password=..." cannot slip its query into the log.
  const bool hide_query = request.path == kTokenPath ||
                          platform::http::PercentDecode(request.path, false) == kTokenPath;
  return logger.WithFields({
      {"RequestMethod", request.method},
      {"RequestURL", hide_query ? request.path : request.target},
      {"RemoteAddress", request.remote_address},
  });
}

platform::log::Entry LogFaTal(platform::log::Logger& logger,
                              const std::optional<platform::Error>& err,
                              std::string_view endpoint) {
  platform::log::Fields fields{{"RequestURL", std::string(endpoint)}};
  // The field is left out without an error, as when GetEntryPoints gets an unexpected status and
  // the message alone tells what happened.
  if (err) fields.emplace("errorMessage", err->message);
  return logger.WithFields(std::move(fields));
}

}  // namespace elements
