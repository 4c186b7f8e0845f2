// The SCIM User endpoints. They keep no user data: every operation goes to the Connector.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "auth/bearer_check.hpp"
#include "platform_names.hpp"
#include "scim/error_answer.hpp"
#include "scim/handlers.hpp"
#include "scim/public_url.hpp"
#include "scim/request_log.hpp"
#include "scim/request_parameters.hpp"

namespace gateway::scim {
namespace {

using auth::TokenSubject;

std::string NotFound(std::string_view id) { return "User " + std::string(id) + " not found"; }

// The reply to a failed connector call of one kind.
struct ReplyForKind {
  ErrorKind kind;
  ErrorReply reply;
};

// Logs a failed connector call and answers it with the reply `by_kind` names for its kind,
// `otherwise` for any other.
void AnswerConnectorFailure(const Services& services, Response& response, const Request& request,
                            const platform::Error& failure, ErrorReply otherwise,
                            std::initializer_list<ReplyForKind> by_kind = {}) {
  loggerWithField(*services.logger, request).Error(failure.message);
  ErrorReply reply = std::move(otherwise);
  for (const ReplyForKind& candidate : by_kind) {
    if (candidate.kind == failure.kind) {
      reply = candidate.reply;
      break;
    }
  }
  AnswerError(response, failure, std::move(reply));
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
  UserObj query = UserQueryTemplate();
  if (auto filter = request.QueryValue("filter")) {
    // Anything but `attribute eq "value"` is refused: ignoring it would list everyone, and a
    // client trusting the answer could link the wrong account.
    auto value = FilterValue(*filter, /*whole=*/true);
    if (!value) {
      const std::string detail =
          "Unsupported filter: " + *filter + " (only attribute eq \"value\" is supported)";
      log().Error(detail);
      AnswerError(response, platform::Error{detail, ErrorKind::kInvalid},
                  {detail, "invalidFilter"});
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
    AnswerConnectorFailure(services, response, request, users.error(),
                           {"Failed in reading users from the connector"});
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
    AnswerConnectorFailure(services, response, request, users.error(),
                           {"Failed in reading user " + id + " from the connector"});
    return;
  }
  if (users->empty()) {
    AnswerError(response, platform::Error{NotFound(id), ErrorKind::kNotFound}, {NotFound(id)});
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
    AnswerError(response, decoded.error(),
                {"The body is not a valid User: " + decoded.error().message, "invalidSyntax"});
    return;
  }
  auto created = services.connector->CreateUser(user, TokenSubject(request));
  if (!created) {
    const std::string name = RenderPlain(user.user_name);
    // 502 included: the management center could not be read, and Azure AD retries a 5xx.
    AnswerConnectorFailure(
        services, response, request, created.error(),
        {"Failed in creating user " + name + " through the connector"},
        {{ErrorKind::kRefused,
          {"The connector refused to create user " + name +
               " (for example, there is no LDAP user of that name)",
           "invalidValue"}},
         {ErrorKind::kConflict, {"User " + name + " already exists", "uniqueness"}}});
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
    AnswerError(response, decoded.error(),
                {"The body is not a valid PatchOp: " + decoded.error().message, "invalidSyntax"});
    return;
  }
  message.id = id;  // the path names the user, whatever the body says
  auto updated = services.connector->UpdateUser(UserObj{}, message, TokenSubject(request));
  if (!updated) {
    AnswerConnectorFailure(
        services, response, request, updated.error(),
        {"Failed in updating user " + id + " through the connector"},
        {{ErrorKind::kNotFound, {NotFound(id)}},
         {ErrorKind::kRefused,
          {"The operations for user " + id + " have an invalid value", "invalidValue"}}});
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
    // Azure AD takes 404 as "already gone" but retries a 5xx for days.
    AnswerConnectorFailure(
        services, response, request, deleted.error(),
        {"Failed in deleting user " + id + " through the connector"},
        {{ErrorKind::kNotFound, {NotFound(id)}},
         // Final for Azure AD (409): retrying cannot tell which administrator was meant.
         {ErrorKind::kConflict,
          {"Several administrators match user " + id + "; none was deleted", "uniqueness"}}});
    return;
  }
  response.status = 204;
  log().Info("Delete user: " + id);
}

}  // namespace gateway::scim
