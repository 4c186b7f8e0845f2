#include "cli/run.hpp"

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <string>

#include "auth/client_address.hpp"
#include "auth/signing_key.hpp"
#include "metrics/gateway_metrics.hpp"
#include "platform/api_signature.hpp"
#include "platform/http_server.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/router.hpp"
#include "platform/signals.hpp"
#include "scim/routes.hpp"
#include "settings/keys.hpp"

namespace gateway::cli {

platform::Result<> PrepareToServe(const Services& services, platform::Sleeper& sleeper,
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

void RunAction(platform::Sleeper& sleeper) {
  Services services = DefaultServices();
  // The process's metrics, for as long as it runs; every call of the connector is counted.
  auto& counted = *new metrics::GatewayMetrics();
  services.connector = new metrics::MeasuredConnector(*services.connector, counted);
  services.metrics = &counted;
  // The route table is checked first: a mistake in it stops the gateway before it waits for the
  // connector.
  platform::http::Router router;
  if (auto added = scim::AddRoutes(router, services); !added) {
    platform::log::PlainFatal("the route table cannot be served: " + added.error().message);
  }
  // The server's limits are read once, before the wait, so that a bad value stops at once.
  auto server_options = platform::http::ServerOptionsFromSettings(*services.config);
  if (!server_options) platform::log::PlainFatal(server_options.error().message);
  platform::http::Server server(counted.requests().Measure(scim::ScimHandler(router), router),
                                *server_options);
  // The first signal stops in order: nothing new is accepted, requests in flight finish within
  // STOP_TIMEOUT_SECONDS, after which those still open are answered 503; Serve then returns,
  // below. A second signal ends the process at once.
  std::stop_source stopping;
  const std::chrono::seconds stop_timeout = server_options->stop_timeout;
  platform::OnStopSignals(
      [&server, &stopping, &services, stop_timeout](int signal) {
        services.logger
            ->WithFields({{"signal", platform::SignalName(signal)},
                          {"stop_timeout_seconds", std::to_string(stop_timeout.count())}})
            .Info("Stopping: requests in flight finish; a second signal ends the gateway at once");
        stopping.request_stop();
        server.Shutdown(stop_timeout);
      },
      [](int /*signal*/) { platform::ExitAtOnce(1); });

  // The metrics have a listener of their own (none without METRICS.PORT), unsigned.
  auto metrics_listener = platform::metrics::Listener::Start(*services.config, counted.registry());
  if (!metrics_listener) platform::log::PlainFatal(metrics_listener.error().message);
  if (*metrics_listener) {
    services.logger
        ->WithField("address",
                    services.config->GetString(platform::metrics::kMetricsHostnameSetting) + ":" +
                        std::to_string((*metrics_listener)->port()))
        .Info("Metrics are served at /metrics");
  }
  if (auto ready = PrepareToServe(services, sleeper, stopping.get_token()); !ready) {
    platform::log::PlainFatal(ready.error().message);
  }

  // Read once: a reload does not move the listener.
  const std::string host = services.config->GetString(settings::kScimHostnameSetting);
  const std::string port = services.config->GetString(settings::kScimPortSetting);
  if (auto listening = server.Listen(host, port); !listening) {
    platform::log::PlainFatal(listening.error().message);
  }
  services.logger->WithField("address", host + ":" + std::to_string(server.port()))
      .Info("SCIM service is listening");
  if (auto served = server.Serve(); !served) platform::log::PlainFatal(served.error().message);
  // Serving ended: the stop asked for it.
  services.logger->Info("Stopped");
  services.logger->Exit(0);
}

}  // namespace gateway::cli
