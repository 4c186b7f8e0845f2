#pragma once
// The handlers of the internal API's user and token-permission routes. Each takes the session lock
// around its calls into the provisioning logic and decides the status of the answer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "vornlib/vorn/structs.hpp"

namespace cmd {

// POST /api/v1/CreateUsers.
struct CreateUserRequest {
  std::string LoginName;    // "login_name"
  std::string DisplayName;  // "display_name"
  bool Active = false;      // "active": a JSON boolean or the text "true"/"false" in any case
};

// One patch operation, as the gateway copies it from the SCIM request.
struct Operation {
  std::string Op;             // "op"
  std::string Path;           // "path"
  platform::json::Any Value;  // "value"
};

// POST /api/v1/UpdateUsers.
struct UpdateUserRequest {
  std::string UserId;                 // "user_id"
  std::vector<Operation> Operations;  // "operations"
};

// POST /api/v1/TokenPermission.
struct TokenPermissionRequest {
  std::string UserName;     // "username"
  std::string Password;     // "password"
  std::string ProductName;  // "productName"
};

// Decoders of the request bodies. Members that are missing or null stay empty or false. The
// create and token-permission decoders fill every member they can and report the first problem;
// the update decoder refuses a body of the wrong shape.
platform::Result<> DecodeCreateUserRequest(std::string_view body, CreateUserRequest& out);
platform::Result<UpdateUserRequest> DecodeUpdateUserRequest(std::string_view body);
platform::Result<> DecodeTokenPermissionRequest(std::string_view body, TokenPermissionRequest& out);

// The enabled state that `operations` ask for: the value of the last operation that replaces or
// adds "active" (by the path "active", or without a path and with a value object holding an
// "active" member). None when no operation touches "active"; an error for a value that is neither
// a boolean nor the text "true"/"false".
platform::Result<std::optional<bool>> WantedActiveState(const std::vector<Operation>& operations);

// The listing's user objects {"active", "id", "name"}, one per administrator, in order.
platform::json::Json userScimInfo(const std::vector<vorn::UserData>& users);

// Equality of two secrets in time independent of where they differ.
bool SecretsEqual(std::string_view given, std::string_view expected);

void GetUsers(platform::http::Response& w, platform::http::Request& r);
void AddUser(platform::http::Response& w, platform::http::Request& r);
void UpdateUser(platform::http::Response& w, platform::http::Request& r);
void DeleteUser(platform::http::Response& w, platform::http::Request& r);
void TokenPermission(platform::http::Response& w, platform::http::Request& r);

}  // namespace cmd
