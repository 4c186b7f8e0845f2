#include "api/handlers.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

#include "api/wire.hpp"
#include "platform/api_signature.hpp"
#include "platform/request_log.hpp"
#include "platform/strings.hpp"
#include "provisioning/audit.hpp"
#include "settings/settings.hpp"

namespace connector::api {
namespace {

using platform::ErrorKind;
using platform::json::Json;
using provisioning::AuditCause;
using provisioning::AuditRecord;
using provisioning::DesignatedAdmin;
using provisioning::Member;
using provisioning::WriteAudit;

// The answers of the token-permission route.
Json Refusal(std::string_view reason) {
  return Json::object({{"allow", "false"}, {"reason", std::string(reason)}});
}

// Ends the request's session. A session that cannot be closed fails the request: the error is
// logged and becomes the outcome unless an earlier failure already is.
template <class T>
void EndSession(vornlib::Session& session, platform::Result<T>& outcome,
                const platform::log::Entry& log) {
  auto ended = session.End();
  if (ended) return;
  if (!outcome) {
    log.Error(ended.error().message);
    return;
  }
  outcome = std::unexpected(ended.error());
}

// Logs why the request failed and answers the status that `statuses` give the error.
void AnswerFailure(platform::http::Response& w, const platform::log::Entry& log,
                   const platform::Error& error, FailureStatuses statuses) {
  log.Error(error.message);
  w.status = StatusFor(error, statuses);
}

// Who asked, as the gateway forwards it: for the audit trail only.
AuditCause CauseOf(const platform::http::Request& r) {
  const auto subject = r.Header(provisioning::kSubjectHeader);
  return AuditCause::Scim(subject ? provisioning::CleanSubject(*subject) : std::string());
}

}  // namespace

int StatusFor(const platform::Error& error, FailureStatuses statuses) {
  switch (error.kind) {
    case ErrorKind::kNotFound:
      return statuses.not_found;
    case ErrorKind::kRefused:
    case ErrorKind::kConflict:
      if (statuses.refused != 0) return statuses.refused;
      return error.status != 0 ? error.status : 400;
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
  const std::string id = r.QueryValue("id").value_or("");
  // "name": a login name, looked up as a name only (a filter on userName).
  const std::optional<std::string> name = r.QueryValue("name");
  platform::Result<std::vector<vornlib::UserData>> details;
  {
    auto session = provisioning_.Open();
    details = name         ? provisioning_.VornUserDetailsByName(session, *name)
              : id.empty() ? provisioning_.LdapBackedAdmins(session)
                           : provisioning_.VornUserDetailsById(session, id);
    EndSession(session, details, log);
  }
  if (!details) {
    // An unreadable directory must not read as "nobody": the gateway would report the user gone.
    return AnswerFailure(w, log, details.error(), {.not_found = 502, .refused = 502});
  }
  const Json users = userScimInfo(*details);
  platform::http::WriteJson(w, 200, users.empty() ? Json(nullptr) : users);
  log.Info("Get users");
}

void Handlers::AddUser(platform::http::Response& w, platform::http::Request& r) {
  const auto log = loggerWithField(r);
  CreateUserRequest request;
  if (auto decoded = DecodeCreateUserRequest(r.body, request); !decoded) {
    log.Error(decoded.error().message);
  }
  const auto name = ExtractName(request.LoginName);
  if (!name) {
    log.Error(name.error().message);
    w.status = 400;
    return;
  }
  platform::Result<provisioning::Creation> creation;
  {
    auto session = provisioning_.Open();
    creation = provisioning_.CreateUser(session, *name, request.Active);
    AuditRecord audit{.action = "create", .admin = *name, .cause = CauseOf(r)};
    if (!creation) {
      audit.outcome = "failed";
      audit.error = creation.error().message;
    } else {
      audit.admin = creation->name;  // the LDAP user's spelling
      audit.enabled_after = request.Active;
      audit.roles_after = creation->roles;
      audit.superuser_after = creation->superuser;
    }
    WriteAudit(log, audit);
    EndSession(session, creation, log);
  }
  if (!creation) {
    // No LDAP user of the name is a bad request; a refusal answers the management center's status.
    return AnswerFailure(w, log, creation.error(), {.not_found = 400, .refused = 0});
  }
  platform::http::WriteJson(w, 201, Json::object({{"userUrl", creation->url}}));
  log.Info("User Created: " + creation->name);
}

void Handlers::UpdateUser(platform::http::Response& w, platform::http::Request& r) {
  const auto log = loggerWithField(r);
  auto request = DecodeUpdateUserRequest(r.body);
  if (!request) {
    log.Error(request.error().message);
    w.status = 400;
    return;
  }
  auto wanted = WantedActiveState(request->Operations);
  if (!wanted) {
    log.Error(wanted.error().message);
    w.status = 400;
    return;
  }
  platform::Result<vornlib::UserData> updated;
  {
    auto session = provisioning_.Open();
    provisioning::SwitchReport report;
    // Read whatever the operations are, so that an id that designates nobody answers 404.
    updated = provisioning_.EnableDisableUser(session, request->UserId, *wanted, &report);
    // Audited: every switch asked of the management center, and every failure to give a wanted
    // state but "no such administrator"; an administrator already in the wanted state is no
    // change.
    if (*wanted &&
        (report.attempted || (!updated && updated.error().kind != ErrorKind::kNotFound))) {
      AuditRecord audit{.action = **wanted ? "enable" : "disable",
                        .admin = report.admin.empty() ? request->UserId : report.admin,
                        .cause = CauseOf(r),
                        .enabled_before = report.enabled_before};
      if (updated) {
        audit.enabled_after = **wanted;
      } else {
        audit.outcome = "failed";
        audit.error = updated.error().message;
      }
      WriteAudit(log, audit);
    }
    EndSession(session, updated, log);
  }
  if (!updated) {
    return AnswerFailure(w, log, updated.error(), {.not_found = 404, .refused = 422});
  }
  // The administrator as it stands now, so that the gateway needs no second request.
  platform::http::WriteJson(w, 200, userScimInfo({*updated}).at(0));
  log.Info("Updated User");
}

void Handlers::DeleteUser(platform::http::Response& w, platform::http::Request& r) {
  const auto log = loggerWithField(r);
  const std::string id = r.vars["id"];
  platform::Result<std::vector<DesignatedAdmin>> found;
  platform::Result<> deleted;
  {
    auto session = provisioning_.Open();
    // Every administrator the id designates: deleting the first of several could remove the
    // access of the wrong team member. Deleted at its link, as read: no second listing.
    found = provisioning_.AdminsWithDetailsDesignatedBy(session, id);
    AuditRecord audit{.action = "delete", .admin = id, .cause = CauseOf(r)};
    if (!found) {
      audit.outcome = "failed";
      audit.error = found.error().message;
      WriteAudit(log, audit);
    } else if (found->size() > 1) {
      std::vector<std::string> names;
      for (const DesignatedAdmin& admin : *found) names.push_back(admin.details.Name);
      audit.outcome = "refused";
      audit.refusal = provisioning::kRefusalSeveralAdministrators;
      audit.reason = "the id designates more than one administrator";
      audit.more = {{"count", std::to_string(found->size())},
                    {"names", platform::Join(names, ", ")}};
      WriteAudit(log, audit);
    }
    if (found && found->size() == 1) {
      const DesignatedAdmin& admin = found->front();
      deleted = provisioning_.DeleteVornUser(session, admin);
      if (deleted) provisioning_.NoteDeletedByScim(provisioning::UserIdOf(admin.details.LdapUser));
      audit.admin = Member(admin.entry, "name");
      audit.enabled_before = admin.details.Enabled;
      audit.superuser_before = admin.details.Superuser;
      if (!deleted) {
        audit.outcome = "failed";
        audit.error = deleted.error().message;
      }
      WriteAudit(log, audit);
      EndSession(session, deleted, log);
    } else {
      EndSession(session, found, log);
    }
  }
  const auto fail = [&](const platform::Error& failure) {
    AnswerFailure(w, log, failure, {.not_found = 404, .refused = 500});
  };
  if (!found) return fail(found.error());
  if (found->empty()) {
    log.Error("the given user id: " + id + " not found");
    w.status = 404;
    return;
  }
  if (found->size() > 1) {
    log.Error("multiple users with id: " + id + " are exists");
    w.status = 400;
    return;
  }
  if (!deleted) return fail(deleted.error());
  w.status = 204;
}

void Handlers::TokenPermission(platform::http::Response& w, platform::http::Request& r) {
  // Its answers have always gone out without a Content-Type of their own.
  constexpr auto kNoContentType = platform::http::JsonType::kUndeclared;
  const auto log = loggerWithField(r);
  TokenPermissionRequest request;
  if (auto decoded = DecodeTokenPermissionRequest(r.body, request); !decoded) {
    log.Error(decoded.error().message);
  }
  if (request.ProductName != config_.GetString(settings::kVornName)) {
    log.Error("the given Product name (" + request.ProductName +
              ") does not match the connector's name");
    platform::http::WriteJson(w, 400, Refusal("The product name is not valid"), kNoContentType);
    return;
  }
  // The proof the gateway made of the password it was given, for this request's nonce, against
  // the one the access key makes: equal only when the password is the key.
  const auto nonce = r.Header(platform::api_signature::kNonceHeader);
  const auto expected = platform::api_signature::PasswordProof(
      api_key_, nonce.value_or(""), config_.GetString(settings::kVornKey));
  if (!nonce || !expected || request.PasswordProof.empty() ||
      !SecretsEqual(request.PasswordProof, *expected)) {
    log.Error("the given password is not valid");
    platform::http::WriteJson(w, 400, Refusal("The given password is not valid"), kNoContentType);
    return;
  }
  platform::Result<> valid;
  {
    auto session = provisioning_.Open();
    valid = provisioning_.validateUser(session, request.UserName);
    EndSession(session, valid, log);
  }
  if (!valid) {
    log.Error(valid.error().message);
    // An administrator that could not be looked up is no refusal: the management center failed.
    const int status = StatusFor(valid.error(), {.not_found = 400, .refused = 400});
    platform::http::WriteJson(w, status, Refusal(valid.error().message), kNoContentType);
    return;
  }
  platform::http::WriteJson(w, 200, Json::object({{"allow", "true"}}), kNoContentType);
  log.Info("Give permission for getting an access token for user: " + request.UserName);
}

}  // namespace connector::api
