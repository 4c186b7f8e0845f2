#pragma once
// The gateway's wiring: what the handlers work with. The program passes the process-wide ones
// (DefaultServices); tests pass fakes.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "connector_client/connector.hpp"
#include "platform/config.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"

namespace gateway {
namespace auth {
class FailedAttempts;
}
namespace metrics {
class GatewayMetrics;
}

struct Services {
  connector_client::Connector* connector = nullptr;
  const platform::ConfigStore* config = nullptr;
  platform::log::Logger* logger = nullptr;
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<platform::Result<std::string>(std::size_t count)> random_bytes;
  // Failed token requests per client address; none: token requests are never limited.
  auth::FailedAttempts* failed_token_attempts = nullptr;
  // What the handlers count beyond the route table's requests; none: nothing is counted.
  metrics::GatewayMetrics* metrics = nullptr;
  // Writes one whole line (without its line end) to standard output.
  std::function<void(std::string_view line)> print_line;
};

// ProductConnector, the global configuration store and logger, the system clock, the secure
// random source, the process's failed token requests and standard output.
Services DefaultServices();

// One line to standard output in a single write, so that lines of concurrent requests never mix;
// line breaks and other control characters in it are escaped as in the log.
void PrintLine(std::string_view line);

}  // namespace gateway
