/*
 * Walks the connector's set-up as a chain of dependent steps and writes one verdict line for each
 * as it is reached. CheckAction loads the configuration, then runs the management-center steps and
 * the Azure steps against one shared Report. That Report remembers which steps passed and which
 * failure lies behind each one that did not. A step first asks the Report whether its prerequisite
 * passed, so prerequisites must be reported earlier, and a single fault shows as one FAIL line
 * followed by skips that name it. The two chains depend only on the configuration step, so trouble
 * in one does not hide the other.
 */
#include "cli/check.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api/health.hpp"
#include "azure/azure_cli.hpp"
#include "cli/root.hpp"
#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/strings.hpp"
#include "provisioning/provisioning.hpp"
#include "reconcile/reconciler.hpp"
#include "settings/settings.hpp"

namespace connector::cli {
namespace {

using api::LoginStage;
using api::StageOfLoginFailure;
namespace keys = settings;

// "1 role", "2 roles": a count with its noun in the right number.
std::string Counted(std::size_t count, std::string_view one, std::string_view many) {
  // Only 1 takes the singular: 0 gives "0 roles" and 2 gives "2 roles".
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The report: each step passes, fails or is skipped because a step it needs did not pass.
class Report {
 public:
  // Keeps a reference to the stream, so the stream must outlive the report.
  explicit Report(std::ostream& out) : out_(out) {}

  // Besides printing, this records the step as passed, which is what lets Needs admit the steps
  // that depend on it.
  void Ok(const std::string& step, const std::string& what) {
    Line("ok   " + step + ": " + what);
    passed_.insert(step);
  }
  // A failed step becomes its own cause, so that steps depending on it are traced back to it.
  void Fail(const std::string& step, const std::string& what, const std::string& fix) {
    Line("FAIL " + step + ": " + what + " \u2014 " + fix);
    failed_ = true;
    cause_[step] = step;
  }
  // True when `needed` passed; otherwise reports `step` as skipped, naming the failed step
  // behind `needed`.
  bool Needs(const std::string& step, const std::string& needed) {
    // A needed step counts as passed only if Ok was called for it before; one not yet reported is
    // treated like a failed one.
    if (passed_.contains(needed)) return true;
    const auto cause = cause_.find(needed);
    // Copies the root cause instead of the direct prerequisite. If "access key accepted" fails,
    // "entry points read" is skipped with that cause, and "roles listed", which needs the entry
    // points, also names the access key. When nothing is recorded for the needed step, its own
    // name is used.
    cause_[step] = cause == cause_.end() ? needed : cause->second;
    Line("--   " + step + ": skipped, " + cause_[step] + " failed");
    // A skip counts against the exit status just as a failure does.
    failed_ = true;
    return false;
  }
  bool all_passed() const { return !failed_; }

 private:
  // std::endl flushes, so each verdict is visible before the next step starts, which may wait on
  // the network or on a child process.
  void Line(const std::string& text) { out_ << text << std::endl; }

  std::ostream& out_;
  std::set<std::string> passed_;
  std::map<std::string, std::string> cause_;  // a step that did not pass: the step that failed
  // Set by a failure or a skip and never reset.
  bool failed_ = false;
};

// The quotes keep an empty name visible as "". Quotes inside the text are not escaped.
std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Decides the step on which both chains rest. The checks go from the outside in: loading itself,
// then reading the file found, then the sense of the values. The first problem ends the function,
// so the step gets exactly one line.
void CheckConfiguration(Report& report, const platform::Result<platform::LoadedConfig>& loaded,
                        const platform::ConfigStore& config) {
  if (!loaded) {
    report.Fail(kStepConfiguration, loaded.error().message,
                "give --config the path of a readable configuration file");
    return;
  }
  // A load can succeed as a whole and still carry a read error, because LoadConfiguration passes
  // over a file it cannot read and lets defaults and the environment apply. The check turns that
  // into a failure, so that ignored settings do not go unnoticed.
  if (loaded->read_error) {
    report.Fail(kStepConfiguration,
                loaded->file->string() + " cannot be read: " + loaded->read_error->message,
                "correct the file (JSON, TOML or YAML) or name another one with --config");
    return;
  }
  // Only the pair true and false is rejected. Both true, both false, or the console flag false
  // with the permission flag true all pass.
  if (config.GetBool(keys::kConsoleSuperUser) && !config.GetBool(keys::kPermissionSuperUser)) {
    report.Fail(kStepConfiguration,
                "ROLES.CONSOLE_SUPPER_USER is true while ROLES.PERMISSIONS.SUPPERUSER is false",
                "set both to true, or ROLES.CONSOLE_SUPPER_USER to false");
    return;
  }
  report.Ok(kStepConfiguration,
            loaded->file ? loaded->file->string()
                         : "no configuration file found; defaults and the environment apply");
}

// The management-center steps, in one session that logs out at its end.
void CheckManagementCenter(Report& report, provisioning::Provisioning& provisioning,
                           const platform::ConfigStore& config) {
  // Without a usable configuration no session is opened and no login is tried. The loop still
  // reports the remaining steps, so each one gets its line.
  if (!report.Needs(kStepReachable, kStepConfiguration)) {
    for (const char* step : {kStepAccessKey, kStepEntryPoints, kStepLdapService, kStepLdapDomain,
                             kStepUsersUnit, kStepRoles}) {
      report.Needs(step, kStepConfiguration);
    }
    return;
  }
  auto session = provisioning.Open();
  const vornlib::Endpoint& endpoint = provisioning.vorn().endpoint();
  const std::string address = endpoint.Hostname + ":" + endpoint.Port;
  // One login answers three steps. The stage at which it stopped tells them apart: a refused login
  // gives ok for reachable, FAIL for the access key and a skip for the entry points.
  const auto opened = session.Login();
  const LoginStage stage = opened ? LoginStage::kDone : StageOfLoginFailure(opened.error());

  // Tested before the stage, so that an unset address is named as such and not reported as a host
  // that gives no answer.
  if (endpoint.Hostname.empty()) {
    report.Fail(kStepReachable, "VORN.IP_ADDRESS is not set",
                "set VORN.IP_ADDRESS to the management center's host name or address");
  } else if (stage == LoginStage::kUnreachable) {
    report.Fail(kStepReachable, "no answer from " + address + ": " + opened.error().message,
                "check VORN.IP_ADDRESS and VORN.PORT, and that the management center runs and "
                "lets this host in");
  } else {
    // Any answer counts here, even a refusal; whether the login succeeded is left to the next
    // step.
    report.Ok(kStepReachable, address + " answered the login request");
  }

  if (report.Needs(kStepAccessKey, kStepReachable)) {
    if (stage == LoginStage::kRefused) {
      report.Fail(kStepAccessKey,
                  "the management center refused the login: " + opened.error().message,
                  "set VORN.KEY to an API access key of the management center");
    } else {
      // Reached also when the stage is kNoEntryPoints: the key was accepted then, and the fault
      // belongs to the following step.
      report.Ok(kStepAccessKey, "a session was opened");
    }
  }

  if (report.Needs(kStepEntryPoints, kStepAccessKey)) {
    if (stage == LoginStage::kNoEntryPoints) {
      report.Fail(kStepEntryPoints, opened.error().message,
                  "check VORN.API_VERSION (" + endpoint.APIVersion +
                      "): the management center must offer this API version");
    } else {
      const std::size_t count = session.EntryPoints().size();
      report.Ok(kStepEntryPoints, Counted(count, "entry point", "entry points") +
                                      " of API version " + endpoint.APIVersion);
    }
  }

  // The LDAP service, the LDAP domain and the roles each need only the entry points, so one of
  // them failing does not skip the others.
  if (report.Needs(kStepLdapService, kStepEntryPoints)) {
    if (auto service = session.FindExternalLdap(); !service) {
      report.Fail(kStepLdapService, service.error().message,
                  "set up the management center's \"LDAP Authentication\" service");
    } else {
      // A service without a name still passes and is shown as "".
      report.Ok(kStepLdapService, Quoted(service->contains("name") ? service->at("name") : ""));
    }
  }

  // Read outside the step because the users' unit step below puts the same name in its message.
  const std::string domain = config.GetString(keys::kLdapDomain);
  if (report.Needs(kStepLdapDomain, kStepEntryPoints)) {
    if (domain.empty()) {
      report.Fail(kStepLdapDomain, "LDAP_DOMAIN is not set",
                  "set LDAP_DOMAIN to the name of the management center's external LDAP user "
                  "domain");
    } else if (auto found = session.ExternalLdapDomain(domain); !found) {
      // Separates a wrong LDAP_DOMAIN from a failed read: only kNotFound blames the setting, while
      // other errors point to the management center.
      const bool absent = found.error().kind == platform::ErrorKind::kNotFound;
      report.Fail(kStepLdapDomain,
                  absent ? "the management center has no LDAP domain " + Quoted(domain)
                         : "the LDAP domains cannot be read: " + found.error().message,
                  absent ? "set LDAP_DOMAIN to the name of the management center's external "
                           "LDAP user domain"
                         : "check the management center");
    } else {
      report.Ok(kStepLdapDomain, Quoted(domain));
    }
  }

  if (report.Needs(kStepUsersUnit, kStepLdapDomain)) {
    auto units = provisioning.UsersUnits(session);
    if (!units) {
      report.Fail(kStepUsersUnit, units.error().message, "check the management center");
    } else if (units->empty()) {
      // An empty list is a successful read that found nothing, so the advice concerns
      // synchronisation and the domain name, not the connection.
      report.Fail(kStepUsersUnit,
                  "the LDAP domain " + Quoted(domain) + " has no unit " + Quoted(provisioning::kUsersUnit),
                  "synchronise Azure AD's users into the domain, or name the right domain in "
                  "LDAP_DOMAIN");
    } else {
      // Totals run over all matching units. Two units with 3 and 4 users and no role group give "7
      // users; role groups: none".
      std::size_t users = 0;
      std::vector<std::string> role_groups;
      std::optional<std::string> problem;
      for (const auto& unit_element : *units) {
        const auto href = unit_element.contains("href") ? unit_element.at("href") : "";
        auto members = session.FindAllUsers(href);
        auto groups = session.FindAllGroups(href);
        if (!members || !groups) {
          // The first unit that cannot be read ends the loop, since partial totals would mislead.
          // If both reads fail, the error of the user read is the one shown.
          problem = (!members ? members.error() : groups.error()).message;
          break;
        }
        users += members->size();
        for (const auto& group : *groups) {
          const std::string name = group.contains("name") ? group.at("name") : "";
          const auto& roles = reconcile::RoleGroupNames();
          // The name must match exactly. Missing role groups do not fail the step; they are only
          // absent from its line, and a group found in two units is listed twice.
          if (std::find(roles.begin(), roles.end(), name) != roles.end()) {
            role_groups.push_back(name);
          }
        }
      }
      if (problem) {
        report.Fail(kStepUsersUnit, "the unit cannot be read: " + *problem,
                    "check the management center");
      } else {
        report.Ok(kStepUsersUnit,
                  Counted(users, "user", "users") + "; role groups: " +
                      (role_groups.empty() ? "none" : platform::Join(role_groups, ", ")));
      }
    }
  }

  if (report.Needs(kStepRoles, kStepEntryPoints)) {
    if (auto roles = provisioning.GetRoles(session); !roles) {
      report.Fail(kStepRoles, roles.error().message, "check the management center");
    } else if (roles->empty()) {
      // An empty list gets its own message; otherwise the next branch would measure the configured
      // roles against nothing.
      report.Fail(kStepRoles, "the management center lists no roles",
                  "check the management center");
    } else if (const auto missing = provisioning::MissingRoles(*roles, config); !missing.empty()) {
      // Every creation would be refused: it never grants a role by a name the list lacks.
      report.Fail(kStepRoles,
                  "the management center lists no role " + platform::Join(missing, ", ") +
                      ", which the ROLES settings grant new administrators",
                  "create the role in the management center, or turn its ROLES.PERMISSIONS "
                  "setting off");
    } else {
      report.Ok(kStepRoles, Counted(roles->size(), "role", "roles"));
    }
  }

  // Runs whatever the steps above found, so the session is ended on this path too. A failed logout
  // adds a line under a name outside the listed steps and makes the exit status 1.
  if (auto ended = session.End(); !ended) {
    report.Fail("management center logout", ended.error().message, "check the management center");
  }
}

// The first executable file named `az` in the folders of PATH.
std::optional<std::filesystem::path> FindAz() {
  // With PATH unset the loop still runs once, on an empty entry.
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (true) {
    const auto colon = folders.find(':');
    // An empty entry stands for the current directory, as is usual for PATH. For "/a::/b" the
    // candidates are "/a/az", "./az" and "/b/az", in that order. Without a further colon, substr
    // takes the whole rest.
    const std::string folder(folders.substr(0, colon));
    const std::filesystem::path candidate =
        std::filesystem::path(folder.empty() ? "." : folder) / "az";
    std::error_code error;
    // The error_code overload makes a missing or unreadable folder count as no match instead of
    // throwing. A folder named az or a file without execute permission is passed over, and the
    // search goes on.
    if (std::filesystem::is_regular_file(candidate, error) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    // Tested after the candidate, so the last entry is examined too; beyond this point colon is a
    // valid position and can be cut off.
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

void CheckAzure(Report& report, azure::AzureCLI& azure, const platform::ConfigStore& config) {
  if (report.Needs(kStepAz, kStepConfiguration)) {
    if (const auto az = FindAz()) {
      report.Ok(kStepAz, az->string());
    } else {
      report.Fail(kStepAz, "no program az on PATH",
                  "install the Azure CLI, or put its folder on the service's PATH");
    }
  }

  if (report.Needs(kStepAzureLogin, kStepAz)) {
    const std::string login = config.GetString(keys::kAzureAdminLoginName);
    if (login.empty()) {
      report.Fail(kStepAzureLogin, "AZURE_ADMIN_LOGIN_NAME is not set",
                  "set AZURE_ADMIN_LOGIN_NAME to the Azure login of the connector");
    } else if (config.GetString(keys::kAzureAdminLoginPassword).empty() &&
               config.GetString(keys::kAzureCertificatePath).empty()) {
      // `run` would ask on the terminal; the check never waits for a person.
      report.Fail(kStepAzureLogin, "no password configured",
                  "set AZURE_ADMIN_LOGIN_PASSWORD in the service's environment");
    } else if (auto logged_in = azure.Login(); !logged_in) {
      report.Fail(kStepAzureLogin, logged_in.error().message,
                  "check AZURE_ADMIN_LOGIN_NAME, AZURE_ADMIN_LOGIN_PASSWORD (or "
                  "AZURE_CERTIFICATE_PATH) and AZURE_TENANT_ID");
    } else {
      // A configured tenant id is what makes the report call the login a service principal.
      const bool principal = !config.GetString(keys::kAzureTenantId).empty();
      report.Ok(kStepAzureLogin,
                std::string("logged in as ") + (principal ? "the service principal " : "") + login +
                    (config.GetString(keys::kAzureCertificatePath).empty()
                         ? ""
                         : " with its certificate"));
    }
  }

  if (report.Needs(kStepServicePrincipal, kStepAzureLogin)) {
    const std::string app = config.GetString(keys::kAppName);
    if (app.empty()) {
      report.Fail(kStepServicePrincipal, "APP_NAME is not set",
                  "set APP_NAME to the display name of the Azure AD enterprise application");
    } else if (auto assigned = azure.GetAppAssignedUsers(app); !assigned) {
      report.Fail(kStepServicePrincipal, assigned.error().message,
                  "set APP_NAME to the display name of exactly one enterprise application");
    } else {
      int users = 0;
      int groups = 0;
      // Principals of any other type are counted in neither number.
      for (const auto& principal : *assigned) {
        if (principal.type == "User") ++users;
        if (principal.type == "Group") ++groups;
      }
      report.Ok(kStepServicePrincipal,
                Quoted(app) + " with " + Counted(users, "assigned user", "assigned users") +
                    " and " + Counted(groups, "assigned group", "assigned groups"));
    }
  }
}

}  // namespace

int CheckAction(const std::string& cfg_file, std::ostream& out) {
  auto& config = platform::ConfigStore::Global();
  auto& log = platform::log::Logger::Global();
  // The report is the output; what the steps log goes to standard error.
  log.SetWriter([](std::string_view line) { std::cerr << line; });
  Report report(out);
  const auto loaded = LoadConfiguration(config, cfg_file, /*watch=*/false);
  // The result is not tested here: after a failed load the later checks still run, and their steps
  // report themselves as skipped.
  CheckConfiguration(report, loaded, config);

  // A protocol or CA file that cannot serve fails the first management-center step.
  if (auto vorn_http = settings::VornHttpClient(config); vorn_http) {
    // Declaration order matters: the provisioning object is built on the client, and the client on
    // the HTTP client held by the if statement, so they are destroyed in reverse.
    vornlib::Client vorn(**vorn_http, settings::VornEndpoint(config));
    provisioning::Provisioning provisioning(vorn, config, log);
    CheckManagementCenter(report, provisioning, config);
  } else if (report.Needs(kStepReachable, kStepConfiguration)) {
    report.Fail(kStepReachable, vorn_http.error().message,
                "set VORN.PROTOCOL to http or https, and VORN.CA_FILE to a readable PEM file");
    // The client could not be built, so CheckManagementCenter does not run; its remaining steps
    // are reported from here, each skipped because of the step just failed.
    for (const char* step : {kStepAccessKey, kStepEntryPoints, kStepLdapService, kStepLdapDomain,
                             kStepUsersUnit, kStepRoles}) {
      report.Needs(step, kStepReachable);
    }
  }
  azure::AzureCLI azure(platform::ChildProcessRunner(), "az", config, log);
  // Runs whatever the management-center result was, so one call shows the problems of both sides.
  CheckAzure(report, azure, config);
  return report.all_passed() ? 0 : 1;
}

}  // namespace connector::cli
