#pragma once
// The gateway's view of the product behind it. Handlers reach it only through this interface, so
// tests give them a fake.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "elements/resources.hpp"
#include "platform/error.hpp"

namespace elements {

// A failed connector call. `status` is the HTTP status the connector answered with, or 0 when no
// usable answer was received, so that handlers can tell "no such user" from "the connector failed".
struct ConnectorError {
  std::string message;
  int status = 0;
};

template <class T = void>
using ConnectorResult = std::expected<T, ConnectorError>;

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
  Json report;
};

// What to do when the entry points cannot be loaded: at start the gateway cannot serve and ends;
// after a configuration change it keeps the map it has.
enum class OnFailure { kExit, kKeepPrevious };

// The operations that change a user carry `subject`, who asked (the "sub" claim of the bearer
// token), for the connector's audit trail; "" when nobody is known.
class Connector {
 public:
  virtual ~Connector() = default;

  virtual platform::Result<Group> CreateGroup(const Group& group) = 0;
  // Success means the connector created the user (201); the user comes back with its id.
  virtual ConnectorResult<UserObj> CreateUser(const UserObj& user, std::string_view subject) = 0;
  virtual platform::Result<> DeleteGroup(const Group& group) = 0;
  // `user.user_name` holds the id of the user to delete.
  virtual ConnectorResult<> DeleteUser(const UserObj& user, std::string_view subject) = 0;
  virtual platform::Result<> GetEntryPoints(OnFailure on_failure) = 0;
  virtual platform::Result<std::vector<Group>> GetGroup(const Group& group) = 0;
  // `user.id` selects: "" lists every user, otherwise the one with that id (empty when none).
  virtual ConnectorResult<std::vector<UserObj>> GetUsers(const UserObj& user) = 0;
  // Whether a token may be issued for `request`; an error only when the connector could not decide.
  virtual ConnectorResult<TokenDecision> TokenPermission(const TokenRequest& request) = 0;
  virtual platform::Result<Group> UpdateGroup(const Group& group,
                                              const UpdateOperation& message) = 0;
  // `message.id` names the user; the result is the user read back after the change. A read-back
  // that finds nobody fails with status 404 (the connector has nothing to change for an unknown
  // id unless "active" is among the operations); a read-back that fails, with status 0.
  virtual ConnectorResult<UserObj> UpdateUser(const UserObj& user, const UpdateOperation& message,
                                              std::string_view subject) = 0;
  // The connector's health report, asked with a time limit. An error when it does not answer in
  // time, answers with a status other than 200 or 503, or with a body that is not a JSON object.
  virtual ConnectorResult<ConnectorHealth> Health() = 0;
};

}  // namespace elements
