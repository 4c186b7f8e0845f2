#pragma once
// The run action: check the signing key, wait for vorn-connector, load its entry points, serve.
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "services.hpp"

namespace gateway::cli {

// Everything before serving: the signing key, the start delay (settings::kStartDelaySetting),
// the entry points. An error says what to fix; a failed entry-point load ends the process
// through the logger.
platform::Result<> PrepareToServe(const Services& services, platform::Sleeper& sleeper);

// Serves the route table on SCIM.HOSTNAME:SCIM.PORT until the process is ended.
[[noreturn]] void RunAction(platform::Sleeper& sleeper);

}  // namespace gateway::cli
