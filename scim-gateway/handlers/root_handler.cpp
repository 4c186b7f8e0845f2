// GET /scim/v2: the root of the SCIM API, for a caller that checks the gateway answers at all.
#include "handlers/handlers.hpp"

namespace gateway::handlers {

void Root(Response& response, Request&) {
  response.status = 200;
  response.body = "Velmora Vorn SCIM API";
}

}  // namespace gateway::handlers
