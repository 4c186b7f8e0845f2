#pragma once
// The Azure CLI adapter: the connector reads Azure AD by running the `az` program it is given,
// with an argument vector (never through a shell) and standard input from the null device. The CLI keeps
// its own login state, so the background loop logs in once and then reads Microsoft Graph with
// `az rest`, parsing the JSON pages and following "@odata.nextLink" until the last one.
//
// A read is complete or it is an error: a command counts as successful only when `az` exits with
// status 0, and output that is not the expected JSON is a failure. Every error names the read.
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "azure/directory.hpp"
#include "platform/config.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"

namespace connector::azure {

// Where the password prompt talks with the operator; tests give a pseudo-terminal.
struct Terminal {
  int input = STDIN_FILENO;
  int output = STDOUT_FILENO;
};

class AzureCLI final : public Directory {
 public:
  // Runs `az_path` (a path, or a name looked up on PATH) through `runner`. Settings are read from
  // `config` at use, and a password typed at the prompt is kept there; `log` receives the CLI's
  // warnings. All must outlive the adapter.
  AzureCLI(platform::CommandRunner& runner, std::string az_path, platform::ConfigStore& config,
           platform::log::Logger& log, Terminal terminal = {})
      : runner_(runner),
        az_path_(std::move(az_path)),
        config_(config),
        log_(log),
        terminal_(terminal) {}

  // When true, Login does nothing and succeeds.
  bool IsLogin = false;

  // Asks for the password on the terminal when the login needs one (a login name and no
  // certificate configured) and AZURE_ADMIN_LOGIN_PASSWORD is empty, and keeps what was typed for
  // the process's life. Called once, before the connector serves: Login itself never asks, so no
  // later login waits for a person. Fails, keeping nothing, when standard input is no terminal
  // (nothing is printed then), reading it fails, or an empty line is typed.
  platform::Result<> AskPassword();

  // Logs the CLI in with AZURE_ADMIN_LOGIN_NAME and AZURE_ADMIN_LOGIN_PASSWORD (configured, or
  // typed at AskPassword's prompt); with AZURE_TENANT_ID set, as that tenant's service principal
  // (client id and secret), or with AZURE_CERTIFICATE_PATH set too, with that certificate file
  // and no secret at all (the option that takes it depends on the CLI's version). Success is exit
  // status 0; what the CLI writes on standard error then is logged as a warning. The error's kind
  // says what may be retried: kInvalid for a configuration that cannot log in (no login name, no
  // password, a certificate without tenant; nothing runs), kRefused when Azure AD answered and
  // refused the credential, kUnavailable when it was not judged (`az` did not start or finish,
  // no answer, a network error).
  platform::Result<> Login() override;
  std::string LoginCredential() const override;

  platform::Result<std::vector<AssignedPrincipal>> GetAppAssignedUsers(
      const std::string& app_name) override;
  platform::Result<std::set<std::string>> GetAssignedUsersNames(
      const std::vector<AssignedPrincipal>& principals) override;
  // Asked one candidate at a time (the directory may hold hundreds of thousands of users).
  platform::Result<std::set<std::string>> FindDirectoryUsers(
      const std::vector<std::string>& candidates) override;

  // Runs `az` with `args` (the arguments after the program name) and gives its standard output.
  // Success is exit status 0 (standard error is then logged at debug level and ignored); any
  // other outcome is an error holding the command and what the CLI wrote on standard error.
  platform::Result<std::string> ExecuteCmd(const std::vector<std::string>& args);

  // The elements of a Microsoft Graph collection at `url` (a full address under the Graph base),
  // every page of it: `az rest --method GET --uri <url> --output json`, then again on each
  // "@odata.nextLink". `eventual_consistency` adds the header Graph asks for on advanced queries.
  platform::Result<std::vector<platform::json::Json>> GraphList(const std::string& url,
                                                               bool eventual_consistency = false);

 private:
  // The login option that takes a certificate file: "--certificate" from azure-cli 2.67 on,
  // "--password" before; read from `az version`.
  platform::Result<std::string> CertificateOption();
  // The Graph v1.0 address of `path_and_query` ("users?..."), under the configured service.
  std::string GraphUrl(std::string_view path_and_query) const;
  // The mail nicknames of the users `ids`, every one of them required.
  platform::Result<> ReadUserBatch(const std::vector<std::string>& ids,
                                   std::set<std::string>& names);
  // The mail nicknames of every user in the group `id`, nested groups included.
  platform::Result<> ReadGroupMembers(const std::string& id, std::set<std::string>& names);

  platform::CommandRunner& runner_;
  const std::string az_path_;
  platform::ConfigStore& config_;
  platform::log::Logger& log_;
  const Terminal terminal_;
  // A password was typed at the prompt: kept even when blanks trimmed it to nothing.
  std::atomic<bool> password_typed_ = false;
};

}  // namespace connector::azure
