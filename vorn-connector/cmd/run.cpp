#include "cmd/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cmd/endpoints.hpp"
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

  // The signal task runs since before the configuration was loaded (StartSignalTask).
  // The background loop task is started here, before the listener.

  platform::http::Router router;
  AddRoutes(router);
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
