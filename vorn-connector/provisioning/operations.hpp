#pragma once
// The operations the internal API asks for, each one unit of work: it opens its session, does the
// work, writes the audit entry of every change it makes or was asked to make, and ends the session.
// The rules of a change live here (a deletion acts on exactly one administrator); the handlers
// only decode a request, call one operation and answer its outcome.
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "provisioning/audit.hpp"
#include "provisioning/provisioning.hpp"

namespace connector::provisioning {

// The administrators a lookup asks for.
struct UserQuery {
  std::optional<std::string> login_name;  // looked up as a name only (a filter on userName)
  std::string id;                         // otherwise a name or user id; empty: every one
};

// New roles for an administrator.
struct RoleChange {
  std::string admin;
  std::vector<std::string> roles_before;  // role names (an unknown role: its URL)
  std::vector<std::string> roles_after;   // the roles given, in order
  bool superuser_before = false;
  bool superuser_after = false;
};

// An administrator's roles as the role pass writes them. The body sent is the record as read in
// the pass's unit with only the permissions and the superuser flag changed, and the write carries
// the ETag of that read: whatever else the record holds (its enabled state, members the connector
// does not model) is written back as that read found it, or not at all.
struct RoleWrite {
  std::string href;                              // the administrator's link, where it was read
  AdminRecord record;                            // as read: body and ETag
  std::vector<vornlib::Permission> permissions;  // each naming a role
  bool superuser = false;
};

// How a role write ended.
enum class WriteOutcome {
  kWritten,  // the management center took it
  kChanged,  // 412: the administrator changed since the read; nothing written, nothing audited yet
  kFailed,   // not sent or refused otherwise: logged and audited
};

// What the handlers depend on; faked in their tests. Every failure is an error whose kind says
// what happened (kNotFound, kConflict, kRefused, ...); `cause` says who asked, and its request
// fields go on every entry the operation writes.
class Operations {
 public:
  virtual ~Operations() = default;

  // The LDAP-backed administrators `query` designates (see Provisioning::VornUserDetailsByName,
  // VornUserDetailsById and LdapBackedAdmins).
  virtual Result<std::vector<vornlib::UserData>> FindUsers(const UserQuery& query,
                                                           const AuditCause& cause) = 0;
  // Creates the administrator of the LDAP user `name` (see Provisioning::CreateUser); audited.
  virtual Result<Creation> CreateUser(const std::string& name, bool active,
                                      const AuditCause& cause) = 0;
  // Reads the administrator `user_id` designates and gives it the `enabled` state when one is
  // wanted; the administrator as it stands afterwards. Every administrator whose switch was due
  // is one audit entry (a disable switches off every administrator that carries the user id),
  // and so is every other failure to give a wanted state but "no such administrator"; an enable
  // of a user id that several administrators carry switches none: kConflict, and a refusal in
  // the audit trail.
  virtual Result<vornlib::UserData> SwitchUser(const std::string& user_id,
                                               std::optional<bool> enabled,
                                               const AuditCause& cause) = 0;
  // Deletes the one administrator `user_id` designates: kNotFound when none, kConflict (and a
  // refusal in the audit trail) when several, since deleting the first of them could remove the
  // access of the wrong team member.
  virtual Result<> DeleteUser(const std::string& user_id, const AuditCause& cause) = 0;
  // Succeeds when `user_name` designates exactly one administrator, whatever its backing (see
  // Provisioning::validateUser).
  virtual Result<> CheckTokenUser(const std::string& user_name, const AuditCause& cause) = 0;
};

// The operations on the management center, through `provisioning`; entries go to `log`.
class ManagementCenterOperations final : public Operations {
 public:
  ManagementCenterOperations(Provisioning& provisioning, platform::log::Logger& log)
      : provisioning_(provisioning), log_(log) {}

  Result<std::vector<vornlib::UserData>> FindUsers(const UserQuery& query,
                                                   const AuditCause& cause) override;
  Result<Creation> CreateUser(const std::string& name, bool active,
                              const AuditCause& cause) override;
  Result<vornlib::UserData> SwitchUser(const std::string& user_id, std::optional<bool> enabled,
                                       const AuditCause& cause) override;
  Result<> DeleteUser(const std::string& user_id, const AuditCause& cause) override;
  Result<> CheckTokenUser(const std::string& user_name, const AuditCause& cause) override;

  // Deletes `admin` as it was read, in `session`, and writes the audit entry of the deletion: the
  // one way an administrator is deleted, whoever asked.
  Result<> DeleteAdministrator(Session& session, const DesignatedAdmin& admin,
                               const AuditCause& cause);
  // Sends `write`, whose permissions and superuser flag are those of `change`, and logs the
  // outcome. A write taken or failed is audited; one refused because the administrator changed
  // since its read (kChanged) is left to the caller, which reads it again and decides anew. A
  // permission that names no role is never sent (kFailed).
  WriteOutcome WriteRoles(Session& session, const RoleWrite& write, const RoleChange& change,
                          const AuditCause& cause);

 private:
  platform::log::Entry LogFor(const AuditCause& cause) const {
    return log_.WithFields(cause.request);
  }

  Provisioning& provisioning_;
  platform::log::Logger& log_;
};

}  // namespace connector::provisioning
