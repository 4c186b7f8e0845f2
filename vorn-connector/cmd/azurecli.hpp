#pragma once
// The Azure CLI adapter: the connector reads Azure AD by running `az`, found on PATH, with an
// argument vector (never through a shell) and standard input from the null device. The CLI keeps
// its own login state, so the background loop logs in once and then runs read-only queries whose
// tsv output (one value per line) is split into values.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/configuration.hpp"
#include "platform/config.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"

namespace cmd {

inline constexpr std::string_view kAzureLoginNameKey = lib::kAzureAdminLoginName;
inline constexpr std::string_view kAzureLoginPasswordKey = lib::kAzureAdminLoginPassword;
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
  // Receives the fatal entry when no login name is configured.
  platform::log::Logger* logger = &platform::log::Logger::Global();
  Terminal terminal;

  // Logs the CLI in with AZURE_ADMIN_LOGIN_NAME and AZURE_ADMIN_LOGIN_PASSWORD, first asking for
  // the password on the terminal when none is configured. An empty login name is a fatal entry:
  // the process ends with status 1.
  platform::Result<> Login() const;
};

// Runs `az` with `args` (the arguments after the program name) and gives its standard output.
// A standard error holding "deprecated" makes the output count whatever the exit status.
platform::Result<std::string> ExecuteCmd(const std::vector<std::string>& args);

// The mail nickname of every user of the directory.
platform::Result<std::vector<std::string>> GetAllAzureUsers();

// The object ids of the principals assigned to the application whose service principal has the
// display name `app_name`.
platform::Result<std::vector<std::string>> GetAppAssignedUsers(
    const std::string& app_name,
    const platform::ConfigStore& config = platform::ConfigStore::Global());

// The mail nicknames of the users `users_id`, in the same order; the first failure ends it.
platform::Result<std::vector<std::string>> GetAssignedUsersNames(
    const std::vector<std::string>& users_id);

}  // namespace cmd
