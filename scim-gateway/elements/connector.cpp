/*
 * Carries user and token operations to the connector over HTTP and turns its answers into values
 * or errors. Token and user calls look their URL up in a shared map, so GetEntryPoints has to
 * succeed before they can work; Health builds its URL from the configuration and needs no map. An
 * error with status 0 means that no usable answer came, while other failures mostly keep the HTTP
 * status for the handlers to judge. The group operations send nothing.
 */
#include "elements/connector.hpp"

#include <utility>

#include "elements/logwithfield.hpp"
#include "elements/services.hpp"
#include "platform/strings.hpp"

namespace elements {
namespace {

// Meant for results that are not ok(); the fallback text gives callers a message even when the
// client set no error.
platform::Error SendError(const platform::http::ClientResult& result) {
  if (result.error) return *result.error;
  return platform::Error{"no response from the connector"};
}

// Keeps the key in the request body with an explicit null when the attribute is absent, instead of
// leaving it out.
Json ValueOrNull(const Any& value) { return value.present() ? value.ToJson() : Json(nullptr); }

// The members that a PATCH may change and that the connector does not report back.
void ApplyToReadBack(UserObj& user, std::string_view path, const Any& value) {
  // Paths that match no branch are ignored. "active" is one of them, because GetUsers already
  // takes its value from the connector's answer.
  if (platform::EqualsIgnoreCase(path, "displayName")) {
    user.display_name = value;
  } else if (platform::EqualsIgnoreCase(path, "name.givenName")) {
    user.names.given_name = value;
  } else if (platform::EqualsIgnoreCase(path, "name.familyName")) {
    user.names.family_name = value;
  } else if (platform::EqualsIgnoreCase(path, "externalId")) {
    user.external_id = value;
  }
}

}  // namespace

// Strict on purpose of the callers' text comparisons: one member of another type fails the whole
// body, and no partial map is returned.
platform::Result<std::map<std::string, std::string>> ResponseToMap(std::string_view body) {
  auto document = platform::json::DecodeFirst(body);
  if (!document) return std::unexpected(document.error());
  if (!document->is_object()) return platform::Fail("json: the body is not a JSON object");
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : document->items()) {
    // {"allow":"true"} passes, while {"allow":true} fails here, since a JSON boolean is not a
    // text.
    if (!value.is_string()) {
      return platform::Fail("json: member \"" + name + "\" is not a text");
    }
    out[name] = value.get<std::string>();
  }
  return out;
}

std::optional<std::string> SubjectHeaderValue(std::string_view subject) {
  std::string value;
  for (const char c : subject) {
    // Where char is signed, the byte 0xC3 of a UTF-8 letter would compare as -61 and be dropped as
    // a control character; unsigned it is 195 and stays.
    const auto byte = static_cast<unsigned char>(c);
    // Dropping CR and LF keeps a subject from ending its header line and starting another:
    // "a\r\nb" becomes "ab".
    if (byte >= 0x20 && byte != 0x7f) value += c;
  }
  // Trimming has to follow the filter: a tab followed by " bob" first becomes " bob" and only then
  // "bob".
  const std::string_view trimmed = platform::Trim(value, " ");
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The map starts empty rather than null, so a lookup before the first load fails as an unknown
// entry point instead of dereferencing null. The client, configuration and logger are held by
// reference and must outlive this object.
VelmoraConnector::VelmoraConnector(platform::http::Client& client,
                                   const platform::ConfigStore& config,
                                   platform::log::Logger& logger,
                                   std::function<void(std::string_view)> print_line)
    : client_(client),
      config_(config),
      logger_(logger),
      print_line_(std::move(print_line)),
      entry_points_(std::make_shared<const EntryPointMap>()) {}

platform::Result<std::string> VelmoraConnector::EntryPoint(std::string_view name) const {
  // The local shared_ptr keeps this map alive during the lookup, even if GetEntryPoints stores a
  // new one meanwhile.
  const std::shared_ptr<const EntryPointMap> map = entry_points_.load();
  auto found = map->find(std::string(name));
  if (found == map->end()) {
    return platform::Fail("the connector's entry point " + std::string(name) + " is not known");
  }
  // Returned as a copy, so GetUsers can append a query and DeleteUser can cut a suffix without
  // touching the shared map.
  return found->second;
}

platform::http::ClientResult VelmoraConnector::PostJson(const std::string& url, const Json& body,
                                                        std::string_view subject) const {
  platform::http::ClientRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  // An empty subject, which TokenPermission passes, yields no value and therefore no header.
  if (auto value = SubjectHeaderValue(subject)) {
    request.headers.emplace_back(std::string(kSubjectHeader), std::move(*value));
  }
  request.body = platform::json::Encode(body);
  return client_.Do(request);
}

platform::Result<> VelmoraConnector::GetEntryPoints(OnFailure on_failure) {
  const std::string url = "http://" + config_.GetString("CONNECTOR.HOSTNAME") + ":" +
                          config_.GetString("CONNECTOR.PORT") + "/api/v1/Entypoints";
  // Shared exit for the three ways a load can fail. It logs first and then returns the same
  // message, followed by the error's text when there is one; an unexpected status has no such
  // error and passes nullopt.
  auto fail = [&](const std::string& message,
                  const std::optional<platform::Error>& err) -> platform::Result<> {
    auto entry = LogFaTal(logger_, err, url);
    if (on_failure == OnFailure::kExit) entry.Fatal(message);
    entry.Error(message);  // the previous map stays in use
    return platform::Fail(err ? message + ": " + err->message : message);
  };

  platform::http::ClientRequest request;
  request.url = url;
  const platform::http::ClientResult result = client_.Do(request);
  if (!result.ok()) {
    return fail("Failed in loading the entry points from the connector", SendError(result));
  }
  if (result.response->status != 200) {
    return fail(
        "received unexpected http status code: " + std::to_string(result.response->status) + "\n",
        std::nullopt);
  }
  // Parsed completely before anything is stored, so a malformed body leaves the current map
  // untouched.
  auto map = ResponseToMap(result.response->body);
  if (!map) return fail("Failed in converting response body to a map object", map.error());

  // Replaces the pointer and never edits a published map. Readers that already loaded the old map
  // finish with it, and it is freed when the last of them lets go.
  entry_points_.store(std::make_shared<const EntryPointMap>(std::move(*map)));
  logger_.WithField("RequestURL", url).Info("EntryPoints loaded");
  return {};
}

ConnectorResult<TokenDecision> VelmoraConnector::TokenPermission(const TokenRequest& request) {
  auto url = EntryPoint("TokenPermission");
  if (!url) return std::unexpected(ConnectorError{url.error().message, 0});
  const platform::http::ClientResult result = PostJson(*url, ToJson(request), "");
  if (!result.ok()) return std::unexpected(ConnectorError{SendError(result).message, 0});
  const int status = result.response->status;
  // Only 200 and 400 are decisions; anything else (502: the management center could not be
  // read) means the connector could not decide, which must not read as a refusal.
  if (status != 200 && status != 400) {
    return std::unexpected(ConnectorError{
        "unexpected http status code for a token permission: " + std::to_string(status), status});
  }
  // Both statuses need a readable body: a 400 whose body cannot be parsed is an error, not a
  // refusal.
  auto answer = ResponseToMap(result.response->body);
  if (!answer) return std::unexpected(ConnectorError{answer.error().message, status});
  if (status == 200) {
    auto allow = answer->find("allow");
    // Status 200 alone does not allow a token; "allow" must be exactly the text "true". An answer
    // that contradicts its status counts as an error, so it is not reported as a refusal either.
    if (allow == answer->end() || allow->second != "true") {
      return std::unexpected(
          ConnectorError{"the token permission answer of status 200 does not allow", status});
    }
    return TokenDecision{true, ""};
  }
  auto reason = answer->find("reason");
  // A 400 without "reason" still refuses, with an empty reason.
  return TokenDecision{false, reason == answer->end() ? "" : reason->second};
}

ConnectorResult<UserObj> VelmoraConnector::CreateUser(const UserObj& user,
                                                      std::string_view subject) {
  auto url = EntryPoint("CreateUser");
  if (!url) return std::unexpected(ConnectorError{url.error().message, 0});
  Json body = Json::object();
  body["login_name"] = ValueOrNull(user.user_name);
  body["display_name"] = ValueOrNull(user.display_name);
  body["active"] = ValueOrNull(user.active);
  const platform::http::ClientResult result = PostJson(*url, body, subject);
  if (!result.ok()) return std::unexpected(ConnectorError{SendError(result).message, 0});

  const int status = result.response->status;
  // A refused creation comes with an empty body and ends here, with the connector's status.
  auto answer = ResponseToMap(result.response->body);
  if (!answer) return std::unexpected(ConnectorError{answer.error().message, status});
  // Reached only with a readable body, so a status other than 201 that carries a JSON object of
  // texts ends here instead of above.
  if (status != 201) {
    return std::unexpected(ConnectorError{
        "unexpected http status code: " + std::to_string(status) + " is received", status});
  }
  // The result starts as a copy of the request, because only "userUrl" is read from the answer.
  UserObj created = user;
  if (created.schemas && !created.schemas->empty()) {
    created.schemas->erase(created.schemas->begin());
  }
  const std::string user_url = answer->contains("userUrl") ? answer->at("userUrl") : "";
  // The id is what follows the last slash: "/users/42" gives "42". Without a slash, npos + 1 wraps
  // to 0 and the whole text becomes the id.
  created.id = Any::From(user_url.substr(user_url.find_last_of('/') + 1));
  return created;
}

// Works in three steps: post the operations, read the user back through GetUsers, then lay the
// changed attributes over the result, because the read-back fills in only the id and "active".
ConnectorResult<UserObj> VelmoraConnector::UpdateUser(const UserObj& user,
                                                      const UpdateOperation& message,
                                                      std::string_view subject) {
  // An empty id would read back every user and answer with the first.
  if (message.id.empty()) return std::unexpected(ConnectorError{"no user has an empty id", 404});
  auto url = EntryPoint("UpdateUser");
  if (!url) return std::unexpected(ConnectorError{url.error().message, 0});
  Json operations = Json::array();
  for (const Operation& operation : message.operations) operations.push_back(ToJson(operation));
  Json body = Json::object();
  body["user_id"] = message.id;
  body["operations"] = std::move(operations);
  const platform::http::ClientResult result = PostJson(*url, body, subject);
  if (!result.ok()) return std::unexpected(ConnectorError{SendError(result).message, 0});
  const int status = result.response->status;
  if (status != 200) {
    return std::unexpected(
        ConnectorError{"unexpected http status code: " + std::to_string(status), status});
  }

  UserObj query = user;
  // GetUsers selects by this id alone, so the other attributes copied from the caller do not
  // narrow the search.
  query.id = Any::From(message.id);
  query.user_name = Any::From(message.id);
  // The connector answers 200 for an unknown id when no operation switches "active": it had
  // nothing to do. The read-back is what tells whether the user exists.
  auto users = GetUsers(query);
  if (!users) {
    // The read-back's own status is replaced by 0. The change was already answered with 200, and a
    // 404 from the list call must not look like a missing user.
    return std::unexpected(
        ConnectorError{"failed in requesting the updated user: " + users.error().message, 0});
  }
  if (users->empty()) {
    return std::unexpected(ConnectorError{"the updated user " + message.id + " is not found", 404});
  }
  UserObj updated = users->front();
  // Azure AD writes paths in any letter case, or sends no path and an object of members.
  for (const Operation& operation : message.operations) {
    // Operations are applied in their order, so the last one to write an attribute wins.
    if (!operation.path.empty()) {
      ApplyToReadBack(updated, operation.path, operation.value);
    } else if (operation.value.value().is_object()) {
      // With no path, {"displayName":"Ann","active":false} sets the display name to "Ann" and
      // leaves "active" as the connector reported it.
      for (const auto& [member, value] : operation.value.value().items()) {
        ApplyToReadBack(updated, member, Any(value));
      }
    }
  }
  return updated;
}

ConnectorResult<std::vector<UserObj>> VelmoraConnector::GetUsers(const UserObj& user) {
  auto url = EntryPoint("GetUsers");
  if (!url) return std::unexpected(ConnectorError{url.error().message, 0});
  // Without an id no query is added, which asks for every user. The id is escaped so that a
  // character such as "&" cannot start another parameter.
  if (auto id = user.id.AsString(); id && !id->empty()) {
    *url += "?id=" + platform::http::QueryEscape(*id);
  }
  platform::http::ClientRequest request;
  request.url = *url;
  const platform::http::ClientResult result = client_.Do(request);
  if (!result.ok()) return std::unexpected(ConnectorError{SendError(result).message, 0});
  const int status = result.response->status;
  if (status != 200) {
    return std::unexpected(
        ConnectorError{"got unexpected http status code: " + std::to_string(status), status});
  }
  auto document = platform::json::DecodeFirst(result.response->body);
  if (!document) return std::unexpected(ConnectorError{document.error().message, status});
  std::vector<UserObj> users;
  // A JSON null counts as an empty list, not as a malformed answer.
  if (document->is_null()) return users;
  if (!document->is_array()) {
    return std::unexpected(ConnectorError{"json: the users answer is not a list", status});
  }
  users.reserve(document->size());
  for (const Json& item : *document) {
    // One item of a wrong type fails the whole call, so callers get no partial list. A null item
    // is accepted and becomes a user without id or "active".
    if (!item.is_object() && !item.is_null()) {
      return std::unexpected(ConnectorError{"json: a user of the answer is not an object", status});
    }
    UserObj found;
    found.schemas = std::vector<std::string>{std::string(kUserSchema)};
    found.meta.resource_type = "User";
    if (item.is_object()) {
      // Missing members leave the attribute at its default; other members of the item are not
      // read.
      if (auto id = item.find("id"); id != item.end()) found.id = Any(*id);
      if (auto active = item.find("active"); active != item.end()) found.active = Any(*active);
    }
    users.push_back(std::move(found));
  }
  return users;
}

ConnectorResult<> VelmoraConnector::DeleteUser(const UserObj& user, std::string_view subject) {
  auto url = EntryPoint("DeleteUser");
  if (!url) return std::unexpected(ConnectorError{url.error().message, 0});
  constexpr std::string_view kIdVariable = "{id}";
  // The entry point may end in a placeholder: "/users/{id}" loses its last 4 characters and
  // becomes "/users/", to which the id is appended. A URL without it is used unchanged.
  if (url->ends_with(kIdVariable)) url->resize(url->size() - kIdVariable.size());
  platform::http::ClientRequest request;
  request.method = "DELETE";
  request.url = *url + platform::http::PathEscape(user.user_name.AsString().value_or(""));
  // Same header rule as in PostJson, repeated here because this request is a DELETE without a
  // body.
  if (auto value = SubjectHeaderValue(subject)) {
    request.headers.emplace_back(std::string(kSubjectHeader), std::move(*value));
  }
  const platform::http::ClientResult result = client_.Do(request);
  if (!result.ok()) return std::unexpected(ConnectorError{SendError(result).message, 0});
  const int status = result.response->status;
  // Only 204 counts as deleted; any other status, even 200, is returned as an error carrying it.
  if (status != 204) {
    return std::unexpected(ConnectorError{
        "got unexpected http status code for deleting a user: " + std::to_string(status), status});
  }
  return {};
}

ConnectorResult<ConnectorHealth> VelmoraConnector::Health() {
  platform::http::ClientRequest request;
  request.url = "http://" + config_.GetString("CONNECTOR.HOSTNAME") + ":" +
                config_.GetString("CONNECTOR.PORT") + "/api/v1/health";
  // The only request here that sets its own limit, so a slow connector cannot hold a health check
  // longer than this.
  request.time_limit = kHealthCallLimit;
  const platform::http::ClientResult result = client_.Do(request);
  if (!result.ok()) return std::unexpected(ConnectorError{SendError(result).message, 0});
  const int status = result.response->status;
  // 503 is accepted beside 200 because it also brings a report, saying that the management center
  // is not usable.
  if (status != 200 && status != 503) {
    return std::unexpected(ConnectorError{
        "unexpected http status code for the health check: " + std::to_string(status), status});
  }
  auto report = platform::json::DecodeFirst(result.response->body);
  if (!report || !report->is_object()) {
    return std::unexpected(ConnectorError{
        "the health answer of status " + std::to_string(status) + " is not a JSON object", status});
  }
  // The status travels with the report, so the caller can tell the two accepted cases apart.
  return ConnectorHealth{status, std::move(*report)};
}

// The group operations answer from what they are given; the management center has no groups
// to keep in step.
platform::Result<Group> VelmoraConnector::CreateGroup(const Group& group) {
  // Prints one line such as "{Sales 17}" for display name "Sales" and external id "17", then
  // returns the group unchanged.
  print_line_("{" + group.display_name + " " + group.external_id + "}");
  return group;
}

platform::Result<Group> VelmoraConnector::UpdateGroup(const Group& group,
                                                      const UpdateOperation& message) {
  print_line_(DumpOperations(message));
  return group;
}

platform::Result<std::vector<Group>> VelmoraConnector::GetGroup(const Group& group) {
  // The list holds exactly the group that was passed in, so it is never empty.
  return std::vector<Group>{group};
}

platform::Result<> VelmoraConnector::DeleteGroup(const Group&) { return {}; }

Connector& ProductConnector() {
  // A function-local static is initialized once, even when several threads make the first call
  // together. Its map stays empty until GetEntryPoints succeeds.
  static VelmoraConnector connector(platform::http::DefaultClient(),
                                    platform::ConfigStore::Global(),
                                    platform::log::Logger::Global(), PrintLine);
  return connector;
}

}  // namespace elements
