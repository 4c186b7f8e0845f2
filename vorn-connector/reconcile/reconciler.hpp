#pragma once
// The background loop and its two passes, which keep the management center in line with Azure AD:
// role application (administrators' permissions follow the role groups of their LDAP users) and
// deleted-user detection (administrators of users no longer assigned to the application go).
//
// A pass acts only on complete reads: any read that fails or does not decode ends it before it
// changes anything that read was about. It holds a management-center session only while it works
// on the management center, never during an Azure CLI run or a pause, so API requests never wait
// for either. No failure ends the process: a pass that fails ends early, and the next pass starts
// from the beginning.
#include <chrono>
#include <map>
#include <optional>
#include <string_view>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "azure/directory.hpp"
#include "platform/clock.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"
#include "provisioning/names.hpp"
#include "provisioning/provisioning.hpp"
#include "reconcile/loop_status.hpp"
#include "reconcile/pass_actions.hpp"

namespace connector::reconcile {

using platform::Result;

// An LDAP user of the unit "AADDC Users" that has an administrator of its name, with the role
// groups that hold it in the order they were found.
struct RoleMember {
  std::string ldap_user;  // the LDAP user's own URL; its administrator must carry exactly this
  std::vector<std::string> groups;
};

// Administrator name to its LDAP user's role groups.
using UserRoles = std::map<std::string, RoleMember>;

// The groups that count as role groups: the management center's role names, letter case included.
const std::vector<std::string>& RoleGroupNames();

// True when an administrator holding `p1` already has the permissions `p2` asks for. Only the
// role URLs count: p2 must hold a permission with the role of each of p1, at the same length. An
// administrator without permissions counts as holding the one role whose URL ends in "/1".
bool CompareRoles(const std::vector<vornlib::Permission>& p1,
                  const std::vector<vornlib::Permission>& p2);

// What the passes of one round changed, added up by the passes that are given it.
struct PassCounts {
  int roles_written = 0;           // administrators whose roles were written
  int administrators_deleted = 0;  // administrators deleted
  std::vector<std::string> warnings;  // what an operator should look at, though nothing failed
};

// The warning of a deleted-user pass that found an administrator carrying a user id whose
// administrator SCIM deleted.
inline constexpr char kStillCarriesDeletedUserId[] =
    "an administrator still carries a user id that SCIM deleted";
// Told of each pass the background loop runs, as it ends: its kind ("roles" or
// "deleted_users"), whether it ended without an error, and how long it took. Told too when the
// loop starts and of the interval before each wait, so that a loop whose passes stop finishing
// can be told from one that waits.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  virtual void PassEnded(std::string_view kind, bool ok, std::chrono::duration<double> took) = 0;
  virtual void LoopStarted() {}
  virtual void Waiting(std::chrono::milliseconds /*interval*/) {}
};

class Reconciler {
 public:
  // All must outlive the reconciler; settings are read from `config` at use. The passes write
  // through `actions` (a dry run's plan), or else through the service's own actions.
  Reconciler(provisioning::Provisioning& provisioning, azure::Directory& directory,
             const platform::ConfigStore& config, platform::log::Logger& log,
             platform::Sleeper& sleeper, PassActions* actions = nullptr)
      : provisioning_(provisioning),
        directory_(directory),
        config_(config),
        log_(log),
        sleeper_(sleeper),
        service_actions_(provisioning, log),
        actions_(actions != nullptr ? *actions : service_actions_) {}

  // For every administrator, the role groups of the unit "AADDC Users" of the configured LDAP
  // domain that hold the LDAP user of the same name (letter case aside; the map is keyed by the
  // LDAP user's name). Groups count when their name is a role name with its letter case. Any read that fails (the listing, the domain, a unit's groups, a group's
  // members, a member's record) is the error: an incomplete map would rewrite roles from the
  // groups that happened to be read.
  Result<UserRoles> MapUsersToRoles(vornlib::Session& session);

  // One role-application pass: every administrator backed by the LDAP user of its role groups
  // gets exactly the permissions of its groups (Superuser alone, with the superuser flag, when one
  // group is "Superuser"). An administrator that already holds them is not written, and one made
  // by hand that shares a member's name is left alone; after each write the pass pauses one
  // second. Each administrator is a unit of its own: the role list is read again before its write,
  // which sends its record as read with only permissions and superuser flag changed, under that
  // read's ETag; changed since (412), it is read and decided once more, and changed again, its
  // roles are refused for this pass (changed_during_write). A role its groups name that the role
  // list lacks is never written (a warning). An unreadable or empty roles list is read again once,
  // after two minutes. Every outcome is logged; the waits go through the sleeper, with the session
  // closed. Each write, and each change left undone on an administrator made by hand, is an audit
  // entry. Gives the error that ended the pass early (already logged); a refused write does not end
  // it.
  Result<> ApplyRoles(PassCounts* counts = nullptr);

  // One deleted-user pass: deletes each administrator backed by an LDAP user whose name is the
  // mail nickname of a directory user who is not assigned to the application APP_NAME (directly
  // or through a group); names compare without letter case. Administrators whose names differ
  // only in letter case are never deleted (a refusal for each). Azure AD is read in full, with no session open, before anything is
  // deleted; any failed read ends the pass with nothing deleted. A pass that would delete more
  // than MAX_DELETIONS_PER_PASS administrators deletes none. It stops at the first deletion that
  // fails. Each deletion and each refusal is an audit entry. An administrator that carries a user
  // id whose administrator SCIM deleted (relinked by hand since that deletion read the records)
  // is logged, audited as refused and counted as a warning; it is not deleted.
  Result<> DetectDeletedUsers(PassCounts* counts = nullptr);

  // The background loop: logs the directory in, then until `stop` waits
  // ROLES_UPDATE_TIME_IN_MINUTES minutes (read anew before every wait) and runs one
  // role-application pass and one deleted-user pass. A failed login ends nothing: it is logged,
  // and tried again after the next wait (at least a minute); a credential Azure AD refused only
  // once the credential changed or an hour has passed. No pass runs before a login succeeded.
  // Each login's outcome and each finished round are reported to `status` when given. A stop ends
  // the wait at once, and a pass at its next write (a role write, a deletion); a round cut short
  // is not reported.
  void BackgroundLoop(const std::stop_token& stop = {}, LoopStatus* status = nullptr);

  // Tells `observer` of every pass of the background loop from now on; it must outlive the loop.
  void SetPassObserver(PassObserver* observer) { pass_observer_ = observer; }

 private:
  class PassSession;
  struct DueAdmin;
  struct WantedRoles;

  Result<> RolePass(PassSession& session, PassCounts& counts);
  Result<provisioning::RoleMap> ReadRoles(PassSession& session);
  WantedRoles WantedFor(const std::vector<std::string>& groups,
                        const provisioning::RoleMap& roles) const;
  provisioning::AuditRecord RolesRefused(const std::string& name, const vornlib::UserData& user,
                                         const provisioning::RoleMap& roles,
                                         const WantedRoles& wanted, const char* refusal,
                                         std::string reason) const;
  bool StandsFor(const std::string& name, const vornlib::UserData& user, const RoleMember& member,
                 const provisioning::RoleMap& roles);
  Result<bool> ApplyRolesTo(vornlib::Session& session, const std::string& name,
                            const std::string& href, const RoleMember& member,
                            provisioning::AdminRecord record, PassCounts& counts);
  Result<std::vector<std::string>> DeletionCandidates(const provisioning::NameSet& assigned,
                                                      PassCounts& counts);
  Result<std::vector<DueAdmin>> AdministratorsDue(vornlib::Session& session,
                                                  const provisioning::NameSet& assigned,
                                                  const provisioning::NameSet& directory);
  // Logs `message` as the error that ends a pass, and gives it as the pass's outcome.
  std::unexpected<platform::Error> EndPass(std::string message);
  // When the loop is stopping: logs that `pass` stops here and gives that as its outcome.
  std::optional<std::unexpected<platform::Error>> StopBeforeWrite(std::string_view pass);

  provisioning::Provisioning& provisioning_;
  azure::Directory& directory_;
  const platform::ConfigStore& config_;
  platform::log::Logger& log_;
  platform::Sleeper& sleeper_;
  std::stop_token stop_;  // the background loop's: passes run by it stop at their next write
  ServiceActions service_actions_;
  PassActions& actions_;
  PassObserver* pass_observer_ = nullptr;
};

// How a pass or a read cut short by the stop ends.
inline constexpr char kStopping[] = "the connector is stopping";

}  // namespace connector::reconcile
