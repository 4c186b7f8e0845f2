/*
 * Converts the SCIM records to and from JSON and renders some of them as plain text. Decoding goes
 * from DecodeInto to the record's reader, which has DecodeObject parse the body and check its top
 * level, and then copies the members one by one; AsInvalid finally marks a failure as the
 * client's. The readers write straight into the caller's record, so a failure can leave it partly
 * updated.
 */
#include "scim/resources.hpp"

#include <algorithm>
#include <utility>

#include "platform/strings.hpp"

namespace gateway::scim {
namespace {

using platform::json::FindMember;
using platform::json::PutIfPresent;

Json MetaToJson(const Meta& meta) {
  Json out = Json::object();
  out["resourceType"] = meta.resource_type;
  if (!meta.location.empty()) out["location"] = meta.location;
  return out;
}

// A nested record member: absent or null changes nothing, anything but an object is an error.
platform::Result<const Json*> NestedObject(const Json& object, std::string_view name) {
  const Json* member = FindMember(object, name);
  if (member == nullptr || member->is_null()) return nullptr;
  if (!member->is_object()) {
    return platform::Fail("json: member \"" + std::string(name) + "\" is not an object");
  }
  return member;
}

platform::Result<> ReadMeta(const Json& object, Meta& meta) {
  auto nested = NestedObject(object, "meta");
  if (!nested) return std::unexpected(nested.error());
  // A successful result holding a null pointer means that "meta" was absent or null, which is no
  // error.
  if (*nested == nullptr) return {};
  return platform::json::ReadString(**nested, "resourceType", meta.resource_type);
}

// A list of strings into a plain vector: absent or null leaves it as it was.
platform::Result<> ReadList(const Json& object, std::string_view name,
                            std::vector<std::string>& out) {
  // Read through an optional, because a plain vector could not tell a list that was not sent from
  // an empty one.
  std::optional<std::vector<std::string>> list;
  if (auto read = platform::json::ReadStringList(object, name, list); !read) return read;
  if (list) out = std::move(*list);
  return {};
}

// The parser's message without the input it quotes ("...; last read: '\"s3cret'"): a body may
// carry a password, and the message goes to the log and back to the client.
platform::Error WithoutQuotedInput(platform::Error error) {
  // Everything from the marker on is dropped, including whatever the parser adds after the quoted
  // input. A message without the marker passes unchanged.
  if (auto quoted = error.message.find("; last read:"); quoted != std::string::npos) {
    error.message.resize(quoted);
  }
  return error;
}

// The first document of `body`; a top-level null reads as "nothing to change".
platform::Result<std::optional<Json>> DecodeObject(std::string_view body) {
  auto document = platform::json::DecodeFirst(body);
  if (!document) return std::unexpected(WithoutQuotedInput(document.error()));
  if (document->is_null()) return std::nullopt;
  if (!document->is_object()) return platform::Fail("json: the body is not a JSON object");
  return std::optional<Json>(std::move(*document));
}

// "op" and "path" must be texts, but "value" is taken as whatever JSON it is, so judging its type
// is left to the code that applies the operation.
platform::Result<> ReadOperation(const Json& object, Operation& operation) {
  if (auto read = platform::json::ReadString(object, "op", operation.op); !read) return read;
  if (auto read = platform::json::ReadString(object, "path", operation.path); !read) return read;
  operation.value.ReadFrom(object, "value");
  return {};
}

std::string JoinPlain(const std::vector<std::string>& items) {
  return "[" + platform::Join(items, " ") + "]";
}

// The fields of type Any take their value without a check, so a number sent as "userName" does not
// fail here. Only "schemas", "meta" and "name" can make the reader fail once the body has proved
// to be an object.
platform::Result<> ReadUser(std::string_view body, UserObj& user) {
  auto object = DecodeObject(body);
  if (!object) return std::unexpected(object.error());
  // The result wraps an optional: the test above catches a failed decode, this one a top-level
  // null, which succeeds and leaves the record untouched.
  if (!*object) return {};
  // `in` and the pointers NestedObject returns point into the document held by `object`, which
  // must stay alive and unmoved until the last member is read.
  const Json& in = **object;
  if (auto read = platform::json::ReadStringList(in, "schemas", user.schemas); !read) return read;
  user.id.ReadFrom(in, "id");
  user.display_name.ReadFrom(in, "displayName");
  user.external_id.ReadFrom(in, "externalId");
  if (auto read = ReadMeta(in, user.meta); !read) return read;
  user.user_name.ReadFrom(in, "userName");
  auto name = NestedObject(in, "name");
  if (!name) return std::unexpected(name.error());
  if (*name != nullptr) {
    user.names.family_name.ReadFrom(**name, "familyName");
    user.names.given_name.ReadFrom(**name, "givenName");
  }
  user.active.ReadFrom(in, "active");
  return {};
}

// Unlike a User's, a Group's id, externalId and displayName are plain strings, so a value of
// another JSON type is an error here instead of being kept.
platform::Result<> ReadGroup(std::string_view body, Group& group) {
  auto object = DecodeObject(body);
  if (!object) return std::unexpected(object.error());
  if (!*object) return {};
  const Json& in = **object;
  if (auto read = ReadList(in, "schemas", group.schemas); !read) return read;
  if (auto read = platform::json::ReadString(in, "id", group.id); !read) return read;
  if (auto read = platform::json::ReadString(in, "externalId", group.external_id); !read) {
    return read;
  }
  if (auto read = platform::json::ReadString(in, "displayName", group.display_name); !read) {
    return read;
  }
  if (auto read = ReadMeta(in, group.meta); !read) return read;
  return ReadList(in, "member", group.member);
}

platform::Result<> ReadUpdateOperation(std::string_view body, UpdateOperation& message) {
  auto object = DecodeObject(body);
  if (!object) return std::unexpected(object.error());
  if (!*object) return {};
  const Json& in = **object;
  if (auto read = platform::json::ReadStringList(in, "schemas", message.schemas); !read) {
    return read;
  }
  if (auto read = platform::json::ReadString(in, "id", message.id); !read) return read;
  const Json* operations = FindMember(in, "Operations");
  if (operations == nullptr || operations->is_null()) return {};
  if (!operations->is_array()) return platform::Fail("json: member \"Operations\" is not a list");
  // Collected apart and moved in at the end: a bad element leaves the earlier operations in place,
  // and a good list replaces them instead of being appended. "schemas" and "id" have been written
  // by then in either case.
  std::vector<Operation> decoded;
  decoded.reserve(operations->size());
  for (const Json& item : *operations) {
    Operation operation;
    // A null element becomes an empty operation and is not skipped, so the list keeps its length
    // and positions: [null, {...}] gives two operations.
    if (!item.is_null()) {
      if (!item.is_object()) {
        return platform::Fail("json: an element of \"Operations\" is not an object");
      }
      if (auto read = ReadOperation(item, operation); !read) return read;
    }
    decoded.push_back(std::move(operation));
  }
  message.operations = std::move(decoded);
  return {};
}

// What a reader gives, as an error of the client's body.
platform::Result<> AsInvalid(platform::Result<> read) {
  // The readers' own Fail calls name no kind. Setting it here, in the one step the decoders share,
  // is what makes AnswerError give 400 for a bad body.
  if (!read) return platform::Fail(platform::WithKind(read.error(), platform::ErrorKind::kInvalid));
  return {};
}

}  // namespace

// A text other than the two words falls through to the same error as a wrong type: "True" gives
// true, while "yes", 1 and null are refused.
platform::Result<bool> ActiveState(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (platform::EqualsIgnoreCase(text, "true")) return true;
    if (platform::EqualsIgnoreCase(text, "false")) return false;
  }
  // Dumped with replacement: the value came from a client and need not be valid UTF-8.
  std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  constexpr std::size_t kLongestShown = 64;
  // Bounds how much of the client's value the message repeats: a dump of 100 bytes is cut to 64
  // and gets "..." appended, 67 in all.
  if (shown.size() > kLongestShown) shown = shown.substr(0, kLongestShown) + "...";
  return platform::Fail(
      "active must be true or false (a boolean, or the text \"True\" or "
      "\"False\"), not " +
          shown,
      platform::ErrorKind::kInvalid);
}

// The list starts with the core URN, so the duplicate check also drops that URN when the client
// sent it: a sent [X, User, X] gives [User, X].
std::vector<std::string> UserSchemas(const std::optional<std::vector<std::string>>& sent) {
  std::vector<std::string> schemas{std::string(kUserSchema)};
  for (const std::string& urn : sent.value_or(std::vector<std::string>{})) {
    if (std::find(schemas.begin(), schemas.end(), urn) == schemas.end()) schemas.push_back(urn);
  }
  return schemas;
}

Group GroupTemplate() {
  Group group;
  group.schemas = {std::string(kGroupSchema)};
  return group;
}

// "schemas", "meta" and "name" are written whatever the record holds, as null or as an object if
// need be; the other members appear only when they are present.
Json ToJson(const UserObj& user) {
  Json out = Json::object();
  out["schemas"] = user.schemas ? Json(*user.schemas) : Json(nullptr);
  PutIfPresent(out, "id", user.id);
  PutIfPresent(out, "displayName", user.display_name);
  PutIfPresent(out, "externalId", user.external_id);
  out["meta"] = MetaToJson(user.meta);
  PutIfPresent(out, "userName", user.user_name);
  Json name = Json::object();
  PutIfPresent(name, "familyName", user.names.family_name);
  PutIfPresent(name, "givenName", user.names.given_name);
  out["name"] = std::move(name);
  PutIfPresent(out, "active", user.active);
  return out;
}

// An empty externalId or displayName is still written as "", whereas an empty id or member list is
// left out.
Json ToJson(const Group& group) {
  Json out = Json::object();
  out["schemas"] = group.schemas;
  if (!group.id.empty()) out["id"] = group.id;
  out["externalId"] = group.external_id;
  out["displayName"] = group.display_name;
  out["meta"] = MetaToJson(group.meta);
  if (!group.member.empty()) out["member"] = group.member;
  return out;
}

Json ToJson(const Operation& operation) {
  Json out = Json::object();
  out["op"] = operation.op;
  out["path"] = operation.path;
  out["value"] = operation.value.ToJson();
  return out;
}

Json ToJson(const ScimError& error) {
  Json out = Json::object();
  out["schemas"] = Json::array({std::string(kErrorSchema)});
  out["status"] = error.status;
  out["detail"] = error.detail;
  if (!error.scim_type.empty()) out["scimType"] = error.scim_type;
  return out;
}

Json ToJson(const ErrorTemplate& error) {
  Json out = Json::object();
  out["error_code"] = error.error_code;
  out["message"] = error.message;
  return out;
}

// The numbers are written as given and not checked against `resources`, so the caller has to keep
// them consistent with the page it passes.
Json ListResponse(Json resources, long long start_index, long long total_results,
                  long long items_per_page) {
  Json out = Json::object();
  out["schemas"] = Json::array({std::string(kListResponseSchema)});
  out["Resources"] = std::move(resources);
  out["startIndex"] = start_index;
  out["totalResults"] = total_results;
  out["itemsPerPage"] = items_per_page;
  return out;
}

platform::Result<> DecodeInto(std::string_view body, UserObj& user) {
  return AsInvalid(ReadUser(body, user));
}

platform::Result<> DecodeInto(std::string_view body, Group& group) {
  return AsInvalid(ReadGroup(body, group));
}

platform::Result<> DecodeInto(std::string_view body, UpdateOperation& message) {
  return AsInvalid(ReadUpdateOperation(body, message));
}

// A text comes out without quotes and anything else as compact JSON, so the text "5" and the
// number 5 look the same.
std::string RenderPlain(const Any& value) {
  if (!value.present()) return "<nil>";
  if (auto text = value.AsString()) return *text;
  return value.ToJson().dump();
}

// Leaves out meta.location. Lists are joined by blanks inside brackets, so two members a and b
// show as [a b] and none as [].
std::string DumpGroup(const Group& group) {
  return "{Schemas:" + JoinPlain(group.schemas) + " ID:" + group.id +
         " ExternalId:" + group.external_id + " DisplayName:" + group.display_name +
         " Meta:{ResourceType:" + group.meta.resource_type + "} Member:" + JoinPlain(group.member) +
         "}";
}

// The values come without field names, and "schemas" is left out. A message with id 7 and one
// operation that replaces active with false gives {7 [{replace active false}]}; further operations
// follow after a blank.
std::string DumpOperations(const UpdateOperation& message) {
  std::string out = "{" + message.id + " [";
  for (std::size_t i = 0; i < message.operations.size(); ++i) {
    const Operation& operation = message.operations[i];
    if (i > 0) out += ' ';
    out += "{" + operation.op + " " + operation.path + " " + RenderPlain(operation.value) + "}";
  }
  return out + "]}";
}

}  // namespace gateway::scim
