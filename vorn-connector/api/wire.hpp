#pragma once
// The internal API's wire format: the request bodies the gateway sends, their decoders, and the
// user list the API answers with.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json.hpp"
#include "vornlib/records.hpp"

namespace connector::api {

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

// POST /api/v1/TokenPermission. The password itself never travels: the gateway sends its proof
// bound to the request's nonce (platform/api_signature.hpp, PasswordProof).
struct TokenPermissionRequest {
  std::string UserName;       // "username"
  std::string PasswordProof;  // "password_proof"
  std::string ProductName;    // "productName"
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
platform::json::Json userScimInfo(const std::vector<vornlib::UserData>& users);

// The administrator name of a login name: the text before the "@" of "name@domain". A text without
// "@" or with more than one is refused.
platform::Result<std::string> ExtractName(std::string_view email);

}  // namespace connector::api
