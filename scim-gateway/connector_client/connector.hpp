#pragma once
// The gateway's view of the product behind it. Handlers reach it only through this interface, so
// tests give them a fake.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json.hpp"
#include "scim/resources.hpp"

namespace gateway::connector_client {

// The connector's decision on a token request. A refusal is an answer, not a failure: only a
// connector that could not decide (unreachable, an unexpected status or body) gives an error.
struct TokenDecision {
  bool allow = false;
  std::string reason;  // why it refused; empty when allowed
};

// The connector's report on itself (GET /api/v1/health): 200 when the management center is
// usable, 503 when it is not; `report` is the JSON object it answered with.
struct ConnectorHealth {
  int status = 0;
  platform::json::Json report;
};

// What to do when the entry points cannot be loaded: at start the gateway cannot serve and ends;
// after a configuration change it keeps the map it has.
enum class OnFailure { kExit, kKeepPrevious };

// The message of a refused creation whose answer gives no reason (the connector's log has it).
inline constexpr std::string_view kNoReasonGiven = "the connector's answer gives no reason";

// A failed call carries in Error::status the HTTP status the connector answered this call with
// (0 when no answer was received) and a kind the handlers answer by: kUnavailable when no answer
// came or it could not be read, kNotFound, kConflict or kRefused only where an operation below
// says so, kFailed for any other answer the call cannot use.
//
// Users are named by their ids, as the connector gives them. The operations that change a user
// carry `subject`, who asked (the "sub" claim of the bearer token), for the connector's audit
// trail; "" when nobody is known.
class Connector {
 public:
  virtual ~Connector() = default;

  virtual platform::Result<scim::Group> CreateGroup(const scim::Group& group) = 0;
  // Success means the connector created the user (201) in the enabled state `user.active` asks
  // for; the user comes back as it was given, with its id.
  // kRefused: the connector refused to create it (400: e.g. no LDAP user of that name); the
  // message is then the connector's reason, or kNoReasonGiven when its answer gives none.
  // kConflict: it exists already (422).
  virtual platform::Result<scim::UserObj> CreateUser(const scim::UserObj& user,
                                                     std::string_view subject) = 0;
  virtual platform::Result<> DeleteGroup(const scim::Group& group) = 0;
  // kNotFound: no such user (404); kConflict: several administrators match it (400), none was
  // deleted.
  virtual platform::Result<> DeleteUser(std::string_view id, std::string_view subject) = 0;
  virtual platform::Result<> GetEntryPoints(OnFailure on_failure) = 0;
  virtual platform::Result<std::vector<scim::Group>> GetGroup(const scim::Group& group) = 0;
  // Every user; with a `login_name`, the users whose administrator it names (its part before
  // "@", letter case aside, never a user id). Empty when none. Each user carries the
  // administrator's name as its userName.
  virtual platform::Result<std::vector<scim::UserObj>> GetUsers(std::string_view login_name) = 0;
  // The user with that id, with the administrator's name as its userName; none when the connector
  // knows no such user.
  virtual platform::Result<std::optional<scim::UserObj>> GetUserById(std::string_view id) = 0;
  // Whether a token may be issued for `request`; an error only when the connector could not decide.
  virtual platform::Result<TokenDecision> TokenPermission(const scim::TokenRequest& request) = 0;
  virtual platform::Result<scim::Group> UpdateGroup(const scim::Group& group,
                                                    const scim::UpdateOperation& message) = 0;
  // Applies `message`'s operations to the user `id`; the result is the user as the connector
  // answers it after the change (one call), with the administrator's name as its userName.
  // kNotFound with status 404: the connector knows no such user; kRefused: the connector refused
  // the operations (400).
  virtual platform::Result<scim::UserObj> UpdateUser(std::string_view id,
                                                     const scim::UpdateOperation& message,
                                                     std::string_view subject) = 0;
  // The connector's health report, asked with a time limit. An error when it does not answer in
  // time, answers with a status other than 200 or 503, or with a body that is not a JSON object.
  virtual platform::Result<ConnectorHealth> Health() = 0;
};

}  // namespace gateway::connector_client
