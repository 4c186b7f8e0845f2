#include "cli/run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/client_address.hpp"
#include "auth/failed_attempts.hpp"
#include "auth/jwt.hpp"
#include "auth/signing_key.hpp"
#include "auth/token_watch.hpp"
#include "connector_client/velmora_connector.hpp"
#include "handlers/routes.hpp"
#include "metrics/gateway_metrics.hpp"
#include "platform/api_signature.hpp"
#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "platform/http_server.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/router.hpp"
#include "platform/signals.hpp"
#include "settings/keys.hpp"
#include "settings/loading.hpp"

namespace gateway::cli {

namespace {

// One line to standard output in a single write, so that lines of concurrent requests never mix.
// The text comes from SCIM requests: escaped as the log escapes values, it cannot start a line of
// its own that would pass for a log entry.
void PrintLine(std::string_view line) {
  std::string whole = platform::log::EscapeLine(line);
  whole += '\n';
  // stdio locks the stream for the one call; the flush keeps the order with the logger's lines.
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

platform::Result<> PrepareToServe(const handlers::Services& services, platform::Sleeper& sleeper,
                                  const std::stop_token& stop) {
  if (auto key = auth::SigningKey(*services.config); !key) {
    return std::unexpected(key.error());
  }
  if (auto problem = platform::api_signature::KeyProblem(
          services.config->GetString(settings::kConnectorApiKeySetting),
          settings::kConnectorApiKeySetting)) {
    return platform::Fail(*problem);
  }
  if (auto trusted = auth::ParseTrustedProxies(
          services.config->GetString(settings::kTrustedProxiesSetting));
      !trusted) {
    return std::unexpected(trusted.error());
  }
  const long long delay = std::max(services.config->GetInt(settings::kStartDelaySetting), 0LL);
  sleeper.SleepUntilStopped(std::chrono::seconds(delay), stop);
  if (stop.stop_requested()) return {};
  return services.connector->GetEntryPoints(connector_client::OnFailure::kExit);
}

void RunAction(const std::string& cfg_file, platform::Sleeper& sleeper) {
  // The process's own instances, for as long as it runs (it ends without unwinding this frame,
  // and request and watcher threads may log while it exits); everything below gets them passed
  // in.
  platform::ConfigStore& config = platform::ConfigStore::Global();
  platform::log::Logger& logger = platform::log::Logger::Global();
  const std::unique_ptr<platform::http::Client> http = platform::http::NewCurlClient();
  connector_client::VelmoraConnector velmora(*http, config, logger, PrintLine);
  // Every call of the connector is counted.
  metrics::GatewayMetrics counted;
  metrics::MeasuredConnector connector(velmora, counted);
  auth::FailedAttempts failed_token_attempts;
  // The tokens presented, their earliest expiry exported as it changes.
  auth::TokenWatch token_watch(logger, [&counted](std::optional<std::int64_t> earliest_expiry) {
    counted.TokenExpiry(earliest_expiry);
  });
  settings::initConfig(config, logger, cfg_file, [&velmora] {
    // A failure keeps the entry points loaded before, and is logged.
    (void)velmora.GetEntryPoints(connector_client::OnFailure::kKeepPrevious);
  });

  handlers::Services services;
  services.connector = &connector;
  services.config = &config;
  services.logger = &logger;
  services.now = [] { return std::chrono::system_clock::now(); };
  services.random_bytes = auth::jwt::SecureRandomBytes;
  services.failed_token_attempts = &failed_token_attempts;
  services.token_watch = &token_watch;
  services.metrics = &counted;
  services.print_line = PrintLine;

  // The route table is checked first: a mistake in it stops the gateway before it waits for the
  // connector.
  platform::http::Router router;
  if (auto added = handlers::AddRoutes(router, services); !added) {
    platform::log::PlainFatal("the route table cannot be served: " + added.error().message);
  }
  // The server's limits are read once, before the wait, so that a bad value stops at once.
  auto server_options = platform::http::ServerOptionsFromSettings(config);
  if (!server_options) platform::log::PlainFatal(server_options.error().message);
  server_options->logger = &logger;
  platform::http::Server server(counted.requests().Measure(handlers::ScimHandler(router), router),
                                *server_options);
  // The first signal stops in order: nothing new is accepted, requests in flight finish within
  // STOP_TIMEOUT_SECONDS, after which those still open are answered 503; Serve then returns,
  // below. A second signal ends the process at once.
  std::stop_source stopping;
  const std::chrono::seconds stop_timeout = server_options->stop_timeout;
  platform::OnStopSignals(
      [&server, &stopping, &logger, stop_timeout](int signal) {
        logger
            .WithFields({{"signal", platform::SignalName(signal)},
                         {"stop_timeout_seconds", std::to_string(stop_timeout.count())}})
            .Info("Stopping: requests in flight finish; a second signal ends the gateway at once");
        stopping.request_stop();
        server.Shutdown(stop_timeout);
      },
      [](int /*signal*/) { platform::ExitAtOnce(1); });

  // The metrics have a listener of their own (none without METRICS.PORT), unsigned.
  auto metrics_listener = platform::metrics::Listener::Start(config, counted.registry(), &logger);
  if (!metrics_listener) platform::log::PlainFatal(metrics_listener.error().message);
  if (auto ready = PrepareToServe(services, sleeper, stopping.get_token()); !ready) {
    platform::log::PlainFatal(ready.error().message);
  }

  // Read once: a reload does not move the listener.
  const std::string host = config.GetString(settings::kScimHostnameSetting);
  const std::string port = config.GetString(settings::kScimPortSetting);
  if (auto listening = server.Listen(host, port); !listening) {
    platform::log::PlainFatal(listening.error().message);
  }
  logger.WithField("address", host + ":" + std::to_string(server.port()))
      .Info("SCIM service is listening");
  if (auto served = server.Serve(); !served) platform::log::PlainFatal(served.error().message);
  // Serving ended: the stop asked for it.
  logger.Info("Stopped");
  logger.Exit(0);
}

}  // namespace gateway::cli
