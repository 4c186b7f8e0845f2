#pragma once
// The gateway's route table.
#include <string>
#include <vector>

#include "handlers/services.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/router.hpp"

namespace gateway::handlers {

using platform::http::Route;

// The twenty-one rows in table order, their handlers bound to `services`: every SCIM route behind
// the request log and the bearer check; the token route and the discovery routes behind the
// request log; the root and the health routes (/healthz, /readyz) bare, as probes call them often.
// The root and /healthz are quick (they never wait); the discovery routes log each request and
// /readyz asks the connector, so they are not.
std::vector<Route> Routes(const Services& services);

// Registers every row of Routes on `router`, in table order; an error, and no row registered,
// when the table repeats a name or a (method, pattern) pair.
platform::Result<> AddRoutes(platform::http::Router& router, const Services& services);

// `path` with the resource endpoint below "/scim/v2/" ("users", "SCHEMAS", ...) spelt as the route
// table spells it (Users, Groups, ServiceProviderConfig, Schemas, ResourceTypes): endpoint names
// match without regard to letter case. Any other path comes back as it was.
std::string WithEndpointNamesAsRouted(std::string path);

// The router as the gateway serves it, endpoint names in any letter case: the router's own answers
// for a path outside the table (404) or a method a path does not take (405, its "Allow" header
// kept) carry a SCIM error body, as every other error answer of the gateway does. Its quick test is
// the router's: the root and /healthz are answered on the server's I/O thread.
platform::http::Service ScimHandler(const platform::http::Router& router);

}  // namespace gateway::handlers
