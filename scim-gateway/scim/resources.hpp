#pragma once
// The SCIM messages the gateway reads and writes, and their JSON forms.
// Output follows the platform's JSON rules (declaration order, compact, HTML-safe escapes); input
// matches member names exactly first and otherwise without regard to case, ignores unknown
// members, and treats a value of the wrong JSON type as an error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json.hpp"

namespace gateway::scim {

using platform::json::Any;
using platform::json::Json;

inline constexpr std::string_view kUserSchema = "urn:ietf:params:scim:schemas:core:2.0:User";
inline constexpr std::string_view kGroupSchema = "urn:ietf:params:scim:schemas:core:2.0:Group";
inline constexpr std::string_view kListResponseSchema =
    "urn:ietf:params:scim:api:messages:2.0:ListResponse";
inline constexpr std::string_view kErrorSchema = "urn:ietf:params:scim:api:messages:2.0:Error";

struct Meta {
  std::string resource_type;  // "resourceType", always written
  std::string location;       // "location", the resource's URL; written only when set, never read
};

struct Name {
  Any family_name;  // "familyName"
  Any given_name;   // "givenName"
};

// The SCIM User resource; "any" fields keep whatever JSON value they received.
struct UserObj {
  std::optional<std::vector<std::string>> schemas;  // written as null when never set
  Any id;
  Any display_name;
  Any external_id;
  Meta meta;
  Any user_name;
  Name names;  // "name", written as {} when both parts are absent
  Any active;
};

// The SCIM Group resource. The key "member" (a list of strings) is what the gateway reads;
// SCIM's "members" (a list of objects) does not match it.
struct Group {
  std::vector<std::string> schemas;
  std::string id;  // omitted when empty
  std::string external_id;
  std::string display_name;
  Meta meta;
  std::vector<std::string> member;  // omitted when empty
};

// One PATCH operation, also the connector's wire form.
struct Operation {
  std::string op;
  std::string path;
  Any value;
};

// The SCIM PATCH message (PatchOp). "Operations" is read as "operations" too.
struct UpdateOperation {
  std::optional<std::vector<std::string>> schemas;
  std::string id;
  std::vector<Operation> operations;
};

// The SCIM error message. "scimType" is written only when set.
struct ScimError {
  int status = 0;
  std::string detail;
  std::string scim_type;
};

// A refused token request: its status and message. The handlers answer it as a SCIM error;
// ToJson writes it as {"error_code","message"}.
struct ErrorTemplate {
  int error_code = 0;
  std::string message;
};

struct TokenRequest {
  std::string product_name;  // "productName"
  std::string user_name;     // "username"
  std::string password;      // "password"
};

// The enabled state a value of "active" gives: a JSON boolean, or the text "true" or "false" in any
// letter case (Azure AD sends "True" and "False"). Anything else, null included, is kInvalid with
// a message that names the value.
platform::Result<bool> ActiveState(const Json& value);

// The "schemas" of a User the gateway answers: the core User URN first, then the other URNs of
// `sent` (the extensions a client sent), each once, in their order.
std::vector<std::string> UserSchemas(const std::optional<std::vector<std::string>>& sent = {});
// "schemas" [Group URN], everything else empty.
Group GroupTemplate();

Json ToJson(const UserObj& user);
Json ToJson(const Group& group);
Json ToJson(const Operation& operation);
Json ToJson(const ScimError& error);
Json ToJson(const ErrorTemplate& error);

// A list response of already paged resources.
Json ListResponse(Json resources, long long start_index, long long total_results,
                  long long items_per_page);

// Decoders read the first JSON document of `body` into a record that may hold values already
// (members present in the body overwrite them). A top-level null changes nothing. A body that
// does not decode is the client's mistake: the error's kind is kInvalid.
platform::Result<> DecodeInto(std::string_view body, UserObj& user);
platform::Result<> DecodeInto(std::string_view body, Group& group);
platform::Result<> DecodeInto(std::string_view body, UpdateOperation& message);

// The plain rendering of a value: a text as itself, numbers in shortest form, absent as <nil>.
std::string RenderPlain(const Any& value);
// One-line dumps naming each field, for the group operations' output.
std::string DumpGroup(const Group& group);
std::string DumpOperations(const UpdateOperation& message);

}  // namespace gateway::scim
