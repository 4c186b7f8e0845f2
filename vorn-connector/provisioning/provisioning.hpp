#pragma once
// Provisioning: reading administrators and roles, creating, enabling, disabling and deleting
// administrators in the management center.
//
// Every operation works in a session its caller opened (Open): the session is the unit of work
// (one API request, one background pass), so all of them share one login and one logout.
//
// Every read either is complete or fails: a listing or a details record that is refused or does
// not decode is an error (kUnavailable), never an empty answer. Only a complete read can find
// nobody (kNotFound). Errors from the management center keep its words as their cause.
//
// Lookups cost a few requests whatever the number of administrators: a name is found in the
// listing (names and hrefs) and only its administrator's details are read (a login name that the
// last listing showed: its details alone, read at the entry listed); a user id is found
// through the UserIdIndex and confirmed by one details read. Only an id the index does not know,
// or an entry that no longer holds, costs a scan of every administrator's details.
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// An administrator that a lookup found, with the details the search read.
struct DesignatedAdmin {
  AdminEntry entry;
  vornlib::UserData details;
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
  std::string admin;                   // the designated administrator's name, once found
  std::optional<bool> enabled_before;  // its state, once read
  bool attempted = false;              // the management center was asked to switch it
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
  // listing order, with its details; for deletion, which must not pick one of several, so it
  // always reads every administrator's details.
  Result<std::vector<DesignatedAdmin>> AdminsWithDetailsDesignatedBy(Session& session,
                                                                     std::string_view id);
  // The details of each entry, in order.
  Result<std::vector<vornlib::UserData>> VornUsersWithDetails(Session& session,
                                                              const std::vector<AdminEntry>& users);
  // The details of every administrator backed by an LDAP user, in listing order.
  Result<std::vector<vornlib::UserData>> LdapBackedAdmins(Session& session);
  // The elements named kUsersUnit of the configured LDAP domain, read in full (a domain that is
  // not there is kNotFound; a browse that fails or does not decode, kUnavailable).
  Result<std::vector<vornlib::Element>> UsersUnits(Session& session);
  // The details of the administrator at `href`.
  Result<vornlib::UserData> GetUserVORNInfo(Session& session, const std::string& href);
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
  // an administrator has the name, in any letter case; kRefused with the management center's
  // status for another refusal (status 0: the request could not be sent).
  Result<Creation> CreateUser(Session& session, const std::string& userName, bool active);
  // The default permissions on the management center's roles, read now; an unreadable roles list
  // is an error (an administrator is never created with permissions that name no role).
  Result<DefaultPermissions> generateDefaultPermissions(Session& session);

  // --- Enabling, disabling, deleting ---

  // Gives the LDAP-backed administrator that `userId` designates (as VornUsers finds it) the
  // enabled state `enabled`; an administrator already in that state is left alone. kNotFound when
  // nobody is designated, kRefused when the management center refuses. Fills `report` when given.
  Result<> EnableDisableUser(Session& session, std::string_view userId, bool enabled,
                             SwitchReport* report = nullptr);
  // Deletes the administrator named exactly `userName`: kNotFound when a complete listing has no
  // such name, kRefused when the management center refuses.
  Result<> DeleteVornUser(Session& session, const std::string& userName);

  // The user ids of the administrators read so far.
  const UserIdIndex& index() const { return index_; }

 private:
  struct Match {
    AdminEntry entry;
    vornlib::UserData details;
  };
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
  // Reads the details of every administrator of `listing` and keeps those that `id` designates
  // within `scope`: the first only, or with `all` every one. Refreshes the index.
  Result<std::vector<Match>> ScanAdmins(Session& session, std::vector<AdminEntry>& listing,
                                        std::string_view id, bool all, Scope scope);
  // Records the administrator in the index when it is LDAP-backed.
  void Remember(const AdminEntry& entry, const vornlib::UserData& details);
  Result<std::vector<AdminEntry>> ReadListing(Session& session);
  Result<vornlib::UserData> ReadDetails(Session& session, const std::string& href);
  // As ReadDetails, but an administrator that is not there (404) is none instead of an error.
  Result<std::optional<vornlib::UserData>> ReadDetailsIfThere(Session& session,
                                                              const std::string& href);
  Result<std::string> FindLdapUserUrl(Session& session, const std::string& name,
                                      std::string& auth_method, std::string& ldap_name);

  vornlib::Client& vorn_;
  const platform::ConfigStore& config_;
  platform::log::Logger& log_;
  UserIdIndex index_;
};

}  // namespace connector::provisioning
