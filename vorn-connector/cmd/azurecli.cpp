/*
 * Runs the `az` program as a child process and turns its text output into values or errors. Login
 * takes the login name and password from the configuration store and asks on the terminal when no
 * password is stored. The queries then rely on the login state that `az` keeps itself. They go
 * through ExecuteCmd, which decides what counts as a failure, and the list queries split its
 * output into lines. A failed command ends the query it belongs to with that command's error.
 */
#include "cmd/azurecli.hpp"

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "platform/process.hpp"
#include "platform/terminal.hpp"

namespace cmd {
namespace {

constexpr char kProgram[] = "az";
constexpr char kDeprecated[] = "deprecated";
constexpr char kInvalidCredentials[] =
    "Error validating credentials due to invalid username or password";

constexpr char kEmptyLoginNameMessage[] =
    "the field AZURE_ADMIN_LOGIN_NAME in the config file is empty. Please add your azure "
    "administrator login name to the config file";
constexpr char kInvalidCredentialsMessage[] =
    "error in validating credentials due to invalid username or password";
constexpr char kLoginFailedMessage[] = "failed in executing the azure login command";
constexpr char kEmptyPasswordMessage[] = "please enter a valid password";
constexpr char kNoAppIdMessage[] = "failed in reading the app id";

// The result is a view into `text`, so the string behind it must outlive the result. Text of
// blanks alone gives an empty view.
std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The tsv lines of `output`; an empty output gives one empty value.
std::vector<std::string> Values(std::string_view output) {
  std::vector<std::string> values;
  // Trimming drops the final newline, which would otherwise add an empty last value: "a\nb\n"
  // becomes "a\nb" and gives two values.
  std::string_view rest = TrimSpace(output);
  while (true) {
    const auto end = rest.find('\n');
    values.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) return values;
    rest.remove_prefix(end + 1);
  }
}

// For messages only: words that hold spaces are not quoted, so the text cannot be split back into
// the same arguments.
std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// One write may take only part of the text, so the loop drops what was accepted and goes on; a
// call interrupted by a signal is repeated.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the prompt is a courtesy; reading the answer decides
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

platform::Result<std::string> PromptPassword(const Terminal& terminal,
                                             const std::string& login_name) {
  // Whatever the program already buffered for standard output goes out before the prompt.
  std::cout.flush();
  std::fflush(stdout);
  WriteAll(terminal.output,
           "Enter the current password for '" + login_name + "' and press Enter: ");
  auto typed = platform::ReadPassword(terminal.input);
  if (!typed) return typed;
  WriteAll(terminal.output, "\n");
  return typed;
}

}  // namespace

platform::Result<> AzureCLI::Login() const {
  if (IsLogin) return {};
  const auto login_name = config->GetString(kAzureLoginNameKey);
  if (login_name.empty()) logger->Fatal(kEmptyLoginNameMessage);

  if (config->GetString(kAzureLoginPasswordKey).empty()) {
    auto typed = PromptPassword(terminal, login_name);
    if (!typed) return std::unexpected(typed.error());
    // Blanks alone pass this test; they are trimmed away only when kept.
    if (typed->empty()) return platform::Fail(kEmptyPasswordMessage);
    // Kept in the shared store because the command below reads the password from there, and a
    // later login then finds it without asking again.
    config->Set(kAzureLoginPasswordKey, platform::json::Json(std::string(TrimSpace(*typed))));
  }

  // The password is one argument, never joined into a message or a log entry.
  const auto run = platform::RunProcess(
      {kProgram, "login", "-u", login_name, "-p", config->GetString(kAzureLoginPasswordKey)});
  // Standard error is examined before the exit status, so that a credential problem gets its own
  // short message and other text is passed on unchanged.
  if (run && !run->err.empty()) {
    if (run->err.find(kInvalidCredentials) != std::string::npos) {
      return platform::Fail(kInvalidCredentialsMessage);
    }
    return platform::Fail(run->err);
  }
  // Reached with nothing on standard error: the process could not be run, or it ended with a
  // non-zero status without saying why.
  if (!run || run->exit_status != 0) return platform::Fail(kLoginFailedMessage);
  return {};
}

// A failure message may contain every argument, so a secret must not be passed in `args`; Login
// starts its process itself for that reason to hold.
platform::Result<std::string> ExecuteCmd(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::RunProcess(argv);
  // A deprecation warning of the CLI does not spoil the answer, whatever the exit status.
  const bool deprecated = run && run->err.find(kDeprecated) != std::string::npos;
  if (deprecated) return std::move(run->out);
  if (run && !run->err.empty()) return platform::Fail(std::move(run->err));
  // With no text from the CLI to pass on, the error names the command instead.
  if (!run || run->exit_status != 0) {
    return platform::Fail("failed in executing the azure command: " + Join(argv));
  }
  return std::move(run->out);
}

platform::Result<std::vector<std::string>> GetAllAzureUsers() {
  const auto output = ExecuteCmd({"ad", "user", "list", "--query", "[].mailNickname", "-o", "tsv"});
  if (!output) return std::unexpected(output.error());
  return Values(*output);
}

// Works in two steps: the display name is resolved to an object id, then Graph is asked for that
// object's assignments. The result holds principal ids, which GetAssignedUsersNames can turn into
// nicknames.
platform::Result<std::vector<std::string>> GetAppAssignedUsers(
    const std::string& app_name, const platform::ConfigStore& config) {
  const auto principal = ExecuteCmd(
      {"ad", "sp", "list", "--display-name", app_name, "--query", "[].objectId", "-o", "tsv"});
  if (!principal) return std::unexpected(principal.error());
  const auto object_id = TrimSpace(*principal);
  // Without this test an empty id would go into the address below and ask Graph for the wrong
  // resource.
  if (object_id.empty()) return platform::Fail(kNoAppIdMessage);

  // An empty setting falls back to the default base. Trailing slashes are then removed because the
  // path added below begins with its own.
  std::string graph_url = config.GetString(kAzureGraphUrlKey);
  if (graph_url.empty()) graph_url = kDefaultAzureGraphUrl;
  while (graph_url.ends_with('/')) graph_url.pop_back();
  const auto uri =
      graph_url + "/beta/servicePrincipals/" + std::string(object_id) + "/appRoleAssignedTo";
  const auto assignments = ExecuteCmd(
      {"rest", "--method", "GET", "--uri", uri, "--query", "value[].principalId", "-o", "tsv"});
  if (!assignments) return std::unexpected(assignments.error());
  return Values(*assignments);
}

// Starts one `az` process per id, one after another, so the time grows with the list. Names keep
// the order of the ids, and the first failure discards the names already read.
platform::Result<std::vector<std::string>> GetAssignedUsersNames(
    const std::vector<std::string>& users_id) {
  std::vector<std::string> names;
  names.reserve(users_id.size());
  for (const auto& id : users_id) {
    const auto name =
        ExecuteCmd({"ad", "user", "show", "--id", id, "--query", "mailNickname", "-o", "tsv"});
    if (!name) return std::unexpected(name.error());
    names.emplace_back(TrimSpace(*name));
  }
  return names;
}

}  // namespace cmd
