#pragma once
// The check command: `vorn-connector check [--config FILE]` walks the set-up once, in the order
// the connector depends on it, and prints one line per step:
//
//   ok   <step>: <what was found>
//   FAIL <step>: <what went wrong> — <what to fix>
//   --   <step>: skipped, <the step it needs> failed
//
// It changes nothing: it logs in to the management center and out again, reads, and runs the
// Azure login as the connector does (which changes only the Azure CLI's own token cache), never
// prompting for a password. No secret is printed.
#include <ostream>
#include <string>

namespace connector::cli {

// The step names, in the order they are reported.
inline constexpr char kStepConfiguration[] = "configuration loaded";
inline constexpr char kStepReachable[] = "management center reachable";
inline constexpr char kStepAccessKey[] = "access key accepted";
inline constexpr char kStepEntryPoints[] = "entry points read";
inline constexpr char kStepLdapService[] = "LDAP authentication service found";
inline constexpr char kStepLdapDomain[] = "LDAP domain found";
inline constexpr char kStepUsersUnit[] = "\"AADDC Users\" unit found";
inline constexpr char kStepRoles[] = "roles listed";
inline constexpr char kStepAz[] = "az found on PATH";
inline constexpr char kStepAzureLogin[] = "Azure login";
inline constexpr char kStepServicePrincipal[] = "service principal found";

// Loads the configuration as `run` does (without watching it), runs every step and writes the
// lines to `out`. Log entries of the steps go to standard error. 0 when every step passed, else 1.
int CheckAction(const std::string& cfg_file, std::ostream& out);

}  // namespace connector::cli
