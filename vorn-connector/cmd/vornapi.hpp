#pragma once
// The provisioning logic: reading administrators and roles, creating, enabling, disabling and
// deleting administrators in the management center through the one session record.
//
// Every operation runs inside a unit of work (WorkUnit) held by its caller: the unit holds the
// session lock, so the operations take no lock themselves; they call Login and Logout where they
// need a session, and the unit turns that into one login and one logout for the whole unit.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "vornlib/vorn/vorn.hpp"

namespace platform {
class ConfigStore;
}

namespace cmd {

// Why an operation failed; the API handlers answer with different statuses.
enum class FailureKind {
  kUnavailable,  // a read failed, was refused or did not decode: nothing is known (502)
  kRefused,      // the management center refused a change
  kSession,      // logging in to or out of the management center failed (502)
  kNotFound,     // a complete read found no administrator that the id designates
};

struct Failure {
  std::string message;
  FailureKind kind = FailureKind::kUnavailable;
};

template <class T = void>
using Outcome = std::expected<T, Failure>;

// One element of the administrator listing: at least "name" and "href".
using AdminEntry = vorn::Element;
// Role name to the URL of the role element.
using RoleMap = std::map<std::string, std::string>;

// The process-wide session record, filled from configuration at start.
vorn::Vorn& VornInstance();

// One unit of work on VornInstance (one API request, one background pass): takes the session
// lock, logs in at most once (lazily, at the first Login of an operation) and logs out once, at End
// or destruction. Units get the lock in the order they asked for it, so a request that arrives
// during a background pass runs right after that pass, even when passes follow each other without
// pause. Units do not nest.
class WorkUnit {
 public:
  WorkUnit() : unit_(VornInstance()) {}
  // A logout that fails is a session failure.
  Outcome<> End();

 private:
  // Waits for this unit's turn; hands the turn on when destroyed, after the session unit.
  class Turn {
   public:
    Turn();
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
  };

  Turn turn_;
  vorn::SessionUnit unit_;
};

// --- Administrator directory ---
//
// Every read either is complete or fails: a listing or a details record that is refused or does
// not decode is an error (kUnavailable), never an empty answer. Only a complete read can find
// nobody.

// The user id of an administrator: the last "/"-separated segment of its LDAP user's URL; empty
// when the administrator has no LDAP user.
std::string UserIdOf(std::string_view ldap_user);

// Which administrators a lookup may designate. SCIM sees only administrators backed by an LDAP
// user: one made by hand (the connector's own API account among them) is not Azure AD's to read,
// switch off or delete.
enum class Scope { kLdapBacked, kAny };

// Every administrator entry when `id` is empty (all of them, whatever their backing; no details
// read). Otherwise at most one: the first administrator of `scope` whose name equals `id`, or
// whose user id does; an `id` holding "@" counts only before its first "@". Reads the details of
// every administrator up to the match.
Outcome<std::vector<AdminEntry>> VornUsers(std::string_view id, Scope scope = Scope::kLdapBacked);
// Every LDAP-backed administrator that a non-empty `id` designates, by name or by user id, in
// listing order. Reads the details of every administrator; for deletion, which must not pick one
// of several.
Outcome<std::vector<AdminEntry>> AdminsDesignatedBy(std::string_view id);
// The same, each with the details the search read.
struct DesignatedAdmin {
  AdminEntry entry;
  vorn::UserData details;
};
Outcome<std::vector<DesignatedAdmin>> AdminsWithDetailsDesignatedBy(std::string_view id);
// The details of each entry, in order.
Outcome<std::vector<vorn::UserData>> VornUsersWithDetails(const std::vector<AdminEntry>& users);
// The details of every administrator backed by an LDAP user, in listing order.
Outcome<std::vector<vorn::UserData>> LdapBackedAdmins();
// VornUsers(id) for a non-empty `id`, with the details the search already read: a lookup among N
// administrators then costs N details reads, not N + 1.
Outcome<std::vector<vorn::UserData>> VornUserDetailsById(std::string_view id);
// The unit that holds Azure AD's users and groups in the configured LDAP domain.
inline constexpr std::string_view kUsersUnit = "AADDC Users";
// The elements named kUsersUnit of the configured LDAP domain, read in full (a domain that is not
// there is kNotFound; a browse that fails or does not decode, kUnavailable). Uses the caller's
// session.
Outcome<std::vector<vorn::Element>> UsersUnits();
// The details of the administrator at `href`.
Outcome<vorn::UserData> GetUserVORNInfo(const std::string& href);
// The names of all administrators, in listing order. Uses the caller's session.
Outcome<std::vector<std::string>> GetAllUsersName();
// The administrator at `userUrl` as it is written back on update (status 200 and a record that
// decodes, or an error). Uses the caller's session.
Outcome<vorn::UserData> GetUserData(const std::string& userUrl);
// The management center's roles; an answer other than 200 is an error. Uses the caller's session.
Outcome<RoleMap> GetRoles();
// The permission for `role` that new and reconciled administrators get: in the Shared Domain, on
// all elements; the role's URL from `roles`, empty when the role is not there.
vorn::Permission RolePermission(const RoleMap& roles, std::string_view role,
                                const vorn::Vorn& vorn);
// Succeeds when `userName` designates exactly one administrator, whatever its backing (the API
// account that asks for tokens is made by hand).
Outcome<> validateUser(std::string_view userName);

// --- Creation ---

struct Creation {
  std::string url;  // the URL of the external LDAP user behind the new administrator
  int status = 0;   // 201 exactly when created; 400 when no LDAP user has the name; 502 when the
                    // session failed or the management center could not be read
  std::optional<Failure> error;
  // What the administrator was to get, once the permissions were worked out.
  std::optional<std::vector<std::string>> roles;  // role names
  std::optional<bool> superuser;
};

// Creates the administrator `userName` for the LDAP user of that name in the unit "AADDC Users"
// of the configured LDAP domain, with the configured flags and default permissions.
Creation CreateUser(const std::string& userName, bool active);

struct DefaultPermissions {
  vorn::PermissionMap permissions;  // always holds the key "permission"
  bool superuser = false;
  std::vector<std::string> role_names;  // the roles of `permissions`, in order
};

// The permissions and superuser flag that the role settings of `config` give a new
// administrator, on the roles of `roles`.
DefaultPermissions BuildDefaultPermissions(const RoleMap& roles,
                                           const platform::ConfigStore& config,
                                           const vorn::Vorn& vorn);
// The same on the management center's roles, read now; an unreadable roles list is an error (an
// administrator is never created with permissions that name no role).
Outcome<DefaultPermissions> generateDefaultPermissions();

// --- Enabling, disabling, deleting ---

// What EnableDisableUser found and did, for the audit trail.
struct SwitchReport {
  std::string admin;                   // the designated administrator's name, once found
  std::optional<bool> enabled_before;  // its state, once read
  bool attempted = false;              // the management center was asked to switch it
};

// Gives the LDAP-backed administrator that `userId` designates (as VornUsers finds it) the enabled
// state `enabled`; an administrator already in that state is left alone. Fills `report` when given.
Outcome<> EnableDisableUser(std::string_view userId, bool enabled, SwitchReport* report = nullptr);
// Deletes the administrator named exactly `userName`.
Outcome<> DeleteVornUser(const std::string& userName);

}  // namespace cmd
