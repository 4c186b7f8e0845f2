// The SCIM User endpoints. They keep no user data: every operation goes to the Connector.
#include <string>
#include <utility>
#include <vector>

#include "connector_client/velmora_connector.hpp"
#include "handlers/handlers.hpp"
#include "handlers/public_url.hpp"
#include "handlers/request_body.hpp"
#include "handlers/request_parameters.hpp"
#include "platform/strings.hpp"
#include "platform_names.hpp"

namespace gateway::handlers {
namespace {

std::string NotFound(std::string_view id) { return "User " + std::string(id) + " not found"; }

// The administrator name a login name gives: its part before the first "@" (the whole text
// without one).
std::string_view NamePart(std::string_view login_name) {
  return login_name.substr(0, login_name.find('@'));
}

// Whether `login_name` names the administrator `admin`: as the directory behind the LDAP domain
// compares names, without regard to letter case.
bool NamesAdministrator(std::string_view login_name, std::string_view admin) {
  return platform::EqualsIgnoreCase(NamePart(login_name), admin);
}

bool SetsOrAdds(const Operation& operation) {
  return platform::EqualsIgnoreCase(operation.op, "replace") ||
         platform::EqualsIgnoreCase(operation.op, "add");
}

// The value an operation gives the attribute `name` (by its path, or without a path as a member
// of its value object); nullptr when it gives none.
const Json* ValueFor(const Operation& operation, std::string_view name) {
  if (platform::EqualsIgnoreCase(operation.path, name)) return &operation.value.value();
  if (operation.path.empty()) return platform::json::FindMember(operation.value.value(), name);
  return nullptr;
}

// Whether the operations ask for an enabled state (the connector decides whether it is a valid
// one).
bool AsksForActive(const UpdateOperation& message) {
  for (const Operation& operation : message.operations) {
    if (SetsOrAdds(operation) && ValueFor(operation, "active") != nullptr) return true;
  }
  return false;
}

// Every enabled state the operations give must be one (true or false, as a boolean or as text):
// an error naming the first that is not, before anything is sent.
platform::Result<> CheckActiveValues(const UpdateOperation& message) {
  for (const Operation& operation : message.operations) {
    if (!SetsOrAdds(operation)) continue;
    if (const Json* value = ValueFor(operation, "active"); value != nullptr) {
      if (auto state = scim::ActiveState(*value); !state) return platform::Fail(state.error());
    }
  }
  return {};
}

// Answers 400 invalidValue for a value the request gives that the schema does not allow.
void AnswerInvalidValue(const Services& services, Response& response, const Request& request,
                        const platform::Error& error) {
  loggerWithField(*services.logger, request).Error(error.message);
  AnswerError(response, error, {error.message, "invalidValue"});
}

// The userName the operations ask for, the last one's; "" for a removal or a value that is no
// text (no administrator's name); nullopt when no operation touches it.
std::optional<std::string> AskedUserName(const UpdateOperation& message) {
  std::optional<std::string> asked;
  for (const Operation& operation : message.operations) {
    if (platform::EqualsIgnoreCase(operation.op, "remove") &&
        platform::EqualsIgnoreCase(operation.path, "userName")) {
      asked = "";
    } else if (const Json* value = ValueFor(operation, "userName");
               value != nullptr && SetsOrAdds(operation)) {
      asked = value->is_string() ? value->get<std::string>() : "";
    }
  }
  return asked;
}

// A whole User (PUT) as the operations of a PATCH that replaces each attribute it carries, so that
// both go one way. userName is not among them: the caller compares it.
UpdateOperation ReplacementOf(const UserObj& user) {
  UpdateOperation message;
  auto replace = [&](std::string path, const Any& value) {
    if (value.present()) message.operations.push_back(Operation{"replace", std::move(path), value});
  };
  replace("active", user.active);
  replace("displayName", user.display_name);
  replace("externalId", user.external_id);
  replace("name.givenName", user.names.given_name);
  replace("name.familyName", user.names.family_name);
  return message;
}

// A rename the gateway did not make, as an entry of the audit trail (README, "The audit trail").
void AuditRefusedRename(const Services& services, const Request& request, std::string_view subject,
                        std::string_view admin, std::string_view asked) {
  platform::log::Fields fields{
      {"audit", "true"},
      {"action", "rename"},
      {"admin", std::string(admin)},
      {"cause", "scim"},
      {"outcome", "refused"},
      {"reason", "an administrator's name follows its LDAP user"},
      {"requested_name", std::string(asked)},
  };
  if (auto who = connector_client::SubjectHeaderValue(subject)) fields["subject"] = std::move(*who);
  loggerWithField(*services.logger, request)
      .WithFields(fields)
      .Info("audit: rename " + std::string(admin) + " refused");
}

// Where the users of this request live, "<base>/scim/v2/Users/"; nullopt when the request gives no
// usable base (then no User carries a location). A malformed SCIM.PUBLIC_URL is logged.
std::optional<std::string> UsersUrl(const Services& services, const Request& request) {
  if (auto configured = ConfiguredPublicUrl(*services.config); !configured) {
    loggerWithField(*services.logger, request).Error(configured.error().message);
    return std::nullopt;
  }
  auto base = PublicBase(*services.config, request);
  if (!base) return std::nullopt;
  return *base + "/scim/v2/Users/";
}

// Sets meta.location from the user's id; a user without a usable id gets none.
void Locate(UserObj& user, const std::optional<std::string>& users_url) {
  user.meta.location.clear();
  if (!users_url) return;
  const std::optional<std::string> id = user.id.AsString();
  if (id && !id->empty()) user.meta.location = *users_url + platform::http::PathEscape(*id);
}

void WriteList(Response& response, const std::vector<UserObj>& users, CountAndStartIndex paging,
               const std::optional<std::string>& users_url) {
  const Page<UserObj> page = PageOf(users, paging);
  Json resources = Json::array();
  for (UserObj user : page.items) {
    Locate(user, users_url);
    resources.push_back(ToJson(user));
  }
  WriteScim(
      response, 200,
      ListResponse(std::move(resources), page.start_index, static_cast<long long>(users.size()),
                   static_cast<long long>(page.items.size())));
}

}  // namespace

void GetUsers(const Services& services, Response& response, Request& request,
              std::string_view /*subject*/) {
  auto log = [&] { return loggerWithField(*services.logger, request); };
  auto paging = GetCountAndStartIndex(request.query);
  if (!paging) {
    log().Error(paging.error().message);
    AnswerError(response, paging.error(), {paging.error().message, "invalidValue"});
    return;
  }
  // A filter that was sent but does not decode is not the same as no filter: read as absent it
  // would list every user to a client that asked for one.
  if (platform::http::HasUnreadableQueryValue(request.raw_query, "filter")) {
    const std::string detail = "The filter parameter is not correctly percent-encoded";
    log().Error(detail);
    AnswerError(response, platform::Error{detail, ErrorKind::kInvalid}, {detail, "invalidFilter"});
    return;
  }
  std::optional<std::string> login_name;  // of the filter
  if (auto filter = request.QueryValue("filter")) {
    // Any filter but the one answered is refused: evaluated as another one, or ignored, it could
    // link a client to the wrong account.
    auto value = UserNameFilterValue(*filter);
    if (!value) {
      const std::string detail =
          "Unsupported filter: " + *filter + " (" + std::string(kSupportedUserFilter) + ")";
      log().Error(detail);
      AnswerError(response, platform::Error{detail, ErrorKind::kInvalid},
                  {detail, "invalidFilter"});
      return;
    }
    // No administrator has an empty name; asked for none the connector would list them all.
    if (NamePart(*value).empty()) {
      WriteList(response, std::vector<UserObj>{}, *paging, std::nullopt);
      return;
    }
    login_name = std::move(*value);
  }

  auto users = services.connector->GetUsers(login_name.value_or(""));
  if (!users) {
    AnswerConnectorFailure(services, response, request, users.error(),
                           {"Failed in reading users from the connector"});
    return;
  }
  // A user found by its login name answers with that login name.
  if (login_name) {
    for (UserObj& user : *users) user.user_name = Any::From(*login_name);
  }
  WriteList(response, *users, *paging, UsersUrl(services, request));
  if (!users->empty()) log().Info("get Users request");
}

void GetUserById(const Services& services, Response& response, Request& request,
                 std::string_view /*subject*/) {
  const std::string id = PathId(request);
  auto found = services.connector->GetUserById(id);
  if (!found) {
    AnswerConnectorFailure(services, response, request, found.error(),
                           {"Failed in reading user " + id + " from the connector"});
    return;
  }
  if (!*found) {
    AnswerError(response, platform::Error{NotFound(id), ErrorKind::kNotFound}, {NotFound(id)});
    return;
  }
  UserObj& user = **found;
  Locate(user, UsersUrl(services, request));
  WriteScim(response, 200, ToJson(user));
  loggerWithField(*services.logger, request).Info("get UsersById request");
}

void PostUser(const Services& services, Response& response, Request& request,
              std::string_view subject) {
  UserObj user;
  if (!DecodeBody(*services.logger, request, response, "User", user)) return;
  // The connector creates the administrator in the state asked for, disabled when none is: the
  // answer says that state, as a boolean.
  bool active = false;
  if (user.active.present()) {
    auto state = scim::ActiveState(user.active.value());
    if (!state) return AnswerInvalidValue(services, response, request, state.error());
    active = *state;
  }
  user.active = Any(Json(active));
  auto created = services.connector->CreateUser(user, subject);
  if (!created) {
    const std::string name = RenderPlain(user.user_name);
    const platform::Error& failure = created.error();
    if (failure.kind == ErrorKind::kRefused) {
      // The connector's reason goes to the client too: it says what to fix in the directory.
      const bool reasoned = failure.message != connector_client::kNoReasonGiven;
      AnswerConnectorFailure(
          services, response, request,
          platform::Wrap("the connector refused to create user " + name + " (status " +
                             std::to_string(failure.status) + ")",
                         failure),
          {reasoned ? "The connector refused to create user " + name + ": " + failure.message
                    : "The connector refused to create user " + name +
                          " (for example, there is no LDAP user of that name)",
           "invalidValue"});
      return;
    }
    // 502 included: the management center could not be read, and Azure AD retries a 5xx.
    AnswerConnectorFailure(
        services, response, request, failure,
        {"Failed in creating user " + name + " through the connector"},
        {{ErrorKind::kConflict, {"User " + name + " already exists", "uniqueness"}}});
    return;
  }
  // The User as RFC 7643 shapes it: its schema and the extensions the client sent, its type.
  created->schemas = UserSchemas(created->schemas);
  created->meta.resource_type = "User";
  created->active = Any(Json(active));
  services.print_line("Created user: " + RenderPlain(created->user_name));
  Locate(*created, UsersUrl(services, request));
  if (!created->meta.location.empty()) {
    platform::http::SetHeader(response.headers, "Location", created->meta.location);
  }
  WriteScim(response, 201, ToJson(*created));
}

namespace {

// The one road of a change to a user, PATCH and PUT alike: the connector applies `message` (only
// "active" changes the administrator) and answers the user. `asked_name` is the userName the
// request gives, if any. An administrator's name follows its LDAP user and cannot change: a name
// that is not the administrator's never holds up the enabled state, which is applied all the same
// (the refused rename is logged and audited); without an enabled state asked for, the request is
// refused (400 mutability) and nothing changes.
void ApplyUserChange(const Services& services, Response& response, const Request& request,
                     std::string_view subject, const UpdateOperation& message,
                     const std::optional<std::string>& asked_name) {
  auto log = [&] { return loggerWithField(*services.logger, request); };
  if (auto checked = CheckActiveValues(message); !checked) {
    return AnswerInvalidValue(services, response, request, checked.error());
  }
  const std::string id = PathId(request);  // the path names the user, whatever the body says
  auto updated = services.connector->UpdateUser(id, message, subject);
  if (!updated) {
    AnswerConnectorFailure(
        services, response, request, updated.error(),
        {"Failed in updating user " + id + " through the connector"},
        {{ErrorKind::kNotFound, {NotFound(id)}},
         {ErrorKind::kRefused,
          {"The operations for user " + id + " have an invalid value", "invalidValue"}},
         {ErrorKind::kConflict,
          {"Several administrators carry user " + id + "; none was enabled", "uniqueness"}}});
    return;
  }
  if (asked_name) {
    const std::string admin = updated->user_name.AsString().value_or("");
    if (NamesAdministrator(*asked_name, admin)) {
      updated->user_name = Any::From(*asked_name);  // the same name, as the client spells it
    } else {
      const std::string refused = "The userName of user " + id + " cannot change from " + admin +
                                  " to \"" + *asked_name +
                                  "\": an administrator's name follows its LDAP user";
      if (!AsksForActive(message)) {
        log().Error(refused);
        AnswerError(response, platform::Error{refused, ErrorKind::kInvalid},
                    {refused, "mutability"});
        return;
      }
      log().Warning(refused + "; the enabled state was applied");
      AuditRefusedRename(services, request, subject, admin, *asked_name);
    }
  }
  Locate(*updated, UsersUrl(services, request));
  WriteScim(response, 200, ToJson(*updated));
  log().Info("updated user: " + id);
}

}  // namespace

void UpdateUser(const Services& services, Response& response, Request& request,
                std::string_view subject) {
  UpdateOperation message;
  if (!DecodeBody(*services.logger, request, response, "PatchOp", message)) return;
  ApplyUserChange(services, response, request, subject, message, AskedUserName(message));
}

void ReplaceUser(const Services& services, Response& response, Request& request,
                 std::string_view subject) {
  UserObj user;
  if (!DecodeBody(*services.logger, request, response, "User", user)) return;
  // A PUT replaces the whole User, and a User always has a userName.
  const std::optional<std::string> asked_name = user.user_name.AsString();
  if (!asked_name || platform::Trim(*asked_name).empty()) {
    return AnswerInvalidValue(
        services, response, request,
        platform::Error{"A PUT of user " + PathId(request) +
                            " must carry the whole User, and its userName is missing",
                        ErrorKind::kInvalid});
  }
  ApplyUserChange(services, response, request, subject, ReplacementOf(user), asked_name);
}

void DeleteUser(const Services& services, Response& response, Request& request,
                std::string_view subject) {
  auto log = [&] { return loggerWithField(*services.logger, request); };
  const std::string id = PathId(request);
  if (auto deleted = services.connector->DeleteUser(id, subject); !deleted) {
    if (deleted.error().kind == ErrorKind::kNotFound) {
      // Azure AD takes 404 as "already gone": nothing went wrong.
      log().Info("Delete user: " + id + ": no such user, nothing to delete");
      AnswerError(response, deleted.error(), {NotFound(id)});
      return;
    }
    // Azure AD retries a 5xx for days.
    AnswerConnectorFailure(
        services, response, request, deleted.error(),
        {"Failed in deleting user " + id + " through the connector"},
        // Final for Azure AD (409): retrying cannot tell which administrator was meant.
        {{ErrorKind::kConflict,
          {"Several administrators match user " + id + "; none was deleted", "uniqueness"}}});
    return;
  }
  response.status = 204;
  log().Info("Delete user: " + id);
}

}  // namespace gateway::handlers
