/*
 * Computes what the connector's passes would change and prints it as a plan, as text or as JSON.
 * ReconcileAction builds the same kinds of client the service works with, logs in to Azure without
 * asking anyone, and hands everything to reconcile::DryRun. The resulting Plan goes to one of two
 * renderers, which only read it and so can be called on any plan. A plan with failed reads is
 * still printed, but it is marked as incomplete and gives exit status 1.
 */
#include "cli/reconcile.hpp"

#include <iostream>

#include "azure/azure_cli.hpp"
#include "cli/root.hpp"
#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/strings.hpp"
#include "provisioning/provisioning.hpp"
#include "reconcile/dry_run.hpp"
#include "settings/settings.hpp"

namespace connector::cli {
namespace {

using platform::json::Json;

// The Azure login of the service, without its password prompt: a dry run never waits for a person.
platform::Result<> LoginWithoutPrompt(azure::AzureCLI& azure, const platform::ConfigStore& config) {
  // Both settings are tested before the login is called, so a missing one yields a message that
  // names it and no az call is made from here.
  if (config.GetString(settings::kAzureAdminLoginName).empty()) {
    return platform::Fail("AZURE_ADMIN_LOGIN_NAME is not set");
  }
  if (config.GetString(settings::kAzureAdminLoginPassword).empty()) {
    return platform::Fail(
        "AZURE_ADMIN_LOGIN_PASSWORD is not set, and a dry run does not ask for it: set it in the "
        "environment");
  }
  return azure.Login();
}

std::string RolesText(const std::vector<std::string>& roles) {
  // An empty list is spelled out, so that a change from no roles reads "(none) → A, B" and not as
  // a blank.
  return roles.empty() ? "(none)" : platform::Join(roles, ", ");
}

std::string Flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Lines are grouped by kind in a fixed order and keep the plan's order within each group. An empty
// plan still gives the closing summary line.
std::string PlanText(const reconcile::Plan& plan) {
  std::string text;
  const auto line = [&text](std::string_view what, const std::string& rest) {
    // Pads the leading word to ten columns: "roles" gets five spaces and "delete" four. A word of
    // ten or more characters, such as "left alone", gets a single space; the size test also keeps
    // the unsigned subtraction from wrapping around.
    text +=
        std::string(what) + std::string(what.size() < 10 ? 10 - what.size() : 1, ' ') + rest + "\n";
  };
  for (const reconcile::RoleChange& change : plan.roles) {
    line("roles", change.admin + ": " + RolesText(change.roles_before) + " \u2192 " +
                      RolesText(change.roles_after) + "; superuser " +
                      Flag(change.superuser_before) + " \u2192 " + Flag(change.superuser_after));
  }
  for (const reconcile::Deletion& deletion : plan.deletions) {
    line("delete", deletion.admin + " (" + (deletion.enabled ? "enabled" : "disabled") +
                       "; superuser " + Flag(deletion.superuser) + ")");
  }
  for (const provisioning::AuditRecord& refusal : plan.refusals) {
    line("refused",
         refusal.action + " " + refusal.admin + ": " + refusal.refusal + ": " + refusal.reason);
  }
  for (const reconcile::LeftAlone& left : plan.left_alone) {
    line("left alone", left.admin + ": " + left.reason + ": " + left.why);
  }
  for (const reconcile::Plan::Unreadable& failure : plan.unreadable) {
    line("unreadable", failure.pass + ": " + failure.error);
  }
  const auto count = [](std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
  };
  // Zero counts are written out, as in "plan: 1 role change, 0 deletions, 0 refusals, 2 left
  // alone; nothing was changed". The remark about a failed read appears only when the unreadable
  // list has entries, and warns that the counts may fall short.
  text += "plan: " + count(plan.roles.size(), "role change", "role changes") + ", " +
          count(plan.deletions.size(), "deletion", "deletions") + ", " +
          count(plan.refusals.size(), "refusal", "refusals") + ", " +
          std::to_string(plan.left_alone.size()) + " left alone" +
          (plan.unreadable.empty() ? "" : ", incomplete: a read failed") +
          "; nothing was changed\n";
  return text;
}

// Carries the same five groups as PlanText, under fixed keys. A field added to the plan has to be
// added in both renderers.
std::string PlanJson(const reconcile::Plan& plan) {
  // Each list starts as an explicit array, so that a group without entries is still encoded as an
  // empty list and readers need no special case.
  Json roles = Json::array();
  for (const reconcile::RoleChange& change : plan.roles) {
    roles.push_back(Json{{"admin", change.admin},
                         {"roles_before", change.roles_before},
                         {"roles_after", change.roles_after},
                         {"superuser_before", change.superuser_before},
                         {"superuser_after", change.superuser_after}});
  }
  Json deletions = Json::array();
  for (const reconcile::Deletion& deletion : plan.deletions) {
    deletions.push_back(Json{{"admin", deletion.admin},
                             {"enabled", deletion.enabled},
                             {"superuser", deletion.superuser}});
  }
  Json refusals = Json::array();
  for (const provisioning::AuditRecord& refusal : plan.refusals) {
    refusals.push_back(Json{{"action", refusal.action},
                            {"admin", refusal.admin},
                            {"refusal", refusal.refusal},
                            {"reason", refusal.reason}});
  }
  Json left_alone = Json::array();
  for (const reconcile::LeftAlone& left : plan.left_alone) {
    left_alone.push_back(Json{{"admin", left.admin}, {"reason", left.reason}, {"why", left.why}});
  }
  Json unreadable = Json::array();
  for (const reconcile::Plan::Unreadable& failure : plan.unreadable) {
    unreadable.push_back(Json{{"pass", failure.pass}, {"error", failure.error}});
  }
  // "complete" is true exactly when ReconcileAction returns 0 for the plan, so a reader of the
  // document can tell without the exit status.
  return platform::json::Encode(Json{{"complete", plan.unreadable.empty()},
                                     {"roles", std::move(roles)},
                                     {"deletions", std::move(deletions)},
                                     {"refusals", std::move(refusals)},
                                     {"left_alone", std::move(left_alone)},
                                     {"unreadable", std::move(unreadable)}});
}

int ReconcileAction(const std::string& cfg_file, bool dry_run, bool json, std::ostream& out) {
  // Refused before the configuration is loaded or any client is built, so a call without the flag
  // touches nothing.
  if (!dry_run) {
    out << kReconcileNeedsDryRun << std::endl;
    return 1;
  }
  auto& config = platform::ConfigStore::Global();
  auto& log = platform::log::Logger::Global();
  // The plan is the output; what the passes log goes to standard error.
  log.SetWriter([](std::string_view line) { std::cerr << line; });
  if (auto loaded = LoadConfiguration(config, cfg_file, /*watch=*/false); !loaded) {
    // A load failure is written as plain text even when JSON was asked for, because there is no
    // plan to encode yet.
    out << loaded.error().message << std::endl;
    return 1;
  }
  const auto vorn_http = platform::http::NewTimeLimitedClient(platform::http::DefaultClient(),
                                                              settings::VornRequestTimeout(config));
  // The client uses the HTTP client through a reference, so vorn_http has to stay declared before
  // it and live until the dry run ends.
  vornlib::Client vorn(*vorn_http, settings::VornEndpoint(config));
  provisioning::Provisioning provisioning(vorn, config, log);
  azure::AzureCLI azure(platform::ChildProcessRunner(), "az", config, log);
  // A failed login does not end the command here. The result is passed to DryRun as it is,
  // together with the clients.
  const auto azure_login = LoginWithoutPrompt(azure, config);

  const reconcile::Plan plan = reconcile::DryRun(provisioning, azure, azure_login, config, log);
  // Flushed at once, with no newline added here; PlanText ends its own last line.
  out << (json ? PlanJson(plan) : PlanText(plan)) << std::flush;
  // Refusals and administrators left alone do not affect the status; only failed reads do.
  return plan.unreadable.empty() ? 0 : 1;
}

}  // namespace connector::cli
