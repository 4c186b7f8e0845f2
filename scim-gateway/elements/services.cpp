#include "elements/services.hpp"

#include <cstdio>

#include "elements/connector.hpp"
#include "elements/jwt.hpp"

namespace elements {

Services DefaultServices() {
  Services services;
  services.connector = &ProductConnector();
  services.config = &platform::ConfigStore::Global();
  services.logger = &platform::log::Logger::Global();
  services.now = [] { return std::chrono::system_clock::now(); };
  services.random_bytes = jwt::SecureRandomBytes;
  services.print_line = PrintLine;
  return services;
}

void PrintLine(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  // stdio locks the stream for the one call; the flush keeps the order with the logger's lines.
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

}  // namespace elements
