#pragma once
// `scim-gateway check`: one pass over what the gateway needs, one line per step, nothing changed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "connector_client/velmora_connector.hpp"
#include "platform/config.hpp"

namespace gateway::cli {

struct CheckStep {
  bool ok = false;
  std::string step;
  std::string what;  // what was found, or what went wrong
  std::string fix;   // what to do about it; only for a failed step
};

// "ok   <step>: <what>" or "FAIL <step>: <what> — <fix>".
std::string CheckLine(const CheckStep& step);

// Fills `store` as `run` would (defaults, then the file: `cfg_file`, or else the first
// configuration file of `home` or the working directory) and says what was loaded. Nothing is
// watched.
CheckStep LoadConfiguration(platform::ConfigStore& store, const std::string& cfg_file,
                            const std::optional<std::filesystem::path>& home);

// The steps after the configuration: the signing key, SCIM.PUBLIC_URL, the connector's entry
// points, and the connector's health report (management center, LDAP, Azure).
std::vector<CheckStep> CheckSteps(const platform::ConfigStore& store,
                                  connector_client::VelmoraConnector& connector);

// The command: prints every line to standard output; 0 when every step passed, else 1.
int CheckAction(const std::string& cfg_file);

}  // namespace gateway::cli
