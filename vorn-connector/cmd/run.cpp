#include "cmd/run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <thread>

#include "cmd/endpoints.hpp"
#include "cmd/reconcile.hpp"
#include "lib/configuration.hpp"
#include "platform/config.hpp"
#include "platform/http_server.hpp"
#include "platform/log.hpp"
#include "platform/router.hpp"
#include "platform/signals.hpp"

namespace cmd {

void StartSignalTask() {
  platform::OnFirstSignal([](int /*signal*/) {
    std::fputs("\nCTRL-C: ", stdout);
    std::fflush(stdout);
    // Requests in progress are cut off; nothing else is shut down first.
    std::_Exit(1);
  });
}

namespace {

// The wait before the next pass; a negative setting means none, and a huge one stays a long wait
// instead of overflowing into none.
std::chrono::milliseconds Interval() {
  constexpr long long kLongest =
      std::numeric_limits<std::chrono::milliseconds::rep>::max() / (60 * 1000);
  const long long minutes = platform::ConfigStore::Global().GetInt(lib::kRolesUpdateTimeInMinutes);
  return std::chrono::minutes(std::clamp(minutes, 0LL, kLongest));
}

}  // namespace

void BackgroundLoop(const AzureCLI& azure, platform::Sleeper& sleeper, std::stop_token stop,
                    LoopStatus* status) {
  auto& log = platform::log::Logger::Global();
  const auto logged_in = azure.Login();
  if (status != nullptr) status->AzureLoginDone(logged_in);
  if (!logged_in) log.Fatal(logged_in.error().message);
  while (!stop.stop_requested()) {
    // The first pass comes one interval after the login; passes never overlap.
    sleeper.Sleep(Interval());
    if (stop.stop_requested()) return;
    const auto started_at = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    PassCounts counts;
    std::string errors;
    if (auto applied = ApplyRoles(sleeper, &counts); !applied) {
      errors = "role pass: " + applied.error().message;
    }
    if (auto detected = DetectDeletedUsers(&counts); !detected) {
      log.Error(detected.error().message);
      errors += (errors.empty() ? "" : "; ") + std::string("deleted-user pass: ") +
                detected.error().message;
    }
    if (status != nullptr) {
      status->PassFinished(LoopStatus::Pass{
          .started_at = started_at,
          .duration = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - started),
          .ok = errors.empty(),
          .roles_written = counts.roles_written,
          .administrators_deleted = counts.administrators_deleted,
          .error = errors,
      });
    }
  }
}

int RunAction() {
  const auto& config = platform::ConfigStore::Global();
  if (config.GetBool(lib::kConsoleSuperUser) && !config.GetBool(lib::kPermissionSuperUser)) {
    platform::log::Logger::Global().Error(
        "in config file the consoleSuperuser can be true if and only if "
        "roles.permissions.Superuser "
        "is true. Please address this issue and rerun the service");
    std::cout << "service is terminated: " << std::flush;
    return 1;
  }

  // The signal task runs since before the configuration was loaded (StartSignalTask). The
  // background loop runs by itself until the process ends, which ends it with _Exit. The loop and
  // the health route share its report.
  auto status = std::make_shared<LoopStatus>();

  // The route table is checked before anything starts.
  platform::http::Router router;
  if (auto added = AddRoutes(router); !added) {
    platform::log::PlainFatal("the route table cannot be served: " + added.error().message);
  }
  AddHealthRoute(router, std::make_shared<Health>(status));

  std::thread([status] {
    BackgroundLoop(AzureCLI{}, platform::DefaultSleeper(), {}, status.get());
  }).detach();

  platform::http::Server server(router.AsHandler());
  const std::string host = config.GetString(lib::kConnectorHostname);
  const std::string port = config.GetString(lib::kConnectorPort);
  if (auto listening = server.Listen(host, port); !listening) {
    platform::log::PlainFatal(listening.error().message);
  }
  if (auto served = server.Serve(); !served) platform::log::PlainFatal(served.error().message);
  return 1;  // serving ends only with the process
}

}  // namespace cmd
