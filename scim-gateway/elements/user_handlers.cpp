// The SCIM User endpoints. They keep no user data: every operation goes to the Connector.
#include <string>
#include <utility>
#include <vector>

#include "elements/handlers.hpp"
#include "elements/lib.hpp"
#include "elements/logwithfield.hpp"
#include "elements/public_url.hpp"

namespace elements {
namespace {

std::string NotFound(std::string_view id) { return "User " + std::string(id) + " not found"; }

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

void WriteList(Response& response, std::vector<UserObj> users, CountAndStartIndex paging,
               const std::optional<std::string>& users_url) {
  const Page<UserObj> page = PageOf(users, paging);
  Json resources = Json::array();
  for (UserObj user : page.items) {
    Locate(user, users_url);
    resources.push_back(ToJson(user));
  }
  WriteJson(
      response, 200,
      ListResponse(std::move(resources), page.start_index, static_cast<long long>(users.size()),
                   static_cast<long long>(page.items.size())));
}

}  // namespace

void GetUsers(const Services& services, Response& response, Request& request) {
  auto log = [&] { return loggerWithField(*services.logger, request); };
  auto paging = GetCountAndStartIndex(request.query);
  if (!paging) {
    log().Error(paging.error().message);
    WriteScimError(response, 400, paging.error().message, "invalidValue");
    return;
  }
  // A filter that was sent but does not decode is not the same as no filter: read as absent it
  // would list every user to a client that asked for one.
  if (platform::http::HasUnreadableQueryValue(request.raw_query, "filter")) {
    const std::string detail = "The filter parameter is not correctly percent-encoded";
    log().Error(detail);
    WriteScimError(response, 400, detail, "invalidFilter");
    return;
  }
  UserObj query = UserQueryTemplate();
  if (auto filter = request.QueryValue("filter")) {
    // Anything but `attribute eq "value"` is refused: ignoring it would list everyone, and a
    // client trusting the answer could link the wrong account.
    auto value = FilterValue(*filter, /*whole=*/true);
    if (!value) {
      const std::string detail =
          "Unsupported filter: " + *filter + " (only attribute eq \"value\" is supported)";
      log().Error(detail);
      WriteScimError(response, 400, detail, "invalidFilter");
      return;
    }
    // No user has an empty name; asked with an empty id the connector would list them all.
    if (value->empty()) {
      WriteList(response, std::vector<UserObj>{}, *paging, std::nullopt);
      return;
    }
    query.id = Any::From(std::move(*value));
  }

  auto users = services.connector->GetUsers(query);
  if (!users) {
    log().Error(users.error().message);
    WriteScimError(response, 500, "Failed in reading users from the connector");
    return;
  }
  WriteList(response, *users, *paging, UsersUrl(services, request));
  if (!users->empty()) log().Info("get Users request");
}

void GetUserById(const Services& services, Response& response, Request& request) {
  const std::string id = PathId(request);
  UserObj query = UserQueryTemplate();
  query.id = Any::From(id);
  auto users = services.connector->GetUsers(query);
  if (!users) {
    loggerWithField(*services.logger, request).Error(users.error().message);
    WriteScimError(response, 500, "Failed in reading user " + id + " from the connector");
    return;
  }
  if (users->empty()) {
    WriteScimError(response, 404, NotFound(id));
    return;
  }
  UserObj& found = users->front();
  Locate(found, UsersUrl(services, request));
  WriteJson(response, 200, ToJson(found));
  loggerWithField(*services.logger, request).Info("get UsersById request");
}

void PostUser(const Services& services, Response& response, Request& request) {
  platform::http::SetHeader(response.headers, "Content-Type", "application/json");
  auto log = [&] { return loggerWithField(*services.logger, request); };
  UserObj user;
  if (auto decoded = DecodeInto(request.body, user); !decoded) {
    log().Error(decoded.error().message);
    WriteScimError(response, 400, "The body is not a valid User: " + decoded.error().message,
                   "invalidSyntax");
    return;
  }
  auto created = services.connector->CreateUser(user, TokenSubject(request));
  if (!created) {
    const ConnectorError& failure = created.error();
    log().Error(failure.message);
    if (failure.status == 400) {  // e.g. no LDAP user of that name, or an unusable login name
      WriteScimError(response, 400,
                     "The connector refused to create user " + RenderPlain(user.user_name) +
                         " (for example, there is no LDAP user of that name)",
                     "invalidValue");
    } else if (failure.status == 422) {  // the administrator exists already
      WriteScimError(response, 409, "User " + RenderPlain(user.user_name) + " already exists",
                     "uniqueness");
    } else {
      // 502 included: the management center could not be read, and Azure AD retries a 5xx.
      WriteScimError(
          response, 500,
          "Failed in creating user " + RenderPlain(user.user_name) + " through the connector");
    }
    return;
  }
  if (created->schemas && created->schemas->size() > 1) created->schemas->resize(1);
  services.print_line("Created user: " + RenderPlain(created->user_name));
  Locate(*created, UsersUrl(services, request));
  if (!created->meta.location.empty()) {
    platform::http::SetHeader(response.headers, "Location", created->meta.location);
  }
  WriteJson(response, 201, ToJson(*created));
}

void UpdateUser(const Services& services, Response& response, Request& request) {
  auto log = [&] { return loggerWithField(*services.logger, request); };
  const std::string id = PathId(request);
  UpdateOperation message;
  if (auto decoded = DecodeInto(request.body, message); !decoded) {
    log().Error(decoded.error().message);
    WriteScimError(response, 400, "The body is not a valid PatchOp: " + decoded.error().message,
                   "invalidSyntax");
    return;
  }
  message.id = id;  // the path names the user, whatever the body says
  auto updated = services.connector->UpdateUser(UserObj{}, message, TokenSubject(request));
  if (!updated) {
    const ConnectorError& failure = updated.error();
    log().Error(failure.message);
    if (failure.status == 404) {
      WriteScimError(response, 404, NotFound(id));
    } else if (failure.status == 400) {
      WriteScimError(response, 400, "The operations for user " + id + " have an invalid value",
                     "invalidValue");
    } else {
      WriteScimError(response, 500, "Failed in updating user " + id + " through the connector");
    }
    return;
  }
  Locate(*updated, UsersUrl(services, request));
  WriteJson(response, 200, ToJson(*updated));
  log().Info("updated user: " + id);
}

void DeleteUser(const Services& services, Response& response, Request& request) {
  auto log = [&] { return loggerWithField(*services.logger, request); };
  const std::string id = PathId(request);
  UserObj user;
  user.user_name = Any::From(id);
  if (auto deleted = services.connector->DeleteUser(user, TokenSubject(request)); !deleted) {
    log().Error(deleted.error().message);
    // Azure AD takes 404 as "already gone" but retries a 5xx for days.
    if (deleted.error().status == 404) {
      WriteScimError(response, 404, NotFound(id));
    } else if (deleted.error().status == 400) {
      // Final for Azure AD: retrying cannot tell which administrator was meant.
      WriteScimError(response, 409,
                     "Several administrators match user " + id + "; none was deleted",
                     "uniqueness");
    } else {
      WriteScimError(response, 500, "Failed in deleting user " + id + " through the connector");
    }
    return;
  }
  response.status = 204;
  log().Info("Delete user: " + id);
}

}  // namespace elements
