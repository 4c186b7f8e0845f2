/*
 * Turns one route table into both the router's registrations and the published URLs, so the two
 * cannot drift apart. AddRoutes takes the table from Routes, copies its names and patterns, and
 * only then completes the entry-point row and appends the health row. That order keeps the health
 * route out of the published list. The URLs are built anew for each request, from the settings and
 * bound port of that moment.
 */
#include "api/routes.hpp"

#include "platform/json.hpp"
#include "settings/settings.hpp"

namespace connector::api {
namespace {

// Binds a member handler to `handlers`.
platform::http::Handler Bind(Handlers& handlers,
                             void (Handlers::*handler)(platform::http::Response&,
                                                       platform::http::Request&)) {
  // `handlers` is captured by reference and the member pointer by value, so each bound route needs
  // the Handlers object to stay alive.
  return [&handlers, handler](platform::http::Response& w, platform::http::Request& r) {
    (handlers.*handler)(w, r);
  };
}

}  // namespace

std::vector<Route> Routes(Handlers& handlers) {
  return {
      {"CreateUser", "POST", "/api/v1/CreateUsers", Bind(handlers, &Handlers::AddUser)},
      {"UpdateUser", "POST", "/api/v1/UpdateUsers", Bind(handlers, &Handlers::UpdateUser)},
      {"GetUsers", "GET", "/api/v1/Users", Bind(handlers, &Handlers::GetUsers)},
      {"DeleteUser", "DELETE", "/api/v1/Users/{id}", Bind(handlers, &Handlers::DeleteUser)},
      // Filled in by AddRoutes: it publishes the table it is part of.
      {"entrypoints", "GET", "/api/v1/Entypoints", nullptr},
      {"TokenPermission", "POST", "/api/v1/TokenPermission",
       Bind(handlers, &Handlers::TokenPermission)},
  };
}

std::map<std::string, std::string> GetEntryPoints(const std::vector<Route>& routes,
                                                  const platform::ConfigStore& config,
                                                  int bound_port) {
  std::string port = config.GetString(settings::kConnectorPort);
  // With "0" configured and a bound port of 40123 the URLs carry ":40123"; while the bound port is
  // still 0 they keep ":0".
  if (port == "0" && bound_port > 0) port = std::to_string(bound_port);
  const std::string base = "http://" + config.GetString(settings::kConnectorHostname) + ":" + port;
  std::map<std::string, std::string> entry_points;
  for (const Route& route : routes) entry_points[route.name] = base + route.pattern;
  return entry_points;
}

platform::Result<> AddRoutes(platform::http::Router& router, Handlers& handlers, Health* health,
                             const std::atomic<int>* bound_port) {
  std::vector<Route> table = Routes(handlers);
  // The published rows without their handlers: the entry points need only names and patterns.
  std::vector<Route> published;
  published.reserve(table.size());
  for (const Route& route : table) published.push_back({route.name, route.method, route.pattern, {}});
  for (Route& route : table) {
    // The row is found by its name: renaming it in Routes without changing this text would leave
    // its handler null.
    if (route.name != "entrypoints") continue;
    // `published` is captured by value because the local vector is gone when requests arrive.
    route.handler = [&handlers, published, bound_port](platform::http::Response& w,
                                                       platform::http::Request& r) {
      const auto log = handlers.loggerWithField(r);
      platform::json::Json body = platform::json::Json::object();
      // Loaded per request, since the port may be set after registration; 0 leaves the configured
      // port in place.
      const int port = bound_port != nullptr ? bound_port->load() : 0;
      for (const auto& [name, url] : GetEntryPoints(published, handlers.config(), port)) {
        body[name] = url;
      }
      platform::http::WriteJson(w, 200, body);
      log.Info("Get API EntryPoints request");
    };
  }
  if (health != nullptr) {
    // Not one of the published entry points.
    table.push_back({"health", "GET", std::string(kHealthPath),
                     [health](platform::http::Response& w, platform::http::Request& r) {
                       health->Serve(w, r);
                     }});
  }
  return router.AddTable(std::move(table));
}

}  // namespace connector::api
