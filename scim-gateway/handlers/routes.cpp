#include "handlers/routes.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "auth/bearer_check.hpp"
#include "handlers/handlers.hpp"
#include "handlers/token_issuance.hpp"
#include "platform/strings.hpp"
#include "scim/request_log.hpp"
#include "scim/trace.hpp"

namespace gateway::handlers {

std::vector<Route> Routes(const Services& services) {
  auto bind = [&services](HandlerFunction* function) -> Handler {
    return [services, function](Response& response, Request& request) {
      function(services, response, request);
    };
  };
  // The trace sits outside the bearer check, so that it shows the refusals too.
  auto traced = [&services](Handler handler) {
    return scim::LogToScreen(*services.logger,
                             scim::Trace(*services.config, *services.logger, std::move(handler)));
  };
  auto resource = [&services, &traced](ResourceHandler* function) {
    return traced(auth::ValidateJsonWebToken(
        *services.config, *services.logger, services.now,
        [services, function](Response& response, Request& request, std::string_view subject) {
          function(services, response, request, subject);
        },
        services.token_watch));
  };
  // The discovery documents describe the service and hold no data: no token needed.
  auto discovery = [&](HandlerFunction* function) { return traced(bind(function)); };
  // Answered at once from memory on the server's I/O thread: only rows that never wait (no
  // connector call, no token check through the connector, no session lock, and no log line,
  // whose write can block while the log's reader lags). /healthz reads the token watch, whose
  // lock is only ever held for a look at its memory.
  constexpr bool kQuick = true;
  return {
      {"getUsers", "GET", "/scim/v2/Users", resource(GetUsers)},
      {"getUsersByID", "GET", "/scim/v2/Users/{id}", resource(GetUserById)},
      {"AddUsers", "POST", "/scim/v2/Users", resource(PostUser)},
      {"UpdateUsers", "PATCH", "/scim/v2/Users/{id}", resource(UpdateUser)},
      {"ReplaceUser", "PUT", "/scim/v2/Users/{id}", resource(ReplaceUser)},
      {"root", "GET", "/scim/v2", Root, kQuick},
      {"DeleteUser", "DELETE", "/scim/v2/Users/{id}", resource(DeleteUser)},
      {"GetGroup", "GET", "/scim/v2/Groups/{id}", resource(GetGroupById)},
      {"GetGroups", "GET", "/scim/v2/Groups", resource(GetGroups)},
      {"CreateGroup", "POST", "/scim/v2/Groups", resource(CreateGroup)},
      {"UpdateGroup", "PATCH", "/scim/v2/Groups/{id}", resource(UpdateGroup)},
      {"ReplaceGroup", "PUT", "/scim/v2/Groups/{id}", resource(ReplaceGroup)},
      {"DeleteGroup", "Delete", "/scim/v2/Groups/{id}", resource(DeleteGroup)},
      {"GetToken", "POST", std::string(scim::kTokenPath), traced(bind(GetToken))},
      {"ServiceProviderConfig", "GET", "/scim/v2/ServiceProviderConfig",
       discovery(GetServiceProviderConfig)},
      {"ResourceTypes", "GET", "/scim/v2/ResourceTypes", discovery(GetResourceTypes)},
      {"ResourceType", "GET", "/scim/v2/ResourceTypes/{id}", discovery(GetResourceType)},
      {"Schemas", "GET", "/scim/v2/Schemas", discovery(GetSchemas)},
      {"Schema", "GET", "/scim/v2/Schemas/{id}", discovery(GetSchema)},
      {"healthz", "GET", "/healthz", bind(Healthz), kQuick},
      {"readyz", "GET", "/readyz", bind(Readyz)},
  };
}

platform::Result<> AddRoutes(platform::http::Router& router, const Services& services) {
  return router.AddTable(Routes(services));
}

std::string WithEndpointNamesAsRouted(std::string path) {
  constexpr std::string_view kScimPrefix = "/scim/v2/";
  constexpr std::string_view kEndpoints[] = {"Users", "Groups", "ServiceProviderConfig", "Schemas",
                                             "ResourceTypes"};
  if (!path.starts_with(kScimPrefix)) return path;
  const std::size_t start = kScimPrefix.size();
  const std::size_t length = std::min(path.find('/', start), path.size()) - start;
  const std::string_view segment = std::string_view(path).substr(start, length);
  for (const std::string_view endpoint : kEndpoints) {
    if (platform::EqualsIgnoreCase(segment, endpoint)) {
      path.replace(start, length, endpoint);
      break;
    }
  }
  return path;
}

platform::http::Service ScimHandler(const platform::http::Router& router) {
  platform::http::Service routed = router.AsService();
  // The SCIM error body below is built from memory too, so the router's quick test stands (no
  // quick row lies under a resource endpoint).
  routed.handler = [serve = std::move(routed.handler)](Response& response, Request& request) {
    // SCIM clients and test suites write "/scim/v2/users" too.
    request.path = WithEndpointNamesAsRouted(std::move(request.path));
    serve(response, request);
    // The router's own answers are the only ones without a JSON type.
    const auto type = platform::http::FirstHeader(response.headers, "Content-Type");
    const bool routers_own = (response.status == 404 || response.status == 405) &&
                             type != "application/json" && type != scim::kScimContentType;
    if (!routers_own) return;
    // The router chose the status; only its body changes.
    std::string detail = "No resource at " + request.path;
    if (response.status == 405) {
      detail = "The method " + request.method + " is not allowed on " + request.path;
    }
    WriteScim(response, response.status, ToJson(ScimError{response.status, std::move(detail)}));
  };
  return routed;
}

}  // namespace gateway::handlers
