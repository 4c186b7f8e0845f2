#include "services.hpp"

#include <cstdio>

#include "auth/failed_attempts.hpp"
#include "auth/jwt.hpp"
#include "connector_client/velmora_connector.hpp"

namespace gateway {

Services DefaultServices() {
  Services services;
  services.connector = &connector_client::ProductConnector();
  services.config = &platform::ConfigStore::Global();
  services.logger = &platform::log::Logger::Global();
  services.now = [] { return std::chrono::system_clock::now(); };
  services.random_bytes = auth::jwt::SecureRandomBytes;
  static auth::FailedAttempts failed_token_attempts;
  services.failed_token_attempts = &failed_token_attempts;
  services.print_line = PrintLine;
  return services;
}

void PrintLine(std::string_view line) {
  // The text comes from SCIM requests: escaped as the log escapes values, it cannot start a line
  // of its own that would pass for a log entry.
  std::string whole = platform::log::EscapeLine(line);
  whole += '\n';
  // stdio locks the stream for the one call; the flush keeps the order with the logger's lines.
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

}  // namespace gateway
