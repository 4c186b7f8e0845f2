/*
 * Runs the set-up check and turns every finding into a printed line. CheckAction first has
 * LoadConfiguration fill a store of its own, then passes that store to CheckSteps, which examines
 * the keys, the public URL and the connector; the load must come first because those steps read
 * the settings from it. A failed step does not hold back the later ones, so one pass shows several
 * faults. The exception is the health report: when it cannot be fetched, the three steps read out
 * of it are left out.
 */
#include "cli/check.hpp"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "auth/signing_key.hpp"
#include "handlers/public_url.hpp"
#include "platform/api_signature.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"
#include "platform/strings.hpp"
#include "settings/configurations.hpp"
#include "settings/keys.hpp"
#include "settings/loading.hpp"

namespace gateway::cli {
namespace {

using platform::json::Json;

// The entry points the gateway calls; a connector that publishes fewer cannot serve it.
constexpr const char* kNeededEntryPoints[] = {"CreateUser", "DeleteUser", "GetUsers",
                                              "TokenPermission", "UpdateUser"};

CheckStep Ok(std::string step, std::string what) {
  return CheckStep{true, std::move(step), std::move(what), ""};
}

CheckStep Failed(std::string step, std::string what, std::string fix) {
  return CheckStep{false, std::move(step), std::move(what), std::move(fix)};
}

// One line whatever the texts hold: a report may carry a remote answer's line breaks.
std::string OneLine(std::string text) {
  for (char& c : text) {
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
    // negative there and be blanked as control characters. Each character is replaced one for one,
    // so "a\r\nb" becomes "a", two spaces, "b".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

// A missing member and one that is not a string both give "", so callers take the empty string to
// mean that nothing was reported.
std::string Text(const Json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// `ok`, nullopt when the member is missing or not a boolean.
std::optional<bool> Flag(const Json& object, const char* name) {
  auto found = object.find(name);
  // Nothing is converted: the number 1 or the string "true" counts as missing.
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// The part's own error text, or `otherwise`.
std::string ErrorOf(const Json& part, const std::string& otherwise) {
  std::string error = Text(part, "error");
  return error.empty() ? otherwise : error;
}

// A flag of a part of the health report that, when false, names what failed.
struct FalseFlag {
  const char* flag;
  std::string failure;
};

// How one part of the health report reads as a step.
struct PartReading {
  std::string ok;                // what the step says when the part is ok
  std::vector<FalseFlag> flags;  // the first one false names the failure
  std::string failing;           // the failure when no flag names one
  const char* fix;
};

// Ok or failed as the part's "ok" says; a failure in the part's own error text when it has one.
CheckStep PartStep(const char* step, const Json& part, const PartReading& reading) {
  const std::optional<bool> ok = Flag(part, "ok");
  if (!ok) {
    // Without a boolean "ok" neither outcome can be claimed, so the step fails, with advice about
    // the connector in place of the part's own fix.
    return Failed(step, "the health report has no readable part for it",
                  "run a vorn-connector that serves the health report of this gateway's version");
  }
  if (*ok) return Ok(step, reading.ok);
  std::string failure = reading.failing;
  // The order of the flags decides: when both "reachable" and "login_accepted" are false, the
  // management center reads "not reachable", the first in its list.
  for (const FalseFlag& flag : reading.flags) {
    // Comparing with false, where a negation would not do: a missing flag is nullopt, which
    // differs from false, so a flag the report leaves out is not blamed.
    if (Flag(part, flag.flag) == false) {
      failure = flag.failure;
      break;
    }
  }
  // The part's own error text wins over the flag's wording, which in turn wins over
  // `reading.failing`.
  return Failed(step, ErrorOf(part, failure), reading.fix);
}

CheckStep ManagementCenterStep(const Json& part) {
  std::string ok = "reachable, login accepted";
  // The time is added to the passing text alone; a failing step does not show it.
  if (std::string at = Text(part, "checked_at"); !at.empty()) ok += " (checked at " + at + ")";
  return PartStep("management center", part,
                  {ok,
                   {{"reachable", "not reachable"}, {"login_accepted", "login refused"}},
                   "failing",
                   "check VORN.IP_ADDRESS, VORN.PORT and VORN.KEY in the connector's "
                   "configuration, and that the management center is up"});
}

CheckStep LdapStep(const Json& part) {
  // Read up front because the passing text and both failure texts quote it; if the report names no
  // domain they show a pair of empty quotes.
  const std::string domain = Text(part, "domain");
  return PartStep("LDAP", part,
                  {"domain \"" + domain + "\" and its unit \"AADDC Users\" found",
                   {{"domain_found", "domain \"" + domain + "\" not found"},
                    {"users_unit_found", "domain \"" + domain + "\" has no unit \"AADDC Users\""}},
                   "failing",
                   "set LDAP_DOMAIN in the connector's configuration to the management center's "
                   "external LDAP domain that holds the unit \"AADDC Users\""});
}

// No flags are listed, so a failure shows either the part's error text or the fixed sentence.
CheckStep AzureStep(const Json& part) {
  return PartStep("Azure", part,
                  {"the connector is logged in to Azure",
                   {},
                   "the connector is not logged in to Azure",
                   "check AZURE_ADMIN_LOGIN_NAME, AZURE_ADMIN_LOGIN_PASSWORD and AZURE_TENANT_ID "
                   "in the connector's configuration, and its log"});
}

const Json& PartOf(const Json& report, const char* name) {
  // Static, so that the returned reference stays valid after the call. A missing part becomes this
  // empty object, which has no "ok", and PartStep then fails it as unreadable. In the other case
  // the reference points into `report`, which must outlive it.
  static const Json kNone = Json::object();
  auto found = report.find(name);
  return found != report.end() && found->is_object() ? *found : kNone;
}

}  // namespace

std::string CheckLine(const CheckStep& step) {
  // The step name skips OneLine because the names are literals in this code, while the other texts
  // can come from outside. "ok" is padded to the width of "FAIL" so the names line up.
  if (step.ok) return "ok   " + step.step + ": " + OneLine(step.what);
  return "FAIL " + step.step + ": " + OneLine(step.what) + " — " + OneLine(step.fix);
}

CheckStep LoadConfiguration(platform::ConfigStore& store, const std::string& cfg_file,
                            const std::optional<std::filesystem::path>& home) {
  const char* step = "configuration";
  settings::RegisterDefaults(store);
  // The rules of `run`, without the watch.
  const auto loaded = platform::LoadConfigFile(store, cfg_file, home, std::nullopt);
  if (!loaded) {
    if (loaded.error() == platform::ConfigLoadFailure::kNamedFileMissing) {
      return Failed(step, cfg_file + " does not exist or is a directory",
                    "give --config the path of the gateway's configuration file");
    }
    return Failed(step, "the home directory of the current user cannot be determined",
                  "set HOME, or give the file with --config");
  }
  // Finding no file is a pass, since the gateway can work from defaults and environment; a file
  // named with --config but absent has already failed above.
  if (!loaded->file) {
    return Ok(step, "no configuration file in " + home.value_or("").string() +
                        " or the working directory: defaults and environment apply");
  }
  const std::filesystem::path& file = *loaded->file;
  // Tested before decoding: otherwise a file that could not be used might still be reported as
  // read, judged on the defaults and environment alone.
  if (loaded->read_error) {
    return Failed(step, file.string() + " cannot be used: " + loaded->read_error->message,
                  "fix the file (`run` passes over it and uses defaults and environment only)");
  }
  // Just the verdict is used and the decoded value is dropped; the later steps read the store
  // itself.
  if (auto decoded = settings::Decode(store.AllSettings()); !decoded) {
    return Failed(step, file.string() + ": " + decoded.error().message,
                  "fix that value: `run` refuses this configuration");
  }
  return Ok(step, "read " + file.string());
}

std::vector<CheckStep> CheckSteps(const platform::ConfigStore& store,
                                  connector_client::VelmoraConnector& connector) {
  std::vector<CheckStep> steps;
  if (auto key = auth::SigningKey(store); key) {
    steps.push_back(Ok("signing key", "TOKEN_SIGNING_KEY is well formed"));
  } else {
    steps.push_back(Failed("signing key", key.error().message,
                           "set TOKEN_SIGNING_KEY (environment file or configuration) to the "
                           "output of `scim-gateway keygen`"));
  }

  // The sense is reversed from the signing key above: a value here is the description of a
  // problem, and an empty result means the key is well formed.
  if (auto problem = platform::api_signature::KeyProblem(
          store.GetString(settings::kConnectorApiKeySetting), settings::kConnectorApiKeySetting)) {
    steps.push_back(Failed("connector key", *problem, "both programs must hold the same key"));
  } else {
    steps.push_back(Ok("connector key", "CONNECTOR_API_KEY is well formed"));
  }

  // Three outcomes: a refused value fails, an empty one passes with a note on where user locations
  // then come from, and a usable one is shown.
  if (auto url = handlers::ConfiguredPublicUrl(store); !url) {
    steps.push_back(Failed("public URL", url.error().message,
                           "set SCIM.PUBLIC_URL to the https address Azure AD calls, or leave it "
                           "empty"));
  } else if (url->empty()) {
    steps.push_back(Ok("public URL",
                       "SCIM.PUBLIC_URL is not set: user locations come from each "
                       "request's Host header"));
  } else {
    steps.push_back(Ok("public URL", "user locations are under " + *url));
  }

  const std::string address = connector.Address();
  const std::string unreachable_fix =
      "start vorn-connector, or set CONNECTOR.HOSTNAME and CONNECTOR.PORT (or CONNECTOR.SOCKET) to "
      "where it listens";
  // kKeepPrevious hands the failure back as an error to report; the kExit that PrepareToServe uses
  // would end the process before the remaining steps.
  if (auto loaded = connector.GetEntryPoints(connector_client::OnFailure::kKeepPrevious); !loaded) {
    steps.push_back(
        Failed("connector",
               "the entry points at " + address + " cannot be loaded: " + loaded.error().message,
               unreachable_fix));
  } else {
    const auto map = connector.EntryPoints();
    std::vector<std::string> missing;
    // All missing names are gathered before reporting, so a connector without two of them yields a
    // single line such as "lack GetUsers, UpdateUser".
    for (const char* name : kNeededEntryPoints) {
      if (!map->contains(name)) missing.emplace_back(name);
    }
    if (missing.empty()) {
      steps.push_back(Ok("connector", "entry points loaded from " + address));
    } else {
      steps.push_back(Failed(
          "connector", "the entry points at " + address + " lack " + platform::Join(missing, ", "),
          "run a vorn-connector of this gateway's version"));
    }
  }

  // Asked for even when the entry points failed to load, as the two calls can fail for different
  // reasons.
  auto health = connector.Health();
  if (!health) {
    // Status 0 is treated as a connector that was not reached, and gets the same advice as above;
    // any other status leads to advice about the connector's version.
    steps.push_back(Failed("connector health", health.error().message,
                           health.error().status == 0 ? unreachable_fix
                                                      : "run a vorn-connector that serves "
                                                        "/api/v1/health"));
    // The remaining steps have no report to read. CheckAction then prints six lines: the
    // configuration, four steps from here and this failure. With a report it prints eight, and no
    // line named "connector health".
    return steps;
  }
  steps.push_back(ManagementCenterStep(PartOf(health->report, "management_center")));
  steps.push_back(LdapStep(PartOf(health->report, "ldap")));
  steps.push_back(AzureStep(PartOf(health->report, "azure")));
  return steps;
}

int CheckAction(const std::string& cfg_file) {
  platform::ConfigStore store;
  // Runs before the connector is built and before CheckSteps, both of which take the filled store.
  // Its failure is kept as the first step and the check goes on with whatever the store holds.
  std::vector<CheckStep> steps{LoadConfiguration(store, cfg_file, platform::HomeDirectory())};
  // The connector client logs its failures; here the step lines say it all.
  platform::log::Logger quiet;
  quiet.SetWriter([](std::string_view) {});
  // Every call of the check ends in bounded time, even against a connector that never answers.
  const std::unique_ptr<platform::http::Client> client = platform::http::NewTimeLimitedClient(
      platform::http::DefaultClient(), connector_client::kHealthCallLimit);
  connector_client::VelmoraConnector connector(*client, store, quiet, [](std::string_view) {});
  // CheckSteps returns a separate vector, so appending to `steps` does not disturb the loop, and
  // its elements can be moved from.
  for (CheckStep& step : CheckSteps(store, connector)) steps.push_back(std::move(step));
  bool all_ok = true;
  for (const CheckStep& step : steps) {
    std::cout << CheckLine(step) << '\n';
    // Once false it stays false, yet the loop goes on so that every line is printed.
    all_ok = all_ok && step.ok;
  }
  std::cout.flush();
  return all_ok ? 0 : 1;
}

}  // namespace gateway::cli
