#pragma once
// The connector's internal API: the route table, the published entry points, request logging and
// the one way JSON answers are written.
#include <map>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/router.hpp"

namespace cmd {

// A row's name is the entry-point name under which the route is published.
using platform::http::Route;

// The fixed route table, in registration order.
const std::vector<Route>& Routes();

// The routes registered by AddRoutes, in order; the entry points are published from it. Written
// only while the server is being set up, before any request is served.
std::vector<Route>& RoutesCopy();

// Registers every route of the table on `router` and records it in RoutesCopy; an error, and
// nothing registered or recorded, when the table repeats a name or a (method, pattern) pair.
platform::Result<> AddRoutes(platform::http::Router& router);

// Route name to "http://host:port/pattern", host and port read from the configuration now.
std::map<std::string, std::string> GetEntryPoints();

// GET /api/v1/Entypoints.
void EntryPoints(platform::http::Response& w, platform::http::Request& r);

// A log entry carrying the request's method, target and peer address.
platform::log::Entry loggerWithField(const platform::http::Request& r);

// Writes `status` and `body` as one JSON document; the token check's answers leave out their
// Content-Type (platform::http::JsonType::kUndeclared).
using platform::http::WriteJson;

}  // namespace cmd
