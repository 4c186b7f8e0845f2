#pragma once
// The two passes of the background loop that keep the management center in line with Azure AD:
// role application (administrators' permissions follow the role groups of their LDAP users) and
// deleted-user detection (administrators of users no longer assigned to the application go).
//
// A pass acts only on complete reads: any read that fails or does not decode ends it before it
// changes anything that read was about. It holds the session lock (a WorkUnit) only while it
// works on the management center, never during an Azure CLI run or a pause, so API requests
// never wait for either. No failure ends the process: a pass that fails ends early, and the next
// pass starts from the beginning.
#include <map>
#include <string>
#include <vector>

#include "cmd/vornapi.hpp"
#include "platform/clock.hpp"

namespace cmd {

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

// What the passes of one round changed, added up by the passes that are given it.
struct PassCounts {
  int roles_written = 0;           // administrators whose roles were written
  int administrators_deleted = 0;  // administrators deleted
};

// For every administrator, the role groups of the unit "AADDC Users" of the configured LDAP domain
// that hold the LDAP user of the same name. Groups count when their name is a role name with its
// letter case. Uses the caller's session. Any read that fails (the listing, the domain, a unit's
// groups, a group's members, a member's record) is the error: an incomplete map would rewrite
// roles from the groups that happened to be read.
Outcome<UserRoles> MapUsersToRoles();

// One role-application pass: every administrator backed by the LDAP user of its role groups gets
// exactly the permissions of its groups (Superuser alone, with the superuser flag, when one group
// is "Superuser"). An administrator that already holds them is not written, and one made by hand
// that shares a member's name is left alone; after each write the pass pauses one second. An
// unreadable or empty roles list is read again once, after two minutes. Every outcome is logged;
// the waits go through `sleeper`, with the session lock released. Each write, and each change
// left undone on an administrator made by hand, is an audit entry. Gives the error that ended
// the pass early (already logged); a refused write does not end it. Counts the writes in `counts`.
Outcome<> ApplyRoles(platform::Sleeper& sleeper = platform::DefaultSleeper(),
                     PassCounts* counts = nullptr);

// One deleted-user pass: deletes each administrator backed by an LDAP user whose name is the mail
// nickname of a directory user who is not assigned to the application APP_NAME (directly or
// through a group). Azure AD is read in full, without the session lock, before anything is
// deleted; any failed read ends the pass with nothing deleted. A pass that would delete more than
// MAX_DELETIONS_PER_PASS administrators deletes none. It stops at the first deletion that fails.
// Each deletion and each refusal is an audit entry; the deletions are counted in `counts`.
Outcome<> DetectDeletedUsers(PassCounts* counts = nullptr);

}  // namespace cmd
