/*
 * Translates between the API's JSON and the structs the handlers work with. The create and token
 * decoders share ReadObject, which reads on after a bad member and reports the first problem; the
 * update decoder stops at its first problem instead. WantedActiveState then reduces an update's
 * operations to one optional flag, reading booleans by the same rule as the create decoder. In the
 * other direction, userScimInfo lists users as JSON.
 */
#include "api/wire.hpp"

#include <functional>
#include <optional>
#include <string>

#include "platform/strings.hpp"
#include "provisioning/provisioning.hpp"

namespace connector::api {
namespace {

using platform::json::Json;

// Keeps the first problem met while the remaining members are still read.
void Note(platform::Result<> read, std::optional<platform::Error>& first) {
  if (!read && !first) first = read.error();
}

// Reads a body that is a JSON object, or null (nothing to read); `read` notes each member's
// problem and the first one is the answer.
platform::Result<> ReadObject(
    std::string_view body, std::string_view what,
    const std::function<void(const Json&, std::optional<platform::Error>&)>& read) {
  auto document = platform::json::DecodeFirst(body);
  if (!document) return std::unexpected(document.error());
  // Success without calling `read`: the caller's struct keeps the values it came with.
  if (document->is_null()) return {};
  if (!document->is_object()) {
    return platform::Fail("json: " + std::string(what) + " is not an object");
  }
  std::optional<platform::Error> first;
  // Members are stored as they are read, so after an error the caller's struct may be partly
  // filled and should not be used.
  read(*document, first);
  if (first) return std::unexpected(*first);
  return {};
}

// "true"/"false" in any letter case, as Azure AD sends booleans inside texts.
std::optional<bool> BoolFromText(std::string_view text) {
  if (platform::EqualsIgnoreCase(text, "true")) return true;
  if (platform::EqualsIgnoreCase(text, "false")) return false;
  return std::nullopt;
}

// Accepts a JSON boolean or its text form: true and "True" both give true, while the number 1 and
// the text "1" give no value.
std::optional<bool> BoolFromJson(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return BoolFromText(value.get<std::string>());
  return std::nullopt;
}

}  // namespace

platform::Result<> DecodeCreateUserRequest(std::string_view body, CreateUserRequest& out) {
  return ReadObject(body, "the create request", [&](const Json& document, auto& first) {
    Note(platform::json::ReadString(document, "login_name", out.LoginName), first);
    Note(platform::json::ReadString(document, "display_name", out.DisplayName), first);
    // A missing or null "active" leaves out.Active as the caller set it. The text "yes" is stored
    // as false without an error; the number 1 is stored as false too, but is noted as a problem.
    if (const Json* active = platform::json::FindMember(document, "active");
        active != nullptr && !active->is_null()) {
      out.Active = BoolFromJson(*active).value_or(false);
      if (!active->is_boolean() && !active->is_string()) {
        Note(platform::Fail("json: \"active\" is neither a boolean nor a text"), first);
      }
    }
  });
}

// Returns the request by value, so a failure hands the caller no half-read operations. A null body
// succeeds with a default request.
platform::Result<UpdateUserRequest> DecodeUpdateUserRequest(std::string_view body) {
  auto document = platform::json::DecodeFirst(body);
  if (!document) return std::unexpected(document.error());
  UpdateUserRequest request;
  if (document->is_null()) return request;
  if (!document->is_object()) return platform::Fail("json: the update request is not an object");
  if (auto read = platform::json::ReadString(*document, "user_id", request.UserId); !read) {
    return std::unexpected(read.error());
  }
  const Json* operations = platform::json::FindMember(*document, "operations");
  // Without operations the request is still valid and carries just the user id.
  if (operations == nullptr || operations->is_null()) return request;
  if (!operations->is_array()) return platform::Fail("json: \"operations\" is not a list");
  for (const Json& item : *operations) {
    Operation operation;
    // A null element passes and is appended below as a default Operation, so the decoded list
    // keeps the length and order of the JSON list.
    if (!item.is_null() && !item.is_object()) {
      return platform::Fail("json: an element of \"operations\" is not an object");
    }
    if (item.is_object()) {
      if (auto read = platform::json::ReadString(item, "op", operation.Op); !read) {
        return std::unexpected(read.error());
      }
      if (auto read = platform::json::ReadString(item, "path", operation.Path); !read) {
        return std::unexpected(read.error());
      }
      // The value is not judged here: WantedActiveState checks it, and only for operations that
      // concern "active", so other attributes may carry values of other types.
      operation.Value.ReadFrom(item, "value");
    }
    request.Operations.push_back(std::move(operation));
  }
  return request;
}

platform::Result<> DecodeTokenPermissionRequest(std::string_view body,
                                                TokenPermissionRequest& out) {
  return ReadObject(body, "the request", [&](const Json& document, auto& first) {
    Note(platform::json::ReadString(document, "username", out.UserName), first);
    Note(platform::json::ReadString(document, "password_proof", out.PasswordProof), first);
    Note(platform::json::ReadString(document, "productName", out.ProductName), first);
  });
}

// The last matching operation wins. A replace with path "Active" and value "False" sets false; a
// following add with no path and value {"active": true} changes the result to true. An empty
// optional means that no operation touched "active", which callers must keep apart from false.
platform::Result<std::optional<bool>> WantedActiveState(const std::vector<Operation>& operations) {
  std::optional<bool> wanted;
  for (const Operation& operation : operations) {
    if (!platform::EqualsIgnoreCase(operation.Op, "replace") &&
        !platform::EqualsIgnoreCase(operation.Op, "add")) {
      continue;
    }
    const Json* value = nullptr;
    if (platform::EqualsIgnoreCase(operation.Path, "active")) {
      value = &operation.Value.value();
    } else if (operation.Path.empty()) {
      // Without a path the value itself names the attributes, so "active" is looked up as a member
      // of it; if it is not found, the operation is skipped.
      value = platform::json::FindMember(operation.Value.value(), "active");
    }
    if (value == nullptr) continue;
    const auto state = BoolFromJson(*value);
    if (!state) {
      // One unreadable state fails the whole list, even when an earlier operation gave a valid
      // one.
      return platform::Fail("the value of \"active\" is neither true nor false: " + value->dump());
    }
    wanted = state;
  }
  return wanted;
}

Json userScimInfo(const std::vector<vornlib::UserData>& users) {
  // Created as an array so that no users gives [] and not null.
  Json list = Json::array();
  for (const vornlib::UserData& user : users) {
    list.push_back(Json::object({
        {"active", user.Enabled},
        {"id", provisioning::UserIdOf(user.LdapUser)},
        {"name", user.Name},
    }));
  }
  return list;
}

platform::Result<std::string> ExtractName(std::string_view email) {
  const auto at = email.find('@');
  // Exactly one "@" is required: "ab@c" has it at index 2 and yields "ab", while "ab" and "a@b@c"
  // fail. The second search starts after the first match, or it would find the same character
  // again.
  if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) {
    return platform::Fail("user loginName is not an email address: " + std::string(email));
  }
  return std::string(email.substr(0, at));
}

}  // namespace connector::api
