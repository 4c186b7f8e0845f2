#pragma once
// The two passes of the background loop that keep the management center in line with Azure AD:
// role application (administrators' permissions follow the role groups of their LDAP users) and
// deleted-user detection (administrators of users no longer assigned to the application go).
//
// Each pass is one unit of work (WorkUnit): it holds the session lock from its start to its end,
// waits included, and uses one management-center session. No failure ends the process: a pass
// that fails ends early, and the next pass starts from the beginning.
#include <map>
#include <string>
#include <vector>

#include "cmd/vornapi.hpp"
#include "platform/clock.hpp"

namespace cmd {

// Administrator name to the role groups its LDAP user belongs to, in the order they were found.
using UserRoles = std::map<std::string, std::vector<std::string>>;

// For every administrator, the role groups of the unit "AADDC Users" of the configured LDAP domain
// that hold the LDAP user of the same name. Groups count when their name is a role name with its
// letter case. Uses the caller's session. A failure gives the error and the empty map.
Outcome<UserRoles> MapUsersToRoles();

// One role-application pass: every administrator in a role group gets exactly the permissions of
// its groups (Superuser alone, with the superuser flag, when one group is "Superuser"). An
// administrator that already holds them is not written; after each write the pass pauses one
// second. An unreadable or empty roles list is read again once, after two minutes. Every outcome
// is logged; the waits go through `sleeper`.
void ApplyRoles(platform::Sleeper& sleeper = platform::DefaultSleeper());

// One deleted-user pass: deletes each administrator whose name is the mail nickname of a directory
// user who is not assigned to the application APP_NAME, when the administrator is backed by an
// LDAP user (one made by hand is kept). Azure AD is read in full before the management center is,
// and the pass stops at the first deletion that fails.
Outcome<> DetectDeletedUsers();

}  // namespace cmd
