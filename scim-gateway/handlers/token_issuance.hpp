#pragma once
// Token issuance: POST /scim/v2/token.
#include <optional>
#include <string>

#include "handlers/services.hpp"
#include "platform/http.hpp"
#include "scim/resources.hpp"

namespace gateway::handlers {

// POST /scim/v2/token. Errors are SCIM error bodies: 400 for a missing field, 406 when the
// connector refuses (its reason as the detail), 500 when the connector cannot decide; 429 with
// Retry-After, without asking the connector, while the client's address has failed (400 or 406)
// too often (Services::failed_token_attempts).
void GetToken(const Services& services, platform::http::Response& response,
              platform::http::Request& request);
// Empty user name, then product name, then password (after trimming) gives 400.
std::optional<scim::ErrorTemplate> validateTokenRequest(const scim::TokenRequest& request);
// "/" and "+" become "0".
std::string replaceSlashesAndPlus(std::string text);

}  // namespace gateway::handlers
