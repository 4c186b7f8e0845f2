#include "cli/run.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "api/handlers.hpp"
#include "api/health.hpp"
#include "api/routes.hpp"
#include "api/signed_api.hpp"
#include "azure/azure_cli.hpp"
#include "cli/root.hpp"
#include "metrics/connector_metrics.hpp"
#include "platform/api_signature.hpp"
#include "platform/clock.hpp"
#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "platform/http_server.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/process.hpp"
#include "platform/router.hpp"
#include "platform/signals.hpp"
#include "provisioning/provisioning.hpp"
#include "reconcile/reconciler.hpp"
#include "settings/settings.hpp"

namespace connector::cli {

void StartSignalTask() {
  platform::OnFirstSignal([](int /*signal*/) {
    std::fputs("\nCTRL-C: ", stdout);
    std::fflush(stdout);
    // Requests in progress are cut off; nothing else is shut down first.
    std::_Exit(1);
  });
}

int RunAction(const std::string& cfg_file) {
  // The process's own instances; everything below gets them passed in.
  platform::ConfigStore& config = platform::ConfigStore::Global();
  platform::log::Logger& log = platform::log::Logger::Global();
  // Lives as long as the process: every thread's log entries reach it.
  auto& counted = *new metrics::ConnectorMetrics();
  log.SetObserver([&counted](platform::log::Level level, std::string_view msg,
                             const platform::log::Fields& fields) {
    counted.EntryWritten(level, msg, fields);
  });
  initConfig(config, log, cfg_file);

  if (config.GetBool(settings::kConsoleSuperUser) &&
      !config.GetBool(settings::kPermissionSuperUser)) {
    log.Error(
        "in config file the consoleSuperuser can be true if and only if "
        "roles.permissions.Superuser "
        "is true. Please address this issue and rerun the service");
    std::cout << "service is terminated: " << std::flush;
    return 1;
  }

  // Read once, like the listener: the gateway must hold the same key.
  const std::string api_key = config.GetString(api::kApiKeySetting);
  if (auto problem = platform::api_signature::KeyProblem(api_key, api::kApiKeySetting)) {
    platform::log::PlainFatal(*problem);
  }
  // The server's limits, read once; a bad value stops before anything starts.
  auto server_options = platform::http::ServerOptionsFromSettings(config);
  if (!server_options) platform::log::PlainFatal(server_options.error().message);

  // Read once: a change of the management center's address, key or time limit takes effect at the
  // next start.
  const auto vorn_http = platform::http::NewTimeLimitedClient(platform::http::DefaultClient(),
                                                              settings::VornRequestTimeout(config));
  vornlib::Client vorn(*vorn_http, settings::VornEndpoint(config));
  vorn.SetObserver(&counted);
  provisioning::Provisioning provisioning(vorn, config, log);
  metrics::MeasuredCommands az_runs(platform::ChildProcessRunner(), counted);
  azure::AzureCLI azure(az_runs, "az", config, log);
  reconcile::Reconciler reconciler(provisioning, azure, config, log, platform::DefaultSleeper());
  reconciler.SetPassObserver(&counted);
  reconcile::LoopStatus status;
  api::Handlers handlers(provisioning, config, log);
  api::Health health(status, provisioning, config);

  // The route table is checked before anything starts.
  platform::http::Router router;
  std::atomic<int> bound_port{0};
  if (auto added = api::AddRoutes(router, handlers, &health, &bound_port); !added) {
    platform::log::PlainFatal("the route table cannot be served: " + added.error().message);
  }

  // The metrics have a listener of their own (none without METRICS.PORT), unsigned.
  auto metrics_listener = platform::metrics::Listener::Start(config, counted.registry());
  if (!metrics_listener) platform::log::PlainFatal(metrics_listener.error().message);
  if (*metrics_listener) {
    log.WithField("address", config.GetString(platform::metrics::kMetricsHostnameSetting) + ":" +
                                 std::to_string((*metrics_listener)->port()))
        .Info("Metrics are served at /metrics");
  }

  // The loop runs until the process ends, which ends it with _Exit.
  std::thread([&reconciler, &status] { reconciler.BackgroundLoop({}, &status); }).detach();

  platform::http::Server server(counted.api_requests().Measure(
                                    {api::SignedApi(router.AsHandler(), api_key, log), {}}, router),
                                *server_options);
  if (const std::string socket = config.GetString(settings::kConnectorSocket); !socket.empty()) {
    // The service's user and group only: the socket is its sole listener.
    if (auto listening = server.ListenUnix(socket, 0660); !listening) {
      platform::log::PlainFatal(listening.error().message +
                                " (CONNECTOR.SOCKET names the socket's path)");
    }
    log.WithField("socket", socket).Info("Connector API is listening");
  } else {
    const std::string host = config.GetString(settings::kConnectorHostname);
    const std::string port = config.GetString(settings::kConnectorPort);
    if (auto listening = server.Listen(host, port); !listening) {
      platform::log::PlainFatal(listening.error().message);
    }
    bound_port = server.port();
    log.WithField("address", host + ":" + std::to_string(server.port()))
        .Info("Connector API is listening");
  }
  if (auto served = server.Serve(); !served) platform::log::PlainFatal(served.error().message);
  return 1;  // serving ends only with the process
}

}  // namespace connector::cli
