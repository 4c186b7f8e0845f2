/*
 * Ties methods and paths to handlers, registers them on a router and publishes the addresses they
 * are reached under. AddRoutes fills the published list, so until it has succeeded GetEntryPoints
 * gives an empty map. EntryPoints answers a request with that map as JSON.
 */
#include "cmd/endpoints.hpp"

#include "cmd/handlers.hpp"
#include "lib/configuration.hpp"
#include "platform/config.hpp"

namespace cmd {

// Built on the first call and kept until the process ends, so the returned reference stays valid.
const std::vector<Route>& Routes() {
  static const std::vector<Route> routes = {
      {"CreateUser", "POST", "/api/v1/CreateUsers", AddUser},
      {"UpdateUser", "POST", "/api/v1/UpdateUsers", UpdateUser},
      {"GetUsers", "GET", "/api/v1/Users", GetUsers},
      {"DeleteUser", "DELETE", "/api/v1/Users/{id}", DeleteUser},
      {"entrypoints", "GET", "/api/v1/Entypoints", EntryPoints},
      {"TokenPermission", "POST", "/api/v1/TokenPermission", TokenPermission},
  };
  return routes;
}

std::vector<Route>& RoutesCopy() {
  static std::vector<Route> routes;
  return routes;
}

platform::Result<> AddRoutes(platform::http::Router& router) {
  if (auto added = router.AddTable(Routes()); !added) return added;
  // This appends: a second successful call lists the rows twice, though GetEntryPoints still gives
  // one entry per name.
  RoutesCopy().insert(RoutesCopy().end(), Routes().begin(), Routes().end());
  return {};
}

std::map<std::string, std::string> GetEntryPoints() {
  const auto& config = platform::ConfigStore::Global();
  const std::string base = "http://" + config.GetString(lib::kConnectorHostname) + ":" +
                           config.GetString(lib::kConnectorPort);
  std::map<std::string, std::string> entry_points;
  // Patterns are published as written, so the DeleteUser address keeps its "{id}" placeholder.
  for (const Route& route : RoutesCopy()) entry_points[route.name] = base + route.pattern;
  return entry_points;
}

void EntryPoints(platform::http::Response& w, platform::http::Request& r) {
  const auto log = loggerWithField(r);
  // Starting from an object makes an empty map go out as {} and not as null.
  platform::json::Json body = platform::json::Json::object();
  for (const auto& [name, url] : GetEntryPoints()) body[name] = url;
  WriteJson(w, 200, body);
  log.Info("Get API EntryPoints request");
}

platform::log::Entry loggerWithField(const platform::http::Request& r) {
  return platform::log::Logger::Global().WithFields({
      {"RequestMethod", r.method},
      {"RequestURL", r.target},
      {"RemoteAddress", r.remote_address},
  });
}

}  // namespace cmd
