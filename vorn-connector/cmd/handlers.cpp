/*
 * Serves the user and token-permission routes: request bodies are decoded, the management center
 * is asked for reads or changes, and the outcome becomes an HTTP status. A handler that needs the
 * management center opens a WorkUnit in an inner block, makes its calls, writes audit records
 * where a change is involved, and ends the unit before the block closes. The answer is chosen only
 * after that, so a session that fails to close can still turn a success into an error. Outcomes
 * are therefore declared outside the block.
 */
#include "cmd/handlers.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

#include "cmd/audit.hpp"
#include "cmd/endpoints.hpp"
#include "cmd/vornapi.hpp"
#include "lib/configuration.hpp"
#include "lib/utils.hpp"
#include "platform/config.hpp"
#include "platform/strings.hpp"

namespace cmd {
namespace {

using platform::json::Json;

// Keeps the first problem met while the remaining members are still read.
void Note(platform::Result<> read, std::optional<platform::Error>& first) {
  if (!read && !first) first = read.error();
}

// Gives success when no problem was noted, so a decoder can end with this call after reading all
// its members.
platform::Result<> FirstProblem(const std::optional<platform::Error>& first) {
  if (first) return std::unexpected(*first);
  return {};
}

// "true"/"false" in any letter case, as Azure AD sends booleans inside texts.
std::optional<bool> BoolFromText(std::string_view text) {
  if (platform::EqualsIgnoreCase(text, "true")) return true;
  if (platform::EqualsIgnoreCase(text, "false")) return false;
  return std::nullopt;
}

// Numbers, lists, objects and null give no value, as does text other than the two words; the
// caller decides whether that is an error.
std::optional<bool> BoolFromJson(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return BoolFromText(value.get<std::string>());
  return std::nullopt;
}

// The answers of the token-permission route.
Json Refusal(std::string_view reason) {
  // `allow` is the text "false" and not a JSON boolean, like the "true" of the granting answer.
  return Json::object({{"allow", "false"}, {"reason", std::string(reason)}});
}

// The answer to a failed operation. What the management center could not tell (a failed or
// incomplete read, a lost session) is 502, so that the gateway answers 500 and Azure AD retries;
// `refused` is the status of a change the management center refused.
int StatusOf(const Failure& failure, int refused) {
  // The caller chooses `refused` because a refusal is answered differently by route: UpdateUser
  // passes 422, DeleteUser 500 and TokenPermission 400.
  switch (failure.kind) {
    case FailureKind::kUnavailable:
    case FailureKind::kSession:
      return 502;
    case FailureKind::kNotFound:
      return 404;
    case FailureKind::kRefused:
      return refused;
  }
  return 500;
}

// Closes the request's unit of work. A session that cannot be closed fails the request: the error
// is logged and becomes the outcome unless an earlier failure already is.
template <class T>
void EndUnit(WorkUnit& unit, Outcome<T>& outcome, const platform::log::Entry& log) {
  auto ended = unit.End();
  if (ended) return;
  if (!outcome) {
    log.Error(ended.error().message);
    return;
  }
  // A value already read is replaced by the closing error. It is not logged here because the
  // handlers log the error of a failed outcome themselves.
  outcome = std::unexpected(ended.error());
}

// A missing member reads as empty text, and the entry is left unchanged.
std::string Member(const AdminEntry& entry, const std::string& name) {
  const auto found = entry.find(name);
  return found == entry.end() ? std::string() : found->second;
}

// Who asked, as the gateway forwards it: for the audit trail only.
AuditCause CauseOf(const platform::http::Request& r) {
  // A request without the subject header still gets a cause, with an empty subject.
  const auto subject = r.Header(kSubjectHeader);
  return AuditCause::Scim(subject ? CleanSubject(*subject) : std::string());
}

}  // namespace

// `out` is filled as far as the body can be read, even when an error is returned. AddUser relies
// on this: it logs the error and goes on with the fields it has. A null document leaves `out`
// unchanged.
platform::Result<> DecodeCreateUserRequest(std::string_view body, CreateUserRequest& out) {
  auto document = platform::json::DecodeFirst(body);
  if (!document) return std::unexpected(document.error());
  if (document->is_null()) return {};
  if (!document->is_object()) return platform::Fail("json: the create request is not an object");
  std::optional<platform::Error> first;
  Note(platform::json::ReadString(*document, "login_name", out.LoginName), first);
  Note(platform::json::ReadString(*document, "display_name", out.DisplayName), first);
  if (const Json* active = platform::json::FindMember(*document, "active");
      active != nullptr && !active->is_null()) {
    // Text that is neither true nor false, such as "yes", counts as inactive without an error. A
    // number such as 1 also gives false but is noted as a problem below. An absent or null member
    // leaves the field as it was.
    out.Active = BoolFromJson(*active).value_or(false);
    if (!active->is_boolean() && !active->is_string()) {
      Note(platform::Fail("json: \"active\" is neither a boolean nor a text"), first);
    }
  }
  return FirstProblem(first);
}

// Unlike the create decoder, this one stops at the first problem and returns no partial request,
// so UpdateUser never acts on half of a list of operations.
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
  // No list of operations is valid: the request then asks for no change, and UpdateUser answers
  // 200 without contacting the management center.
  if (operations == nullptr || operations->is_null()) return request;
  if (!operations->is_array()) return platform::Fail("json: \"operations\" is not a list");
  for (const Json& item : *operations) {
    Operation operation;
    // A null element is accepted and adds an operation with default fields; other elements that
    // are not objects fail the request.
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
      operation.Value.ReadFrom(item, "value");
    }
    request.Operations.push_back(std::move(operation));
  }
  return request;
}

// Members are read independently and `out` keeps those that could be read. TokenPermission logs a
// returned problem and still runs its checks on the fields.
platform::Result<> DecodeTokenPermissionRequest(std::string_view body,
                                                TokenPermissionRequest& out) {
  auto document = platform::json::DecodeFirst(body);
  if (!document) return std::unexpected(document.error());
  if (document->is_null()) return {};
  if (!document->is_object()) return platform::Fail("json: the request is not an object");
  std::optional<platform::Error> first;
  Note(platform::json::ReadString(*document, "username", out.UserName), first);
  Note(platform::json::ReadString(*document, "password", out.Password), first);
  Note(platform::json::ReadString(*document, "productName", out.ProductName), first);
  return FirstProblem(first);
}

// Gives an error for an unreadable state, no value when nothing sets "active", and otherwise the
// last state set. For example, "replace" with path "active" and value "False", followed by "add"
// without a path and value {"active": true}, first sets false and then true, so the result is
// true.
platform::Result<std::optional<bool>> WantedActiveState(const std::vector<Operation>& operations) {
  std::optional<bool> wanted;
  for (const Operation& operation : operations) {
    if (!platform::EqualsIgnoreCase(operation.Op, "replace") &&
        !platform::EqualsIgnoreCase(operation.Op, "add")) {
      continue;
    }
    const Json* value = nullptr;
    // The state comes in two shapes: with the path "active" the value is the state itself, and
    // with an empty path it is a member of the value. Other paths leave `value` null and are
    // skipped.
    if (platform::EqualsIgnoreCase(operation.Path, "active")) {
      value = &operation.Value.value();
    } else if (operation.Path.empty()) {
      value = platform::json::FindMember(operation.Value.value(), "active");
    }
    if (value == nullptr) continue;
    const auto state = BoolFromJson(*value);
    // One unreadable state fails the whole request, even when another operation holds a readable
    // one.
    if (!state) {
      return platform::Fail("the value of \"active\" is neither true nor false: " + value->dump());
    }
    wanted = state;
  }
  return wanted;
}

// The id is derived from the LDAP user and not from the administrator's name, so `id` and `name`
// can differ.
Json userScimInfo(const std::vector<vorn::UserData>& users) {
  Json list = Json::array();
  for (const vorn::UserData& user : users) {
    list.push_back(Json::object({
        {"active", user.Enabled},
        {"id", UserIdOf(user.LdapUser)},
        {"name", user.Name},
    }));
  }
  return list;
}

bool SecretsEqual(std::string_view given, std::string_view expected) {
  // Digests have one length whatever the secrets are, so the comparison leaks neither the place
  // of the first difference nor the key's length.
  std::array<unsigned char, EVP_MAX_MD_SIZE> a{};
  std::array<unsigned char, EVP_MAX_MD_SIZE> b{};
  unsigned int a_size = 0;
  unsigned int b_size = 0;
  // A digest that cannot be computed counts as a mismatch, so an OpenSSL failure never lets a
  // secret through.
  if (EVP_Digest(given.data(), given.size(), a.data(), &a_size, EVP_sha256(), nullptr) != 1 ||
      EVP_Digest(expected.data(), expected.size(), b.data(), &b_size, EVP_sha256(), nullptr) != 1) {
    return false;
  }
  // Only the digest's own bytes are compared: SHA-256 fills 32 of them, and the buffers are
  // larger.
  return a_size == b_size && CRYPTO_memcmp(a.data(), b.data(), a_size) == 0;
}

void GetUsers(platform::http::Response& w, platform::http::Request& r) {
  const auto log = loggerWithField(r);
  const std::string id = r.QueryValue("id").value_or("");
  Outcome<std::vector<vorn::UserData>> details;
  {
    WorkUnit unit;
    // An absent id and an empty one are treated alike, and both ask for all LDAP-backed
    // administrators.
    details = id.empty() ? LdapBackedAdmins() : VornUserDetailsById(id);
    EndUnit(unit, details, log);
  }
  if (!details) {
    // An unreadable directory must not read as "nobody": the gateway would report the user gone.
    log.Error(details.error().message);
    w.status = 502;
    return;
  }
  const Json users = userScimInfo(*details);
  // No matching user is answered with status 200 and JSON null, not with an empty list.
  WriteJson(w, 200, users.empty() ? Json(nullptr) : users);
  log.Info("Get users");
}

void AddUser(platform::http::Response& w, platform::http::Request& r) {
  const auto log = loggerWithField(r);
  CreateUserRequest request;
  // A decoding problem is logged but does not end the request here; it is refused with 400 below
  // only if no name can be extracted from the login name that was read.
  if (auto decoded = DecodeCreateUserRequest(r.body, request); !decoded) {
    log.Error(decoded.error().message);
  }
  const auto name = lib::ExtractName(request.LoginName);
  if (!name) {
    log.Error(name.error().message);
    w.status = 400;
    return;
  }
  Creation creation;
  {
    WorkUnit unit;
    creation = CreateUser(*name, request.Active);
    AuditRecord audit{.action = "create", .admin = *name, .cause = CauseOf(r)};
    // Three results are told apart: an error, an answer without an error but with a status other
    // than 201, and a creation. Only the last fills in the state after the change.
    if (creation.error) {
      audit.outcome = "failed";
      audit.error = creation.error->message;
    } else if (creation.status != 201) {
      audit.outcome = "failed";
      audit.error =
          "the management center answered with http status " + std::to_string(creation.status);
    } else {
      audit.enabled_after = request.Active;
      audit.roles_after = creation.roles;
      audit.superuser_after = creation.superuser;
    }
    // Written before the unit ends, so the record describes the creation itself, whatever happens
    // when the session is closed.
    WriteAudit(log, audit);
    if (auto ended = unit.End(); !ended) {
      // An earlier creation error stays the reported one, and the closing error is then only
      // logged. Otherwise the closing error becomes the outcome.
      if (creation.error) {
        log.Error(ended.error().message);
      } else {
        creation.error = ended.error();
      }
      // Both branches above leave `creation.error` set, so it can be read here. A user created
      // with 201 whose unit then ends with a session error is answered 502.
      if (creation.error->kind == FailureKind::kSession) creation.status = 502;
    }
  }
  if (creation.error) {
    log.Error(creation.error->message);
    w.status = creation.status;
    return;
  }
  // The management center's own status is passed on without a body; the audit record already holds
  // the reason.
  if (creation.status != 201) {
    w.status = creation.status;
    return;
  }
  WriteJson(w, 201, Json::object({{"userUrl", creation.url}}));
  log.Info("User Created: " + *name);
}

void UpdateUser(platform::http::Response& w, platform::http::Request& r) {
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
  // `*wanted` tells whether a state was asked for at all, and `**wanted` is that state. Testing
  // only the first keeps a request to disable from being taken for no request.
  if (*wanted) {
    Outcome<> switched;
    {
      WorkUnit unit;
      SwitchReport report;
      switched = EnableDisableUser(request->UserId, **wanted, &report);
      // Audited: every switch asked of the management center, and every failure but "no such
      // administrator"; an administrator already in the wanted state is no change.
      if (report.attempted || (!switched && switched.error().kind != FailureKind::kNotFound)) {
        // The report may lack the administrator's name, for instance after a failed lookup, and
        // the record then names the requested id.
        AuditRecord audit{.action = **wanted ? "enable" : "disable",
                          .admin = report.admin.empty() ? request->UserId : report.admin,
                          .cause = CauseOf(r),
                          .enabled_before = report.enabled_before};
        if (switched) {
          audit.enabled_after = **wanted;
        } else {
          audit.outcome = "failed";
          audit.error = switched.error().message;
        }
        WriteAudit(log, audit);
      }
      EndUnit(unit, switched, log);
    }
    if (!switched) {
      log.Error(switched.error().message);
      w.status = StatusOf(switched.error(), 422);
      return;
    }
  }
  w.status = 200;
  log.Info("Updated User");
}

void DeleteUser(platform::http::Response& w, platform::http::Request& r) {
  const auto log = loggerWithField(r);
  const std::string id = r.vars["id"];
  Outcome<std::vector<DesignatedAdmin>> found;
  // Stays a success when no deletion is tried. The tests on `found` come first below, so 204 is
  // reached only after exactly one administrator was deleted.
  Outcome<> deleted;
  {
    WorkUnit unit;
    // Every administrator the id designates: deleting the first of several could remove the
    // access of the wrong team member.
    found = AdminsWithDetailsDesignatedBy(id);
    // Names the requested id until a single administrator is found. A failed lookup, an ambiguous
    // id and an attempted deletion each write a record; an id that designates nobody writes none.
    AuditRecord audit{.action = "delete", .admin = id, .cause = CauseOf(r)};
    if (!found) {
      audit.outcome = "failed";
      audit.error = found.error().message;
      WriteAudit(log, audit);
    } else if (found->size() > 1) {
      std::vector<std::string> names;
      for (const DesignatedAdmin& admin : *found) names.push_back(admin.details.Name);
      audit.outcome = "refused";
      audit.reason = "the id designates more than one administrator";
      audit.more = {{"count", std::to_string(found->size())},
                    {"names", platform::Join(names, ", ")}};
      WriteAudit(log, audit);
    }
    if (found && found->size() == 1) {
      const DesignatedAdmin& admin = found->front();
      // The deletion uses the name from the entry found, because the id in the request need not be
      // the administrator's name.
      deleted = DeleteVornUser(Member(admin.entry, "name"));
      audit.admin = Member(admin.entry, "name");
      audit.enabled_before = admin.details.Enabled;
      audit.superuser_before = admin.details.Superuser;
      if (!deleted) {
        audit.outcome = "failed";
        audit.error = deleted.error().message;
      }
      WriteAudit(log, audit);
      // A closing error goes to the result that decides the answer: `deleted` after a deletion,
      // `found` in the other cases.
      EndUnit(unit, deleted, log);
    } else {
      EndUnit(unit, found, log);
    }
  }
  const auto fail = [&](const Failure& failure) {
    log.Error(failure.message);
    w.status = StatusOf(failure, 500);
  };
  // Tested first because `found` may be read only when it holds a value. A closing error stored
  // there also takes precedence over the 404 and 400 answers below.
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

void TokenPermission(platform::http::Response& w, platform::http::Request& r) {
  // Its answers have always gone out without a Content-Type of their own.
  constexpr auto kNoContentType = platform::http::JsonType::kUndeclared;
  const auto log = loggerWithField(r);
  TokenPermissionRequest request;
  if (auto decoded = DecodeTokenPermissionRequest(r.body, request); !decoded) {
    log.Error(decoded.error().message);
  }
  const auto& config = platform::ConfigStore::Global();
  // The product name and the password are checked against the configuration before a unit is
  // opened, so a request that fails either check costs no call to the management center. The name
  // must match exactly, including letter case.
  if (request.ProductName != config.GetString(lib::kVornName)) {
    log.Error("the given Product name (" + request.ProductName +
              ") does not match the connector's name");
    WriteJson(w, 400, Refusal("The product name is not valid"), kNoContentType);
    return;
  }
  // The password is compared with the connector's configured key; it is not the administrator's
  // own password.
  if (!SecretsEqual(request.Password, config.GetString(lib::kVornKey))) {
    log.Error("the given password is not valid");
    WriteJson(w, 400, Refusal("The given password is not valid"), kNoContentType);
    return;
  }
  Outcome<> valid;
  {
    WorkUnit unit;
    valid = validateUser(request.UserName);
    EndUnit(unit, valid, log);
  }
  // StatusOf serves only to pick out 502 here; the other statuses become 400. An unknown
  // administrator, for example, maps to 404 and is answered 400, while an unavailable management
  // center stays 502.
  if (!valid) {
    log.Error(valid.error().message);
    // An administrator that could not be looked up is no refusal: the management center failed.
    const int status = StatusOf(valid.error(), 400) == 502 ? 502 : 400;
    WriteJson(w, status, Refusal(valid.error().message), kNoContentType);
    return;
  }
  WriteJson(w, 200, Json::object({{"allow", "true"}}), kNoContentType);
  log.Info("Give permission for getting an access token for user: " + request.UserName);
}

}  // namespace cmd
