#pragma once
// The Azure CLI adapter: the connector reads Azure AD by running `az`, found on PATH, with an
// argument vector (never through a shell) and standard input from the null device. The CLI keeps
// its own login state, so the background loop logs in once and then reads Microsoft Graph with
// `az rest`, parsing the JSON pages and following "@odata.nextLink" until the last one.
//
// A read is complete or it is an error: a command counts as successful only when `az` exits with
// status 0, and output that is not the expected JSON is a failure. Every error names the read.
#include <unistd.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/configuration.hpp"
#include "platform/config.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"

namespace cmd {

inline constexpr std::string_view kAzureLoginNameKey = lib::kAzureAdminLoginName;
inline constexpr std::string_view kAzureLoginPasswordKey = lib::kAzureAdminLoginPassword;
inline constexpr std::string_view kAzureTenantIdKey = lib::kAzureTenantId;
inline constexpr std::string_view kAzureGraphUrlKey = lib::kAzureGraphUrl;
inline constexpr std::string_view kDefaultAzureGraphUrl = lib::kDefaultAzureGraphUrl;

// Where the password prompt talks with the operator; tests give a pseudo-terminal.
struct Terminal {
  int input = STDIN_FILENO;
  int output = STDOUT_FILENO;
};

struct AzureCLI {
  // When true, Login does nothing and succeeds.
  bool IsLogin = false;
  // Settings are read here and the prompted password is kept here.
  platform::ConfigStore* config = &platform::ConfigStore::Global();
  // Receives the fatal entry when no login name is configured, and the CLI's warnings.
  platform::log::Logger* logger = &platform::log::Logger::Global();
  Terminal terminal;

  // Logs the CLI in with AZURE_ADMIN_LOGIN_NAME and AZURE_ADMIN_LOGIN_PASSWORD, first asking for
  // the password on the terminal when none is configured; with AZURE_TENANT_ID set, as that
  // tenant's service principal (client id and secret). Success is exit status 0; what the CLI
  // writes on standard error then is logged as a warning. An empty login name is a fatal entry:
  // the process ends with status 1.
  platform::Result<> Login() const;
};

// Runs `az` with `args` (the arguments after the program name) and gives its standard output.
// Success is exit status 0 (standard error is then logged at debug level and ignored); any other
// outcome is an error holding the command and what the CLI wrote on standard error.
platform::Result<std::string> ExecuteCmd(const std::vector<std::string>& args);

// A principal assigned to the application: a user, a group, or another service principal.
struct AssignedPrincipal {
  std::string id;
  std::string type;  // Graph's principalType: "User", "Group", "ServicePrincipal"
};

// The elements of a Microsoft Graph collection at `url` (a full address under the Graph base),
// every page of it: `az rest --method GET --uri <url> --output json`, then again on each
// "@odata.nextLink". `eventual_consistency` adds the header Graph asks for on advanced queries.
platform::Result<std::vector<platform::json::Json>> GraphList(const std::string& url,
                                                             bool eventual_consistency = false);

// The principals assigned to the application whose service principal has the display name
// `app_name` (exactly one must have it: none or several is an error naming the count).
platform::Result<std::vector<AssignedPrincipal>> GetAppAssignedUsers(
    const std::string& app_name,
    const platform::ConfigStore& config = platform::ConfigStore::Global());

// The mail nicknames of the users among `principals`, and of every user that is a member of an
// assigned group, nested groups included. Other principal types count for nobody.
platform::Result<std::set<std::string>> GetAssignedUsersNames(
    const std::vector<AssignedPrincipal>& principals,
    const platform::ConfigStore& config = platform::ConfigStore::Global());

// Those of `candidates` that are the mail nickname of a user of the directory, asked one
// candidate at a time (the directory may hold hundreds of thousands of users).
platform::Result<std::set<std::string>> FindDirectoryUsers(
    const std::vector<std::string>& candidates,
    const platform::ConfigStore& config = platform::ConfigStore::Global());

}  // namespace cmd
