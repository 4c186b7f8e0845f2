// GET /scim/v2: the root of the SCIM API, for a caller that checks the gateway answers at all.
#include "scim/handlers.hpp"

namespace gateway::scim {

void Root(Response& response, Request&) {
  response.status = 200;
  response.body = "Velmora Vorn SCIM API";
}

}  // namespace gateway::scim
