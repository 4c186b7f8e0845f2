#pragma once
// What the handlers work with. The program builds the real parts in cli/run.cpp and passes them
// in; tests pass fakes.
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
class TokenWatch;
}
namespace metrics {
class GatewayMetrics;
}

namespace handlers {

struct Services {
  connector_client::Connector* connector = nullptr;
  const platform::ConfigStore* config = nullptr;
  platform::log::Logger* logger = nullptr;
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<platform::Result<std::string>(std::size_t count)> random_bytes;
  // Failed token requests per client address; none: token requests are never limited.
  auth::FailedAttempts* failed_token_attempts = nullptr;
  // The bearer tokens presented, for the health routes' word on their expiry; none: not watched.
  auth::TokenWatch* token_watch = nullptr;
  // What the handlers count beyond the route table's requests; none: nothing is counted.
  metrics::GatewayMetrics* metrics = nullptr;
  // Writes one whole line (without its line end) to standard output.
  std::function<void(std::string_view line)> print_line;
};

}  // namespace handlers
}  // namespace gateway
