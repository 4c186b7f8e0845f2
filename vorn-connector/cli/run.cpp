#include "cli/run.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stop_token>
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
#include "platform/terminal.hpp"
#include "provisioning/operations.hpp"
#include "provisioning/provisioning.hpp"
#include "reconcile/reconciler.hpp"
#include "settings/settings.hpp"

namespace connector::cli {

namespace {

// How long the logout at a stop waits for the session that still holds the turn, at least.
constexpr std::chrono::seconds kLeastLogoutWait{1};

}  // namespace

void BlockSignals() { platform::BlockStopSignals(); }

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
  server_options->logger = &log;

  // Read once: a change of the management center's address, key or time limit takes effect at the
  // next start.
  auto vorn_http = settings::VornHttpClient(config);
  if (!vorn_http) platform::log::PlainFatal(vorn_http.error().message);
  vornlib::Client vorn(**vorn_http, settings::VornEndpoint(config),
                       [&config] { return settings::SessionIdleTime(config); });
  vorn.SetObserver(&counted);
  provisioning::Provisioning provisioning(vorn, config, log);
  // A stop kills the `az` child still running and ends the loop's wait.
  std::stop_source stopping;
  platform::StoppableProcessRunner az_runner(stopping.get_token());
  metrics::MeasuredCommands az_runs(az_runner, counted);
  azure::AzureCLI azure(az_runs, "az", config, log);
  reconcile::Reconciler reconciler(provisioning, azure, config, log, platform::DefaultSleeper());
  reconciler.SetPassObserver(&counted);
  reconcile::LoopStatus status([&counted](bool logged_in) { counted.AzureLoginEnded(logged_in); });
  provisioning::ManagementCenterOperations operations(provisioning, log);
  api::Handlers handlers(operations, config, log, api_key);
  api::Health health(status, provisioning, config);

  // The route table is checked before anything starts.
  platform::http::Router router;
  std::atomic<int> bound_port{0};
  if (auto added = api::AddRoutes(router, handlers, &health, &bound_port); !added) {
    platform::log::PlainFatal("the route table cannot be served: " + added.error().message);
  }

  platform::http::Server server(counted.api_requests().Measure(
                                    {api::SignedApi(router.AsHandler(), api_key, log), {}}, router),
                                *server_options);
  // The first signal stops in order: nothing new is accepted, work queued for the management
  // center fails at once (502), the `az` child is killed; requests in flight and the unit that
  // holds the session finish (a pass at its next write) within STOP_TIMEOUT_SECONDS, after which
  // the calls still open are answered 503. Serve then returns, below. A second signal ends the
  // process at once.
  const std::chrono::seconds stop_timeout = server_options->stop_timeout;
  std::atomic<std::chrono::steady_clock::time_point> stop_deadline{};
  platform::OnStopSignals(
      [&](int signal) {
        stop_deadline = std::chrono::steady_clock::now() + stop_timeout;
        log.WithFields({{"signal", platform::SignalName(signal)},
                        {"stop_timeout_seconds", std::to_string(stop_timeout.count())}})
            .Info("Stopping: requests in flight finish; a second signal ends the connector at once");
        stopping.request_stop();
        vorn.Stop();
        server.Shutdown(stop_timeout);
      },
      [](int /*signal*/) { platform::ExitAtOnce(1); });

  // The password prompt, when one is needed, comes before anything serves: the loop's logins
  // never ask, so none waits for a person while requests are answered. A first signal at the
  // prompt stops the connector once Enter is pressed, a second ends it at once. Without a
  // password the connector still serves, and its loop reports the login as failing.
  if (auto asked = azure.AskPassword(); !asked) {
    log.Error("no password for the Azure login: " + asked.error().message);
  }

  // The metrics have a listener of their own (none without METRICS.PORT), unsigned.
  auto metrics_listener = platform::metrics::Listener::Start(config, counted.registry(), &log);
  if (!metrics_listener) platform::log::PlainFatal(metrics_listener.error().message);

  // The loop runs until the stop; a pass it runs then ends at its next write.
  std::thread([&reconciler, &status, stop = stopping.get_token()] {
    reconciler.BackgroundLoop(stop, &status);
  }).detach();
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

  // Serving ended: the stop asked for it. The login still open is logged out once the session is
  // free, which the unit holding it has until the stop time-out, and the process ends.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      stop_deadline.load() - std::chrono::steady_clock::now());
  if (auto logged_out = vorn.Close(std::max<std::chrono::milliseconds>(left, kLeastLogoutWait));
      !logged_out) {
    log.Error("the management-center session was not logged out at the stop: " +
              logged_out.error().message);
  }
  log.Info("Stopped");
  platform::RestoreTerminal();
  log.Exit(0);
}

}  // namespace connector::cli
