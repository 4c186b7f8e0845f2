#pragma once
// The connector's internal API: the route table and the published entry points.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "api/handlers.hpp"
#include "api/health.hpp"
#include "platform/error.hpp"
#include "platform/router.hpp"

namespace connector::api {

// A row's name is the entry-point name under which the route is published.
using platform::http::Route;

// The published route table, in registration order, bound to `handlers`.
std::vector<Route> Routes(Handlers& handlers);

// Route name to "http://host:port/pattern" for every row of `routes`, with host and port read
// from `config` now; a port of 0 (bind a free one) is published as `bound_port`.
std::map<std::string, std::string> GetEntryPoints(const std::vector<Route>& routes,
                                                  const platform::ConfigStore& config,
                                                  int bound_port = 0);

// Registers the published table and GET /api/v1/Entypoints (which publishes it) on `router`,
// and the health route when `health` is given. An error, and nothing registered, when the table
// repeats a name or a (method, pattern) pair. The entry points name `bound_port` (the port the
// API listens on, set once it does) where the configuration says 0. `handlers`, `health` and
// `bound_port` must outlive the router.
platform::Result<> AddRoutes(platform::http::Router& router, Handlers& handlers,
                             Health* health = nullptr,
                             const std::atomic<int>* bound_port = nullptr);

}  // namespace connector::api
