#include "azure/azure_cli.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <unordered_set>

#include "platform/crypto.hpp"
#include "platform/http.hpp"
#include "platform/process.hpp"
#include "platform/strings.hpp"
#include "platform/terminal.hpp"
#include "provisioning/names.hpp"
#include "settings/settings.hpp"

namespace connector::azure {
namespace {

using settings::kAzureAdminLoginName;
using settings::kAzureAdminLoginPassword;
using settings::kAzureGraphUrl;
using settings::kAzureCertificatePath;
using settings::kAzureTenantId;
using settings::kDefaultAzureGraphUrl;

using platform::json::Json;
constexpr platform::ErrorKind kInvalid = platform::ErrorKind::kInvalid;
constexpr platform::ErrorKind kRefused = platform::ErrorKind::kRefused;
constexpr platform::ErrorKind kUnavailable = platform::ErrorKind::kUnavailable;

constexpr char kInvalidCredentials[] =
    "Error validating credentials due to invalid username or password";

constexpr char kEmptyLoginNameMessage[] =
    "the field AZURE_ADMIN_LOGIN_NAME in the config file is empty. Please add your azure "
    "administrator login name to the config file";
constexpr char kInvalidCredentialsMessage[] =
    "error in validating credentials due to invalid username or password";
constexpr char kLoginFailedMessage[] = "failed in executing the azure login command";
constexpr char kEmptyPasswordMessage[] = "please enter a valid password";
constexpr char kNoPasswordMessage[] =
    "AZURE_ADMIN_LOGIN_PASSWORD is not set: set it in the service's environment (the password is "
    "asked for on the terminal only when the connector starts there)";
constexpr char kNoTerminalMessage[] =
    "no password is configured, and standard input is no terminal to ask for it on";
// The mark of Azure AD's own error codes ("AADSTS50126: ...") in what the CLI reports.
constexpr std::string_view kAzureAdCode = "AADSTS";
constexpr char kNoAppIdMessage[] = "failed in reading the app id";
constexpr char kRedacted[] = "<redacted>";

// Graph refuses more values than this in one `in` clause on directory objects.
constexpr std::size_t kIdsPerUserRead = 15;
// A collection longer than this many pages is taken for a link loop.
constexpr std::size_t kMaxPages = 10000;
// Longest a run of the CLI may take: a hung `az` must not stop the loop for ever.
constexpr std::chrono::seconds kCommandTimeLimit{120};

// `text` with every occurrence of `secret` replaced: what the CLI says never carries a password.
std::string Redact(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), kRedacted);
    at += sizeof kRedacted - 1;
  }
  return text;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the prompt is a courtesy; reading the answer decides
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Whether Azure AD answered the login and refused it: its answers carry an error code
// "AADSTS<number>" (a wrong password, an unknown or locked account, a wrong client secret or
// certificate, an unknown tenant). Anything else (no answer, a network error, `az` that did not
// start or finish in time) leaves the credential unjudged.
bool AzureAdRefused(std::string_view err) {
  for (auto at = err.find(kAzureAdCode); at != std::string_view::npos;
       at = err.find(kAzureAdCode, at + 1)) {
    const std::size_t digit = at + kAzureAdCode.size();
    if (digit < err.size() && std::isdigit(static_cast<unsigned char>(err[digit])) != 0) {
      return true;
    }
  }
  return false;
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

// ---------------------------------------------------------------------------------------------
// Graph addresses.

}  // namespace

std::string AzureCLI::GraphUrl(std::string_view path_and_query) const {
  std::string base = config_.GetString(kAzureGraphUrl);
  if (base.empty()) base = kDefaultAzureGraphUrl;
  while (base.ends_with('/')) base.pop_back();
  return base + "/v1.0/" + std::string(path_and_query);
}

namespace {

// Percent-encodes everything but the unreserved characters (a blank becomes %20): a $filter
// expression survives any reading of the query this way.
std::string Encode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// An OData text literal: in single quotes, each single quote doubled.
std::string Literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string Filter(std::string_view expression) { return "$filter=" + Encode(expression); }

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The text member `name` of a Graph element; nullopt when it is missing, null or not a text.
std::optional<std::string> TextMember(const Json& element, std::string_view name) {
  if (!element.is_object()) return std::nullopt;
  const auto found = element.find(std::string(name));
  if (found == element.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

platform::Error Wrapped(const std::string& what, const platform::Error& error) {
  return platform::Wrap(what, error);
}

}  // namespace

// At most kIdsPerUserRead ids.
platform::Result<> AzureCLI::ReadUserBatch(const std::vector<std::string>& ids,
                                           std::set<std::string>& names) {
  std::string expression = "id in (";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) expression += ",";
    expression += Literal(ids[i]);
  }
  expression += ")";
  const auto users =
      GraphList(GraphUrl("users?" + Filter(expression) + "&$select=id,mailNickname"));
  if (!users) return std::unexpected(users.error());

  // Object ids compare without regard to case, as the directory compares them.
  std::map<std::string, std::optional<std::string>> found;
  for (const auto& user : *users) {
    const auto id = TextMember(user, "id");
    if (!id) return platform::Fail("a user without an id in the answer");
    found[AsciiLower(*id)] = TextMember(user, "mailNickname");
  }
  for (const auto& id : ids) {
    const auto user = found.find(AsciiLower(id));
    if (user == found.end()) {
      return platform::Fail("the user " + id + " is not in the directory's answer");
    }
    if (!user->second || user->second->empty()) {
      return platform::Fail("the user " + id + " has no mail nickname");
    }
    names.insert(*user->second);
  }
  return {};
}

platform::Result<> AzureCLI::ReadGroupMembers(const std::string& id,
                                              std::set<std::string>& names) {
  const auto members = GraphList(
      GraphUrl("groups/" + platform::http::PathEscape(id) +
                           "/transitiveMembers/microsoft.graph.user"
                           "?$select=id,mailNickname&$top=999&$count=true"),
      /*eventual_consistency=*/true);
  if (!members) return std::unexpected(members.error());
  for (const auto& member : *members) {
    const auto nickname = TextMember(member, "mailNickname");
    if (!nickname || nickname->empty()) {
      return platform::Fail("the member " + TextMember(member, "id").value_or("without an id") +
                            " has no mail nickname");
    }
    names.insert(*nickname);
  }
  return {};
}

platform::Result<std::string> AzureCLI::CertificateOption() {
  const auto version = ExecuteCmd({"version", "--output", "json"});
  if (!version) return platform::Fail(Wrapped("reading the Azure CLI's version", version.error()));
  const auto document = platform::json::DecodeFirst(*version);
  const std::optional<std::string> text =
      document ? TextMember(*document, "azure-cli") : std::nullopt;
  int major = 0;
  int minor = 0;
  if (!text || std::sscanf(text->c_str(), "%d.%d", &major, &minor) != 2) {
    return platform::Fail("`az version` does not name the version of azure-cli");
  }
  // Releases before 2.67 (Debian 12 ships 2.45) take the certificate file in --password;
  // later ones only in --certificate.
  return (major > 2 || (major == 2 && minor >= 67)) ? "--certificate" : "--password";
}

platform::Result<> AzureCLI::AskPassword() {
  if (config_.GetString(kAzureAdminLoginName).empty() ||
      !config_.GetString(kAzureCertificatePath).empty() ||
      !config_.GetString(kAzureAdminLoginPassword).empty()) {
    return {};
  }
  // A service has no terminal: the prompt would only end up in its log.
  if (isatty(terminal_.input) == 0) return platform::Fail(kNoTerminalMessage, kInvalid);
  auto typed = PromptPassword(terminal_, config_.GetString(kAzureAdminLoginName));
  if (!typed) return platform::Fail(typed.error().message, kInvalid);
  // Blanks alone pass this test; they are trimmed away only when kept.
  if (typed->empty()) return platform::Fail(kEmptyPasswordMessage, kInvalid);
  config_.Set(kAzureAdminLoginPassword, platform::json::Json(std::string(platform::Trim(*typed))));
  password_typed_ = true;
  return {};
}

std::string AzureCLI::LoginCredential() const {
  const std::string certificate = config_.GetString(kAzureCertificatePath);
  std::string credential = config_.GetString(kAzureAdminLoginName) + '\n' +
                           config_.GetString(kAzureTenantId) + '\n' + certificate + '\n';
  if (certificate.empty()) {
    credential += config_.GetString(kAzureAdminLoginPassword);
  } else {
    // A certificate replaced in its place is a new credential too.
    std::error_code error;
    const auto written = std::filesystem::last_write_time(certificate, error);
    credential += error ? "-" : std::to_string(written.time_since_epoch().count());
  }
  // Empty when it cannot be computed: the credential then counts as unchanged, and a refused one
  // waits its hour.
  return platform::crypto::Sha256Hex(credential).value_or("");
}

platform::Result<> AzureCLI::Login() {
  if (IsLogin) return {};
  const auto login_name = config_.GetString(kAzureAdminLoginName);
  if (login_name.empty()) return platform::Fail(kEmptyLoginNameMessage, kInvalid);
  const auto tenant = config_.GetString(kAzureTenantId);
  const auto certificate = config_.GetString(kAzureCertificatePath);

  std::vector<std::string> argv = {az_path_, "login"};
  // Whatever the CLI says is shown without this.
  std::string secret;
  if (!certificate.empty()) {
    if (tenant.empty()) {
      return platform::Fail(
          "AZURE_CERTIFICATE_PATH needs AZURE_TENANT_ID: a certificate logs in the service "
          "principal AZURE_ADMIN_LOGIN_NAME of that tenant",
          kInvalid);
    }
    const auto option = CertificateOption();
    if (!option) return platform::Fail(platform::WithKind(option.error(), kUnavailable));
    // A path on the command line; the key stays in the file.
    argv.insert(argv.end(), {"--service-principal", "-u", login_name, *option, certificate,
                             "--tenant", tenant});
  } else {
    // One argument, so that a password beginning with "-" is still the option's value; never
    // joined into a message or a log entry. A password typed as blanks is kept empty and sent.
    secret = config_.GetString(kAzureAdminLoginPassword);
    if (secret.empty() && !password_typed_) return platform::Fail(kNoPasswordMessage, kInvalid);
    if (!tenant.empty()) argv.emplace_back("--service-principal");
    argv.insert(argv.end(), {"-u", login_name, "--password=" + secret});
    if (!tenant.empty()) argv.insert(argv.end(), {"--tenant", tenant});
  }

  const auto run = runner_.Run(argv, kCommandTimeLimit);
  if (!run) {
    // Not started, over its time limit, or stopped: the credential was not judged.
    return platform::Fail(std::string(kLoginFailedMessage) + ": " + run.error().message,
                          kUnavailable);
  }
  const std::string_view raw_err = platform::Trim(run->err);
  // What the CLI said, as shown in a log entry or an error: without the password.
  const std::string err = Redact(std::string(raw_err), secret);
  if (run->exit_status == 0) {
    // The CLI warns on password logins; the login itself succeeded.
    if (!err.empty()) log_.Warning("the Azure CLI login said: " + err);
    return {};
  }
  // A refusal is told apart so that the loop does not present the same credential again soon:
  // repeated wrong passwords can lock the account.
  const platform::ErrorKind kind = AzureAdRefused(raw_err) ? kRefused : kUnavailable;
  if (raw_err.find(kInvalidCredentials) != std::string_view::npos) {
    return platform::Fail(kInvalidCredentialsMessage, kind);
  }
  if (!err.empty()) return platform::Fail(err, kind);
  return platform::Fail(kLoginFailedMessage, kind);
}

platform::Result<std::string> AzureCLI::ExecuteCmd(const std::vector<std::string>& args) {
  std::vector<std::string> argv{az_path_};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = runner_.Run(argv, kCommandTimeLimit);
  if (run && run->exit_status == 0) {
    if (!run->err.empty()) {
      log_.Debug("az " + platform::Join(args, " ") + ": " + std::string(platform::Trim(run->err)));
    }
    return std::move(run->out);
  }
  std::vector<std::string> shown{"az"};  // the command as the operator knows it
  shown.insert(shown.end(), args.begin(), args.end());
  std::string message = "failed in executing the azure command: " + platform::Join(shown, " ");
  // What the CLI said, or why it did not run to its end (not found, over time, stopped).
  const std::string err = run ? std::string(platform::Trim(run->err)) : run.error().message;
  if (!err.empty()) message += ": " + err;
  return platform::Fail(std::move(message));
}

platform::Result<std::vector<Json>> AzureCLI::GraphList(const std::string& url,
                                                        bool eventual_consistency) {
  std::vector<Json> elements;
  std::unordered_set<std::string> visited;
  std::string page_url = url;
  for (std::size_t page = 1;; ++page) {
    if (page > kMaxPages) {
      return platform::Fail("the collection " + url + " has more than " +
                            std::to_string(kMaxPages) + " pages");
    }
    visited.insert(page_url);
    std::vector<std::string> args = {"rest", "--method", "GET", "--uri", page_url,
                                     "--output", "json"};
    if (eventual_consistency) args.insert(args.end(), {"--headers", "ConsistencyLevel=eventual"});
    const auto output = ExecuteCmd(args);
    if (!output) return std::unexpected(output.error());

    const auto answer = Json::parse(*output, nullptr, /*allow_exceptions=*/false);
    const auto value = answer.is_object() ? answer.find("value") : answer.end();
    if (answer.is_discarded() || !answer.is_object() || value == answer.end() ||
        !value->is_array()) {
      return platform::Fail("the answer for " + page_url + " is not a Graph collection");
    }
    elements.insert(elements.end(), value->begin(), value->end());

    const auto next = answer.find("@odata.nextLink");
    if (next == answer.end() || next->is_null()) return elements;
    if (!next->is_string()) {
      return platform::Fail("the answer for " + page_url + " has a next link that is no text");
    }
    page_url = next->get<std::string>();
    if (page_url.empty()) return elements;
    if (visited.contains(page_url)) {
      return platform::Fail("the answer for " + url + " links back to the page " + page_url);
    }
  }
}

platform::Result<std::vector<AssignedPrincipal>> AzureCLI::GetAppAssignedUsers(
    const std::string& app_name) {
  const auto principals = GraphList(
      GraphUrl("servicePrincipals?" + Filter("displayName eq " + Literal(app_name)) +
                           "&$select=id,displayName&$top=999"));
  if (!principals) {
    return std::unexpected(
        Wrapped("reading the service principal of the application " + app_name,
                principals.error()));
  }
  if (principals->empty()) {
    return platform::Fail(std::string(kNoAppIdMessage) +
                          ": no service principal has the display name " + app_name);
  }
  if (principals->size() > 1) {
    return platform::Fail(std::string(kNoAppIdMessage) + ": " +
                          std::to_string(principals->size()) +
                          " service principals have the display name " + app_name);
  }
  const auto id = TextMember(principals->front(), "id");
  if (!id || id->empty()) {
    return platform::Fail(std::string(kNoAppIdMessage) + ": the service principal named " +
                          app_name + " has no id");
  }

  const auto assignments =
      GraphList(GraphUrl("servicePrincipals/" + platform::http::PathEscape(*id) +
                                     "/appRoleAssignedTo?$select=principalId,principalType&$top=999"));
  const std::string what = "reading the app-role assignments of the application " + app_name;
  if (!assignments) return std::unexpected(Wrapped(what, assignments.error()));
  std::vector<AssignedPrincipal> result;
  std::set<std::string> seen;  // one principal may hold several roles
  for (const auto& assignment : *assignments) {
    auto principal_id = TextMember(assignment, "principalId");
    if (!principal_id || principal_id->empty()) {
      return platform::Fail(what + ": an assignment without a principalId");
    }
    if (!seen.insert(AsciiLower(*principal_id)).second) continue;
    result.push_back({std::move(*principal_id),
                      TextMember(assignment, "principalType").value_or("")});
  }
  return result;
}

platform::Result<std::set<std::string>> AzureCLI::GetAssignedUsersNames(
    const std::vector<AssignedPrincipal>& principals) {
  std::vector<std::string> users;
  std::vector<std::string> groups;
  std::set<std::string> seen;
  for (const auto& principal : principals) {
    if (principal.type != "User" && principal.type != "Group") continue;  // nobody's nickname
    if (!seen.insert(principal.type + ":" + AsciiLower(principal.id)).second) continue;
    (principal.type == "User" ? users : groups).push_back(principal.id);
  }

  std::set<std::string> names;
  for (std::size_t first = 0; first < users.size(); first += kIdsPerUserRead) {
    const auto last = std::min(users.size(), first + kIdsPerUserRead);
    const std::vector<std::string> batch(users.begin() + static_cast<long>(first),
                                         users.begin() + static_cast<long>(last));
    if (auto read = ReadUserBatch(batch, names); !read) {
      return std::unexpected(Wrapped("reading the assigned users", read.error()));
    }
  }
  for (const auto& group : groups) {
    if (auto read = ReadGroupMembers(group, names); !read) {
      return std::unexpected(Wrapped("reading the members of the group " + group, read.error()));
    }
  }
  return names;
}

platform::Result<std::set<std::string>> AzureCLI::FindDirectoryUsers(
    const std::vector<std::string>& candidates) {
  std::set<std::string> found;
  const std::set<std::string> unique(candidates.begin(), candidates.end());
  for (const auto& candidate : unique) {
    if (candidate.empty()) continue;  // no user's nickname
    // Graph compares the nickname without regard to case, as the reconciliation compares names;
    // the answer is checked all the same, so that only a user of that nickname counts.
    const auto users = GraphList(GraphUrl(
        "users?" + Filter("mailNickname eq " + Literal(candidate)) +
                    "&$select=id,mailNickname"));
    if (!users) {
      return std::unexpected(Wrapped("reading the directory user " + candidate, users.error()));
    }
    for (const auto& user : *users) {
      const auto nickname = TextMember(user, "mailNickname");
      if (nickname && provisioning::SameName(*nickname, candidate)) found.insert(candidate);
    }
  }
  return found;
}

}  // namespace connector::azure
