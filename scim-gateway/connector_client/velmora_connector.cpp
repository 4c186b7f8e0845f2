#include "connector_client/velmora_connector.hpp"

#include <span>
#include <utility>

#include "platform/api_signature.hpp"
#include "platform/strings.hpp"
#include "platform_names.hpp"
#include "settings/keys.hpp"

namespace gateway::connector_client {
namespace {

namespace signature = platform::api_signature;

using platform::json::Any;
using scim::Group;
using scim::Operation;
using scim::UpdateOperation;
using scim::UserObj;

// What a status of the connector's answer means to one call, where it means more than "this
// call failed".
struct StatusMeaning {
  int status;
  ErrorKind kind;
};

constexpr StatusMeaning kCreateUserMeanings[] = {
    {400, ErrorKind::kRefused},   // e.g. no LDAP user of that name, or an unusable login name
    {422, ErrorKind::kConflict},  // the administrator exists already
};
constexpr StatusMeaning kUpdateUserMeanings[] = {
    {404, ErrorKind::kNotFound},
    {400, ErrorKind::kRefused},   // an operation with a value the connector cannot use
    {409, ErrorKind::kConflict},  // several administrators carry the user id; none was enabled
};
constexpr StatusMeaning kDeleteUserMeanings[] = {
    {404, ErrorKind::kNotFound},
    {400, ErrorKind::kConflict},  // several administrators match; none was deleted
};

ErrorKind KindOf(int status, std::span<const StatusMeaning> meanings, ErrorKind otherwise) {
  for (const StatusMeaning& meaning : meanings) {
    if (meaning.status == status) return meaning.kind;
  }
  return otherwise;
}

// The call got no answer. Whatever stopped it (a URL of the connector's that does not parse
// included), nothing is known of the connector's side.
platform::Error NoAnswer(const platform::Error& error) {
  return platform::WithKind(error, ErrorKind::kUnavailable);
}

// `error` (reading the body of an answer of `status`) as a failure of the call.
platform::Error FromAnswer(platform::Error error, ErrorKind kind, int status) {
  error.kind = kind;
  error.status = status;
  return error;
}

// The status of an answer when it is one of the two the call reads; no answer, or any other
// status, is the call's failure (`call` names it in the message).
platform::Result<int> ReadableStatus(const platform::http::ClientResult& result, int first,
                                     int second, std::string_view call) {
  if (!result) return platform::Fail(NoAnswer(result.error()));
  const int status = result->status;
  if (status != first && status != second) {
    return platform::Fail(
        "unexpected http status code for " + std::string(call) + ": " + std::to_string(status),
        ErrorKind::kFailed, status);
  }
  return status;
}

// An entry about a call to the connector: errorMessage (only with an error) and RequestURL.
platform::log::Entry LogFaTal(platform::log::Logger& logger,
                              const std::optional<platform::Error>& err,
                              std::string_view endpoint) {
  platform::log::Fields fields{{"RequestURL", std::string(endpoint)}};
  if (err) fields.emplace("errorMessage", err->message);
  return logger.WithFields(std::move(fields));
}

// Reads a body that must be one JSON object whose members are all texts.
platform::Result<std::map<std::string, std::string>> ResponseToMap(std::string_view body) {
  auto document = platform::json::DecodeFirst(body);
  if (!document) return std::unexpected(document.error());
  if (!document->is_object()) return platform::Fail("json: the body is not a JSON object");
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : document->items()) {
    if (!value.is_string()) {
      return platform::Fail("json: member \"" + name + "\" is not a text");
    }
    out[name] = value.get<std::string>();
  }
  return out;
}

Json ValueOrNull(const Any& value) { return value.present() ? value.ToJson() : Json(nullptr); }

// A user object of the connector's answer ({"active", "id", "name"}) as a SCIM User: its userName
// is the administrator's name, its active the administrator's state as a boolean. An object
// without a readable state is no answer the gateway can pass on.
platform::Result<UserObj> UserFromConnector(const Json& item, int status) {
  if (!item.is_object()) {
    return platform::Fail("json: a user of the answer is not an object", ErrorKind::kUnavailable,
                          status);
  }
  const auto active = item.find("active");
  const platform::Result<bool> state =
      active != item.end() ? scim::ActiveState(*active) : platform::Fail("no member active");
  if (!state) {
    return platform::Fail("json: a user of the answer has no enabled state (active)",
                          ErrorKind::kUnavailable, status);
  }
  UserObj user;
  user.schemas = scim::UserSchemas();
  user.meta.resource_type = "User";
  if (auto id = item.find("id"); id != item.end()) user.id = Any(*id);
  if (auto name = item.find("name"); name != item.end() && name->is_string()) {
    user.user_name = Any(*name);
  }
  user.active = Any(Json(*state));
  return user;
}

// What the connector says in an answer that refuses or fails a call: the text of the "error",
// "reason", "detail" or "message" member of a JSON object, else the body itself as text; "" when
// it says nothing. On one line and bounded, as it goes to the log and may reach a SCIM detail.
std::string ConnectorReason(std::string_view body) {
  std::string reason;
  const Json document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_object()) {
    for (const char* member : {"error", "reason", "detail", "message"}) {
      const auto found = document.find(member);
      if (found != document.end() && found->is_string()) {
        reason = found->get<std::string>();
        break;
      }
    }
  } else if (document.is_discarded()) {
    reason = std::string(body);
  }
  reason = platform::log::EscapeLine(platform::Trim(reason));
  constexpr std::size_t kLongestReason = 300;
  if (reason.size() > kLongestReason) reason = reason.substr(0, kLongestReason) + "...";
  return reason;
}

// `message` with the connector's reason after it, when its answer gives one.
std::string WithReason(std::string message, std::string_view body) {
  const std::string reason = ConnectorReason(body);
  if (!reason.empty()) message += ": " + reason;
  return message;
}

// The members that a PATCH may change and that the connector does not report.
void ApplyToAnswer(UserObj& user, std::string_view path, const Any& value) {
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

std::optional<std::string> SubjectHeaderValue(std::string_view subject) {
  std::string value;
  for (const char c : subject) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) value += c;
  }
  const std::string_view trimmed = platform::Trim(value, " ");
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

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
  const std::shared_ptr<const EntryPointMap> map = entry_points_.load();
  auto found = map->find(std::string(name));
  if (found == map->end()) {
    return platform::Fail("the connector's entry point " + std::string(name) + " is not known");
  }
  return found->second;
}

platform::http::ClientResult VelmoraConnector::Send(platform::http::ClientRequest request,
                                                   std::optional<std::string> nonce) const {
  if (request.time_limit.count() == 0) {
    // Read at use; anything but a positive number of seconds is the default: never no limit.
    const long long seconds = config_.GetInt(settings::kConnectorRequestTimeoutSetting);
    request.time_limit = std::chrono::seconds(
        seconds > 0 ? seconds : settings::kDefaultConnectorRequestTimeoutSeconds);
  }
  // Signed, so that the connector knows the call is the gateway's; the answer must prove it
  // comes from the connector, or else whoever listens on its port could decide for it.
  const std::string key = config_.GetString(settings::kConnectorApiKeySetting);
  if (auto problem = signature::KeyProblem(key, settings::kConnectorApiKeySetting)) {
    return platform::Fail(*problem, ErrorKind::kInvalid);
  }
  auto signed_headers =
      signature::SignRequest(key, request.method, signature::TargetOf(request.url),
                             request.body.value_or(""), signature::Clock::now(), std::move(nonce));
  if (!signed_headers) return platform::Fail(signed_headers.error());
  const std::string sent_nonce = signature::NonceOf(*signed_headers).value_or("");
  for (auto& header : *signed_headers) request.headers.push_back(std::move(header));
  request.unix_socket = config_.GetString(settings::kConnectorSocketSetting);
  platform::http::ClientResult result = client_.Do(request);
  if (!result) return result;
  const auto proof = platform::http::FirstHeader(result->headers, signature::kProofHeader);
  if (!proof ||
      !signature::ProofMatches(key, sent_nonce, result->status, result->body, *proof)) {
    return platform::Fail(
        "the answer of status " + std::to_string(result->status) +
            " carries no valid proof that vorn-connector sent it: another program may listen at " +
            Address() + ", or the programs' CONNECTOR_API_KEY differ",
        ErrorKind::kUnavailable);
  }
  return result;
}

std::string VelmoraConnector::Address() const {
  if (std::string socket = config_.GetString(settings::kConnectorSocketSetting); !socket.empty()) {
    return "the socket " + socket;
  }
  return config_.GetString(settings::kConnectorHostnameSetting) + ":" +
         config_.GetString(settings::kConnectorPortSetting);
}

std::string VelmoraConnector::ConnectorUrl(std::string_view path) const {
  return "http://" + config_.GetString(settings::kConnectorHostnameSetting) + ":" +
         config_.GetString(settings::kConnectorPortSetting) + std::string(path);
}

platform::http::ClientResult VelmoraConnector::PostJson(const std::string& url, const Json& body,
                                                        std::string_view subject) const {
  platform::http::ClientRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  if (auto value = SubjectHeaderValue(subject)) {
    request.headers.emplace_back(std::string(kSubjectHeader), std::move(*value));
  }
  request.body = platform::json::Encode(body);
  return Send(request);
}

platform::Result<> VelmoraConnector::GetEntryPoints(OnFailure on_failure) {
  const std::string url = ConnectorUrl("/api/v1/Entypoints");
  // Logs `message`, with the cause's text as errorMessage, and fails with it.
  auto fail = [&](const std::string& message, const std::optional<platform::Error>& cause,
                  int status) -> platform::Result<> {
    auto entry = LogFaTal(logger_, cause, url);
    if (on_failure == OnFailure::kExit) entry.Fatal(message);
    entry.Error(message);  // the previous map stays in use
    if (cause) return platform::Fail(platform::Wrap(message, *cause));
    return platform::Fail(message, ErrorKind::kFailed, status);
  };

  platform::http::ClientRequest request;
  request.url = url;
  const platform::http::ClientResult result = Send(request);
  if (!result) {
    return fail("Failed in loading the entry points from the connector", NoAnswer(result.error()),
                0);
  }
  if (result->status != 200) {
    return fail("received unexpected http status code: " + std::to_string(result->status) + "\n",
                std::nullopt, result->status);
  }
  auto map = ResponseToMap(result->body);
  if (!map) {
    return fail("Failed in converting response body to a map object",
                FromAnswer(map.error(), ErrorKind::kUnavailable, result->status), 0);
  }

  entry_points_.store(std::make_shared<const EntryPointMap>(std::move(*map)));
  logger_.WithField("RequestURL", url).Info("EntryPoints loaded");
  return {};
}

platform::Result<TokenDecision> VelmoraConnector::TokenPermission(
    const scim::TokenRequest& request) {
  auto url = EntryPoint("TokenPermission");
  if (!url) return platform::Fail(url.error());
  // Whoever answers in the connector's place learns only a proof bound to this call's nonce,
  // under a key it does not hold: nothing it can use again, or turn back into the password.
  const std::string key = config_.GetString(settings::kConnectorApiKeySetting);
  if (auto problem = signature::KeyProblem(key, settings::kConnectorApiKeySetting)) {
    return platform::Fail(*problem, ErrorKind::kInvalid);
  }
  auto nonce = signature::NewNonce();
  if (!nonce) return platform::Fail(nonce.error());
  auto password_proof = signature::PasswordProof(key, *nonce, request.password);
  if (!password_proof) return platform::Fail(password_proof.error());
  Json body = Json::object();
  body["productName"] = request.product_name;
  body["username"] = request.user_name;
  body["password_proof"] = std::move(*password_proof);
  platform::http::ClientRequest call;
  call.method = "POST";
  call.url = *url;
  call.headers = {{"Content-Type", "application/json"}};
  call.body = platform::json::Encode(body);
  const platform::http::ClientResult result = Send(std::move(call), std::move(*nonce));
  // Only 200 and 400 are decisions; anything else (502: the management center could not be
  // read) means the connector could not decide, which must not read as a refusal.
  const platform::Result<int> readable = ReadableStatus(result, 200, 400, "a token permission");
  if (!readable) return platform::Fail(readable.error());
  const int status = *readable;
  auto answer = ResponseToMap(result->body);
  if (!answer) return platform::Fail(FromAnswer(answer.error(), ErrorKind::kUnavailable, status));
  if (status == 200) {
    auto allow = answer->find("allow");
    if (allow == answer->end() || allow->second != "true") {
      return platform::Fail("the token permission answer of status 200 does not allow",
                            ErrorKind::kFailed, status);
    }
    return TokenDecision{true, ""};
  }
  auto reason = answer->find("reason");
  return TokenDecision{false, reason == answer->end() ? "" : reason->second};
}

platform::Result<UserObj> VelmoraConnector::CreateUser(const UserObj& user,
                                                       std::string_view subject) {
  auto url = EntryPoint("CreateUser");
  if (!url) return platform::Fail(url.error());
  Json body = Json::object();
  body["login_name"] = ValueOrNull(user.user_name);
  body["display_name"] = ValueOrNull(user.display_name);
  body["active"] = ValueOrNull(user.active);
  const platform::http::ClientResult result = PostJson(*url, body, subject);
  if (!result) return platform::Fail(NoAnswer(result.error()));

  const int status = result->status;
  if (status != 201) {
    const ErrorKind kind = KindOf(status, kCreateUserMeanings, ErrorKind::kFailed);
    if (kind == ErrorKind::kRefused) {
      const std::string reason = ConnectorReason(result->body);
      return platform::Fail(reason.empty() ? std::string(kNoReasonGiven) : reason, kind, status);
    }
    return platform::Fail(
        WithReason("unexpected http status code: " + std::to_string(status) + " is received",
                   result->body),
        kind, status);
  }
  auto answer = ResponseToMap(result->body);
  if (!answer) {
    return platform::Fail(FromAnswer(answer.error(), ErrorKind::kUnavailable, status));
  }
  UserObj created = user;
  const std::string user_url = answer->contains("userUrl") ? answer->at("userUrl") : "";
  created.id = Any::From(user_url.substr(user_url.find_last_of('/') + 1));
  return created;
}

platform::Result<UserObj> VelmoraConnector::UpdateUser(std::string_view id,
                                                       const UpdateOperation& message,
                                                       std::string_view subject) {
  // No user has an empty id.
  if (id.empty()) return platform::Fail("no user has an empty id", ErrorKind::kNotFound, 404);
  auto url = EntryPoint("UpdateUser");
  if (!url) return platform::Fail(url.error());
  Json operations = Json::array();
  for (const Operation& operation : message.operations) operations.push_back(ToJson(operation));
  Json body = Json::object();
  body["user_id"] = id;
  body["operations"] = std::move(operations);
  const platform::http::ClientResult result = PostJson(*url, body, subject);
  if (!result) return platform::Fail(NoAnswer(result.error()));
  const int status = result->status;
  if (status != 200) {
    return platform::Fail(
        WithReason("unexpected http status code: " + std::to_string(status), result->body),
        KindOf(status, kUpdateUserMeanings, ErrorKind::kFailed), status);
  }

  // The connector answers with the user as it stands after the change: no second call.
  auto document = platform::json::DecodeFirst(result->body);
  if (!document || !document->is_object()) {
    return platform::Fail("json: the updated user is not a JSON object", ErrorKind::kUnavailable,
                          status);
  }
  auto read = UserFromConnector(*document, status);
  if (!read) return platform::Fail(read.error());
  UserObj updated = std::move(*read);
  // Azure AD writes paths in any letter case, or sends no path and an object of members.
  for (const Operation& operation : message.operations) {
    if (!operation.path.empty()) {
      ApplyToAnswer(updated, operation.path, operation.value);
    } else if (operation.value.value().is_object()) {
      for (const auto& [member, value] : operation.value.value().items()) {
        ApplyToAnswer(updated, member, Any(value));
      }
    }
  }
  return updated;
}

platform::Result<std::vector<UserObj>> VelmoraConnector::ReadUsers(const std::string& query) const {
  auto url = EntryPoint("GetUsers");
  if (!url) return platform::Fail(url.error());
  platform::http::ClientRequest request;
  request.url = *url + query;
  const platform::http::ClientResult result = Send(request);
  if (!result) return platform::Fail(NoAnswer(result.error()));
  const int status = result->status;
  if (status != 200) {
    return platform::Fail("got unexpected http status code: " + std::to_string(status),
                          ErrorKind::kFailed, status);
  }
  auto document = platform::json::DecodeFirst(result->body);
  if (!document) {
    return platform::Fail(FromAnswer(document.error(), ErrorKind::kUnavailable, status));
  }
  std::vector<UserObj> users;
  if (document->is_null()) return users;
  if (!document->is_array()) {
    return platform::Fail("json: the users answer is not a list", ErrorKind::kUnavailable, status);
  }
  users.reserve(document->size());
  for (const Json& item : *document) {
    auto user = UserFromConnector(item, status);
    if (!user) return platform::Fail(user.error());
    users.push_back(std::move(*user));
  }
  return users;
}

platform::Result<std::vector<UserObj>> VelmoraConnector::GetUsers(std::string_view login_name) {
  if (login_name.empty()) return ReadUsers("");
  return ReadUsers("?name=" + platform::http::QueryEscape(login_name));
}

platform::Result<std::optional<UserObj>> VelmoraConnector::GetUserById(std::string_view id) {
  // No user has an empty id; asked for none, the connector would answer every user.
  if (id.empty()) return std::optional<UserObj>();
  auto users = ReadUsers("?id=" + platform::http::QueryEscape(id));
  if (!users) return platform::Fail(users.error());
  if (users->empty()) return std::optional<UserObj>();
  return std::optional<UserObj>(std::move(users->front()));
}

platform::Result<> VelmoraConnector::DeleteUser(std::string_view id, std::string_view subject) {
  auto url = EntryPoint("DeleteUser");
  if (!url) return platform::Fail(url.error());
  constexpr std::string_view kIdVariable = "{id}";
  if (url->ends_with(kIdVariable)) url->resize(url->size() - kIdVariable.size());
  platform::http::ClientRequest request;
  request.method = "DELETE";
  request.url = *url + platform::http::PathEscape(id);
  if (auto value = SubjectHeaderValue(subject)) {
    request.headers.emplace_back(std::string(kSubjectHeader), std::move(*value));
  }
  const platform::http::ClientResult result = Send(request);
  if (!result) return platform::Fail(NoAnswer(result.error()));
  const int status = result->status;
  if (status != 204) {
    return platform::Fail(
        WithReason("got unexpected http status code for deleting a user: " + std::to_string(status),
                   result->body),
        KindOf(status, kDeleteUserMeanings, ErrorKind::kFailed), status);
  }
  return {};
}

platform::Result<ConnectorHealth> VelmoraConnector::Health() {
  platform::http::ClientRequest request;
  request.url = ConnectorUrl("/api/v1/health");
  request.time_limit = kHealthCallLimit;
  const platform::http::ClientResult result = Send(request);
  const platform::Result<int> readable = ReadableStatus(result, 200, 503, "the health check");
  if (!readable) return platform::Fail(readable.error());
  const int status = *readable;
  auto report = platform::json::DecodeFirst(result->body);
  if (!report || !report->is_object()) {
    return platform::Fail(
        "the health answer of status " + std::to_string(status) + " is not a JSON object",
        ErrorKind::kUnavailable, status);
  }
  return ConnectorHealth{status, std::move(*report)};
}

// The group operations answer from what they are given; the management center has no groups
// to keep in step.
platform::Result<Group> VelmoraConnector::CreateGroup(const Group& group) {
  print_line_("{" + group.display_name + " " + group.external_id + "}");
  return group;
}

platform::Result<Group> VelmoraConnector::UpdateGroup(const Group& group,
                                                      const UpdateOperation& message) {
  print_line_(DumpOperations(message));
  return group;
}

platform::Result<std::vector<Group>> VelmoraConnector::GetGroup(const Group& group) {
  return std::vector<Group>{group};
}

platform::Result<> VelmoraConnector::DeleteGroup(const Group&) { return {}; }

}  // namespace gateway::connector_client
