/*
 * Starts the SCIM service and keeps the process in it. RunAction builds the routes, lets
 * PrepareToServe check the key, wait and load the entry points, and then opens the listener, so no
 * request is accepted before the entry points are there. Errors handed back on the way end the
 * process with their message.
 */
#include "cmd/run.hpp"

#include <algorithm>
#include <chrono>

#include "elements/serverendpoints.hpp"
#include "elements/signing_key.hpp"
#include "platform/http_server.hpp"
#include "platform/log.hpp"
#include "platform/router.hpp"

namespace cmd {

platform::Result<> PrepareToServe(const elements::Services& services, platform::Sleeper& sleeper) {
  // Checked before the delay, so that a bad key is reported at once.
  if (auto key = elements::SigningKey(*services.config); !key) {
    return std::unexpected(key.error());
  }
  // A negative setting counts as no delay: -3 becomes 0.
  const long long delay = std::max(services.config->GetInt(kStartDelaySetting), 0LL);
  sleeper.Sleep(std::chrono::seconds(delay));
  return services.connector->GetEntryPoints(elements::OnFailure::kExit);
}

void RunAction(platform::Sleeper& sleeper) {
  const elements::Services services = elements::DefaultServices();
  // The route table is checked first: a mistake in it stops the gateway before it waits for the
  // connector.
  platform::http::Router router;
  if (auto added = elements::AddRoutes(router, services); !added) {
    platform::log::PlainFatal("the route table cannot be served: " + added.error().message);
  }
  if (auto ready = PrepareToServe(services, sleeper); !ready) {
    platform::log::PlainFatal(ready.error().message);
  }
  platform::http::Server server(elements::ScimHandler(router));

  // Read once: a reload does not move the listener.
  const std::string host = services.config->GetString("SCIM.HOSTNAME");
  const std::string port = services.config->GetString("SCIM.PORT");
  if (auto listening = server.Listen(host, port); !listening) {
    platform::log::PlainFatal(listening.error().message);
  }
  services.logger->WithField("address", host + ":" + std::to_string(server.port()))
      .Info("SCIM service is listening");
  auto served = server.Serve();
  // Serve coming back ends the process through PlainFatal even when it reports no error.
  platform::log::PlainFatal(served ? "the SCIM service stopped" : served.error().message);
}

}  // namespace cmd
