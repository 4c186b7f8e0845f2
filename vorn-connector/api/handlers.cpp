#include "api/handlers.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

#include "api/wire.hpp"
#include "platform/api_signature.hpp"
#include "platform/request_log.hpp"
#include "provisioning/audit.hpp"
#include "settings/settings.hpp"

namespace connector::api {
namespace {

using platform::ErrorKind;
using platform::json::Json;
using provisioning::AuditCause;

// The token-permission route's answers have always gone out without a Content-Type of their own.
constexpr auto kNoContentType = platform::http::JsonType::kUndeclared;

// Logs `logged` and answers a token request with `status` and a refusal that gives `reason`.
void RefuseToken(platform::http::Response& w, const platform::log::Entry& log, int status,
                 const std::string& logged, std::string_view reason) {
  log.Error(logged);
  platform::http::WriteJson(w, status,
                            Json::object({{"allow", "false"}, {"reason", std::string(reason)}}),
                            kNoContentType);
}

// Logs why the request failed and answers the status that `statuses` give the error.
void AnswerFailure(platform::http::Response& w, const platform::log::Entry& log,
                   const platform::Error& error, FailureStatuses statuses) {
  log.Error(error.message);
  w.status = StatusFor(error, statuses);
}

// A request whose body or id does not say what it asks: refused before anything is read.
void AnswerBadRequest(platform::http::Response& w, const platform::log::Entry& log,
                      const platform::Error& error) {
  log.Error(error.message);
  w.status = 400;
}

// Who asked, as the gateway forwards it, and the request's log fields: for the audit trail only.
AuditCause CauseOf(const platform::http::Request& r, const platform::log::Entry& log) {
  const auto subject = r.Header(provisioning::kSubjectHeader);
  return AuditCause::Scim(subject ? provisioning::CleanSubject(*subject) : std::string(),
                          log.fields());
}

// The status the management center answered; 400 when it answered none.
int RemoteStatus(const platform::Error& error) { return error.status != 0 ? error.status : 400; }

}  // namespace

int StatusFor(const platform::Error& error, FailureStatuses statuses) {
  switch (error.kind) {
    case ErrorKind::kNotFound:
      return statuses.not_found;
    case ErrorKind::kRefused:
      return statuses.refused != 0 ? statuses.refused : RemoteStatus(error);
    case ErrorKind::kConflict:
      return statuses.conflict != 0 ? statuses.conflict : RemoteStatus(error);
    case ErrorKind::kFailed:
    case ErrorKind::kInvalid:
    case ErrorKind::kUnavailable:
    case ErrorKind::kSession:
      return 502;
  }
  return 502;
}

platform::log::Entry Handlers::loggerWithField(const platform::http::Request& r) const {
  return log_.WithFields({
      {"RequestMethod", r.method},
      {"RequestURL", platform::http::LoggedTarget(r.target)},
      {"RemoteAddress", r.remote_address},
  });
}

bool SecretsEqual(std::string_view given, std::string_view expected) {
  // Digests have one length whatever the secrets are, so the comparison leaks neither the place
  // of the first difference nor the key's length.
  std::array<unsigned char, EVP_MAX_MD_SIZE> a{};
  std::array<unsigned char, EVP_MAX_MD_SIZE> b{};
  unsigned int a_size = 0;
  unsigned int b_size = 0;
  if (EVP_Digest(given.data(), given.size(), a.data(), &a_size, EVP_sha256(), nullptr) != 1 ||
      EVP_Digest(expected.data(), expected.size(), b.data(), &b_size, EVP_sha256(), nullptr) != 1) {
    return false;
  }
  return a_size == b_size && CRYPTO_memcmp(a.data(), b.data(), a_size) == 0;
}

void Handlers::GetUsers(platform::http::Response& w, platform::http::Request& r) {
  const auto log = loggerWithField(r);
  // "name": a login name, looked up as a name only (a filter on userName).
  const provisioning::UserQuery query{.login_name = r.QueryValue("name"),
                                      .id = r.QueryValue("id").value_or("")};
  const auto details = operations_.FindUsers(query, CauseOf(r, log));
  if (!details) {
    // An unreadable directory must not read as "nobody": the gateway would report the user gone.
    return AnswerFailure(w, log, details.error(),
                         {.not_found = 502, .refused = 502, .conflict = 502});
  }
  const Json users = userScimInfo(*details);
  platform::http::WriteJson(w, 200, users.empty() ? Json(nullptr) : users);
  log.Info("Get users");
}

void Handlers::AddUser(platform::http::Response& w, platform::http::Request& r) {
  const auto log = loggerWithField(r);
  CreateUserRequest request;
  if (auto decoded = DecodeCreateUserRequest(r.body, request); !decoded) {
    log.Error(decoded.error().message);  // what decoded is used: the login name decides
  }
  // A refused creation carries its reason ("no LDAP user zed found ..."): the gateway puts it in
  // its log entry and in the SCIM answer's detail, so that whoever reads either knows what to fix.
  const auto with_reason = [&w](const platform::Error& error) {
    platform::http::WriteJson(w, w.status, Json::object({{"error", error.message}}));
  };
  const auto name = ExtractName(request.LoginName);
  if (!name) {
    AnswerBadRequest(w, log, name.error());
    return with_reason(name.error());
  }
  const auto creation = operations_.CreateUser(*name, request.Active, CauseOf(r, log));
  if (!creation) {
    // No LDAP user of the name is a bad request; a taken name answers the management center's
    // 422. Its refusal of the creation, even with a 4xx, is no fault of the caller's request
    // (the gateway would read a 400 as "no LDAP user", and Azure AD would not retry it): 502.
    AnswerFailure(w, log, creation.error(), {.not_found = 400, .refused = 502, .conflict = 0});
    return with_reason(creation.error());
  }
  platform::http::WriteJson(w, 201, Json::object({{"userUrl", creation->url}}));
  log.Info("User Created: " + creation->name);
}

void Handlers::UpdateUser(platform::http::Response& w, platform::http::Request& r) {
  const auto log = loggerWithField(r);
  const auto request = DecodeUpdateUserRequest(r.body);
  if (!request) return AnswerBadRequest(w, log, request.error());
  const auto wanted = WantedActiveState(request->Operations);
  if (!wanted) return AnswerBadRequest(w, log, wanted.error());
  const auto updated = operations_.SwitchUser(request->UserId, *wanted, CauseOf(r, log));
  if (!updated) {
    // An enable of a user id that several administrators carry switches none: 409, final.
    return AnswerFailure(w, log, updated.error(),
                         {.not_found = 404, .refused = 422, .conflict = 409});
  }
  // The administrator as it stands now, so that the gateway needs no second request.
  platform::http::WriteJson(w, 200, userScimInfo({*updated}).at(0));
  log.Info("Updated User");
}

void Handlers::DeleteUser(platform::http::Response& w, platform::http::Request& r) {
  const auto log = loggerWithField(r);
  const auto deleted = operations_.DeleteUser(r.vars["id"], CauseOf(r, log));
  if (!deleted) {
    // An id of several administrators is a bad request, which the gateway answers with 409.
    return AnswerFailure(w, log, deleted.error(),
                         {.not_found = 404, .refused = 500, .conflict = 400});
  }
  w.status = 204;
}

bool Handlers::ProvesAccessKey(const platform::http::Request& r, std::string_view proof) const {
  // The proof the gateway made of the password it was given, for this request's nonce, against
  // the one the access key makes: equal only when the password is the key.
  const auto nonce = r.Header(platform::api_signature::kNonceHeader);
  const auto expected = platform::api_signature::PasswordProof(
      api_key_, nonce.value_or(""), config_.GetString(settings::kVornKey));
  return nonce && expected && !proof.empty() && SecretsEqual(proof, *expected);
}

void Handlers::TokenPermission(platform::http::Response& w, platform::http::Request& r) {
  const auto log = loggerWithField(r);
  TokenPermissionRequest request;
  if (auto decoded = DecodeTokenPermissionRequest(r.body, request); !decoded) {
    log.Error(decoded.error().message);
  }
  if (request.ProductName != config_.GetString(settings::kVornName)) {
    return RefuseToken(
        w, log, 400,
        "the given Product name (" + request.ProductName + ") does not match the connector's name",
        "The product name is not valid");
  }
  if (!ProvesAccessKey(r, request.PasswordProof)) {
    return RefuseToken(w, log, 400, "the given password is not valid",
                       "The given password is not valid");
  }
  const auto valid = operations_.CheckTokenUser(request.UserName, CauseOf(r, log));
  if (!valid) {
    // An administrator that could not be looked up is no refusal: the management center failed.
    const int status =
        StatusFor(valid.error(), {.not_found = 400, .refused = 400, .conflict = 400});
    return RefuseToken(w, log, status, valid.error().message, valid.error().message);
  }
  platform::http::WriteJson(w, 200, Json::object({{"allow", "true"}}), kNoContentType);
  log.Info("Give permission for getting an access token for user: " + request.UserName);
}

}  // namespace connector::api
