#pragma once
// Provisioning: reading administrators and roles, creating, enabling, disabling and deleting
// administrators in the management center.
//
// Every operation works in a session its caller opened (Open): the session is the unit of work
// (one API request, one background pass); sessions share one login while it is kept open.
//
// Every read either is complete or fails: a listing or a details record that is refused or does
// not decode is an error (kUnavailable), never an empty answer. Only a complete read can find
// nobody (kNotFound). Errors from the management center keep its words as their cause.
//
// Lookups cost a few requests whatever the number of administrators: a login name that the last
// listing showed costs its administrator's record alone, read at the entry listed; a user id that
// the UserIdIndex knows, the record at its kept link alone, confirmed to be LDAP-backed and to
// carry that user id still; anything else, the listing and the records it designates. Only an id
// the index does not know, or an entry that no longer holds, costs a read of every
// administrator's record.
//
// What creations need of the management center's set-up (the LDAP authentication service, the
// configured LDAP domain, its units "AADDC Users") is read once and kept: dropped
// at each reconciliation pass (ForgetStructure), when LDAP_DOMAIN changes, when a kept unit
// answers 404 (then read afresh once, and the creation goes on) and after a creation answered
// with anything but 201 or 422. The role list is not kept: each creation reads it just before it
// sends the creation, so that it grants no role by an id whose name it did not read.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/config.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"
#include "provisioning/user_index.hpp"
#include "vornlib/client.hpp"

namespace connector::provisioning {

using platform::Result;
using vornlib::Session;

// One element of the administrator listing: at least "name" and "href".
using AdminEntry = vornlib::Element;
// Role name to the URL of the role element.
using RoleMap = std::map<std::string, std::string>;

// The unit that holds Azure AD's users and groups in the configured LDAP domain.
inline constexpr std::string_view kUsersUnit = "AADDC Users";

// The user id of an administrator: the last "/"-separated segment of its LDAP user's URL; empty
// when the administrator has no LDAP user.
std::string UserIdOf(std::string_view ldap_user);

// The value of member `name` of a list element; "" when it has none.
std::string Member(const vornlib::Element& element, const std::string& name);

// Which administrators a lookup may designate. SCIM sees only administrators backed by an LDAP
// user: one made by hand (the connector's own API account among them) is not Azure AD's to read,
// switch off or delete.
enum class Scope { kLdapBacked, kAny };

// An administrator record as read: decoded, as its body came, and its ETag.
struct AdminRecord {
  vornlib::UserData details;
  std::string body;
  std::string etag;
};

// An administrator that a lookup found, with the record the search read.
struct DesignatedAdmin {
  AdminEntry entry;
  vornlib::UserData details;
  std::string etag;  // of that read
};

// What CreateUser made.
struct Creation {
  std::string url;                 // the URL of the external LDAP user behind the administrator
  std::string name;                // the administrator's name, as the LDAP user spells it
  std::vector<std::string> roles;  // the role names it was given
  bool superuser = false;
};

// What EnableDisableUser found and did, for the audit trail.
struct SwitchReport {
  // One administrator whose state was to change.
  struct Admin {
    std::string href;
    std::string name;                    // as last read
    std::optional<bool> enabled_before;  // its state in the read the switch was decided on
    bool wanted = false;                 // its last read showed the other state: a switch was due
    bool switched = false;               // the management center switched it
    std::string error;                   // why it was not switched, when known
  };
  std::vector<Admin> admins;
  // The names of the administrators that carry the user id, when there are several.
  std::vector<std::string> carrying;
};

struct DefaultPermissions {
  vornlib::PermissionMap permissions;  // always holds the key "permission"
  bool superuser = false;
  std::vector<std::string> role_names;  // the roles of `permissions`, in order
};

// The permission for `role` that new and reconciled administrators get: in the Shared Domain, on
// all elements; the role's URL from `roles`, empty when the role is not there.
vornlib::Permission RolePermission(const RoleMap& roles, std::string_view role,
                                   const vornlib::Client& vorn);

// The roles that the role settings of `config` grant a new administrator and `roles` lacks, in
// the order they are granted.
std::vector<std::string> MissingRoles(const RoleMap& roles, const platform::ConfigStore& config);

// The permissions and superuser flag that the role settings of `config` give a new
// administrator, on the roles of `roles`.
DefaultPermissions BuildDefaultPermissions(const RoleMap& roles,
                                           const platform::ConfigStore& config,
                                           const vornlib::Client& vorn);

class Provisioning {
 public:
  // Settings are read at use from `config`; all three must outlive the object.
  Provisioning(vornlib::Client& vorn, const platform::ConfigStore& config,
               platform::log::Logger& log)
      : vorn_(vorn), config_(config), log_(log) {}

  // A unit of work: waits for its turn on the management center (first come, first served).
  Session Open() { return vorn_.Open(); }
  const vornlib::Client& vorn() const { return vorn_; }

  // --- Administrator directory ---

  // Every administrator entry when `id` is empty (all of them, whatever their backing; no details
  // read). Otherwise at most one: the first administrator of `scope` in listing order whose name
  // equals `id` (letter case aside, see SameName), or whose user id does. An `id` holding "@" is a login name: only the part before
  // its first "@" counts, and only as a name; a name that no administrator has reads no details
  // at all. Any other id that neither a name nor the index finds is searched in every
  // administrator's details, as is every id before the index is first filled.
  Result<std::vector<AdminEntry>> VornUsers(Session& session, std::string_view id,
                                            Scope scope = Scope::kLdapBacked);
  // VornUsers(id) for a non-empty `id`, with the details the search already read.
  Result<std::vector<vornlib::UserData>> VornUserDetailsById(Session& session, std::string_view id);
  // The LDAP-backed administrator named by `login_name` (its part before the first "@", the whole
  // text without one), letter case aside, with its details; never found by its user id. Empty,
  // without a read, when that name is empty.
  Result<std::vector<vornlib::UserData>> VornUserDetailsByName(Session& session,
                                                               std::string_view login_name);
  // Every LDAP-backed administrator that a non-empty `id` designates, by name or by user id, in
  // listing order, with its record; for deletion, which must not pick one of several. It reads
  // the listing and the records of: every administrator named `id`, every kept link of the user
  // id `id`, and every administrator not read since the last complete read (all of them before
  // the first complete read, which this then is). A record it cannot read fails it.
  Result<std::vector<DesignatedAdmin>> AdminsWithDetailsDesignatedBy(Session& session,
                                                                     std::string_view id);
  // The details of each entry, in order.
  Result<std::vector<vornlib::UserData>> VornUsersWithDetails(Session& session,
                                                              const std::vector<AdminEntry>& users);
  // The details of every administrator backed by an LDAP user, in listing order: a complete read.
  // The names of those left out (made by hand) go to `hand_made` when given, in listing order.
  Result<std::vector<vornlib::UserData>> LdapBackedAdmins(
      Session& session, std::vector<std::string>* hand_made = nullptr);
  // Of the administrators of a complete read, those that carry a user id whose administrator SCIM
  // deleted (relinked by hand to that user since), as user id and administrator name; the deleted
  // user ids that none carries are forgotten.
  std::vector<std::pair<std::string, std::string>> StillCarryingDeletedUserIds(
      const std::vector<vornlib::UserData>& ldap_backed);
  // The elements named kUsersUnit of the configured LDAP domain, read now in full (a domain that
  // is not there is kNotFound; a browse that fails or does not decode, kUnavailable).
  Result<std::vector<vornlib::Element>> UsersUnits(Session& session);
  // Drops the kept set-up (LDAP service, domain, units): the next creation reads it again.
  void ForgetStructure();
  // The details of the administrator at `href`.
  Result<vornlib::UserData> GetUserVORNInfo(Session& session, const std::string& href);
  // The record of the administrator at `href`, with its body and ETag.
  Result<AdminRecord> AdminRecordAt(Session& session, const std::string& href) {
    return ReadDetails(session, href);
  }
  // As AdminRecordAt, but an administrator that is not there (404) is none.
  Result<std::optional<AdminRecord>> AdminRecordIfThere(Session& session, const std::string& href) {
    return ReadDetailsIfThere(session, href);
  }
  // The names of all administrators, in listing order.
  Result<std::vector<std::string>> GetAllUsersName(Session& session);
  // The administrator at `userUrl` as it is written back on update.
  Result<vornlib::UserData> GetUserData(Session& session, const std::string& userUrl);
  // The management center's roles; an answer other than 200 is an error.
  Result<RoleMap> GetRoles(Session& session);
  // Succeeds when `userName` designates exactly one administrator, whatever its backing (the API
  // account that asks for tokens is made by hand): kNotFound for none, kConflict for several.
  Result<> validateUser(Session& session, std::string_view userName);

  // --- Creation ---

  // Creates the administrator for the LDAP user named `userName` (letter case aside) in the unit
  // "AADDC Users" of the configured LDAP domain, named as that LDAP user is, with the configured
  // flags and default permissions. kNotFound when no LDAP user has the name; kConflict (422) when
  // an administrator has the name, in any letter case; kUnavailable when the role list cannot be
  // read or lacks a configured role (named in the message). A creation refused with 400 (a role
  // or service replaced since it was read) reads the set-up and the roles afresh and is sent
  // once more; kRefused with the management center's status and its words when that, or any
  // other answer but 201 and 422, is refused (status 0: the request could not be sent).
  Result<Creation> CreateUser(Session& session, const std::string& userName, bool active);
  // The default permissions on the management center's roles, read now. An unreadable roles list
  // is an error, and so is a configured role that the list lacks (kUnavailable, naming it): an
  // administrator is never created with a permission that names no role.
  Result<DefaultPermissions> generateDefaultPermissions(Session& session);

  // --- Enabling, disabling, deleting ---

  // Reads the LDAP-backed administrator that `userId` designates (as VornUsers finds it) and gives
  // it the enabled state `enabled`, when one is wanted and it differs. The management center only
  // flips the state, and a flip is sent only under the ETag of the read that decided it (see
  // vornlib::Session::ToggleEnabled): the record, the find for its ETag, the flip. When the find
  // shows the record changed, or the flip is refused with 412, it starts over once from `userId`,
  // and a record that no longer carries the user id or is no longer LDAP-backed is not switched;
  // still changing then, it fails (kUnavailable) rather than flip on an older read. The other
  // kept links of the designated administrator's user id are read too when a state is wanted:
  // several administrators carrying it are each switched off by a disable, while an enable
  // switches none (kConflict). The administrator as it stands afterwards (the first designated).
  // kNotFound when nobody is designated, kRefused when the management center refuses. Fills
  // `report` when given.
  Result<vornlib::UserData> EnableDisableUser(Session& session, std::string_view userId,
                                              std::optional<bool> enabled,
                                              SwitchReport* report = nullptr);
  // Deletes the administrator as `admin` was read, at its link and with the ETag of that read:
  // kNotFound when it is gone, kRefused when the management center refuses (412: it changed since
  // that read).
  Result<> DeleteVornUser(Session& session, const DesignatedAdmin& admin);
  // Remembers that SCIM deleted the administrator of `user_id` (see StillCarryingDeletedUserIds).
  void NoteDeletedByScim(const std::string& user_id) { index_.NoteDeleted(user_id); }

  // The user ids of the administrators read so far.
  const UserIdIndex& index() const { return index_; }

 private:
  struct Match {
    AdminEntry entry;
    AdminRecord record;
  };
  // What creations need of the set-up, as kept.
  struct Structure {
    std::string domain;       // the LDAP_DOMAIN it was read for
    std::string auth_method;  // "LDAP Authentication"
    std::vector<vornlib::Element> units;
  };
  // The kept set-up for the configured domain, or read now (`kept` says which).
  Result<Structure> LdapStructure(Session& session, bool& kept);
  // Fails (kConflict, 422) when an administrator has `name` in any letter case; see CreateUser.
  Result<> NameIsFree(Session& session, const std::string& name);
  // The units named kUsersUnit of the LDAP domain `domain`, browsed now.
  Result<std::vector<vornlib::Element>> UnitsOf(Session& session, const vornlib::Element& domain);

  // The first administrator of `scope` that `id` designates, if any; see VornUsers. With
  // `name_only`, `id` is a login name whether or not it holds an "@".
  Result<std::optional<Match>> FindFirst(Session& session, std::string_view id, Scope scope,
                                         bool name_only = false);
  // The answer for a login name's `key` when the last listing showed that name, read without
  // the listing; unsettled when only a listing can tell.
  struct KnownName {
    bool settled = false;
    std::optional<Match> match;
  };
  Result<KnownName> FindByListedName(Session& session, std::string_view key, Scope scope);
  // The LDAP-backed administrator at the kept link of the user id `key`, read now and still
  // carrying it; none when no link is kept or it no longer holds.
  Result<std::optional<Match>> FindByKnownUserId(Session& session, std::string_view key);
  // The administrator that `id` designates, read now, then every other kept link of its user id
  // whose record, read now, is LDAP-backed and still carries it; empty when `id` designates none.
  Result<std::vector<Match>> DesignatedWithItsUserId(Session& session, std::string_view id);
  // Reads the record of every administrator of `listing` and keeps those that `id` designates
  // within `scope`: the first only, or with `all` every one. Refreshes the index when every
  // record was read.
  Result<std::vector<Match>> ScanAdmins(Session& session, std::vector<AdminEntry>& listing,
                                        std::string_view id, bool all, Scope scope);
  Result<std::vector<AdminEntry>> ReadListing(Session& session);
  // Reads a record, and keeps what it found in the index.
  Result<AdminRecord> ReadDetails(Session& session, const std::string& href);
  // As ReadDetails, but an administrator that is not there (404) is none instead of an error.
  Result<std::optional<AdminRecord>> ReadDetailsIfThere(Session& session, const std::string& href);
  Result<std::string> FindLdapUserUrl(Session& session, const std::string& name,
                                      std::string& auth_method, std::string& ldap_name);

  vornlib::Client& vorn_;
  const platform::ConfigStore& config_;
  platform::log::Logger& log_;
  UserIdIndex index_;
  std::mutex structure_mutex_;
  std::optional<Structure> structure_;  // under structure_mutex_
};

}  // namespace connector::provisioning
