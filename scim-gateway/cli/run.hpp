#pragma once
// The run action: the one place that builds the gateway's real parts (configuration store,
// logger, HTTP client, connector client, failed-attempt limiter, metrics) and passes them in;
// then it checks the signing key, waits for vorn-connector, loads its entry points and serves.
#include <stop_token>
#include <string>

#include "handlers/services.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"

namespace gateway::cli {

// Everything before serving: the signing key, the start delay (settings::kStartDelaySetting),
// the entry points. An error says what to fix; a failed entry-point load ends the process
// through the logger. A `stop` during the delay ends it with success and nothing loaded.
platform::Result<> PrepareToServe(const handlers::Services& services, platform::Sleeper& sleeper,
                                  const std::stop_token& stop = {});

// Loads the configuration (`cfg_file`, or the one found; watched) and serves the route table on
// SCIM.HOSTNAME:SCIM.PORT until a stop signal, which ends the process with status 0 after an
// orderly stop (requests in flight finish).
[[noreturn]] void RunAction(const std::string& cfg_file, platform::Sleeper& sleeper);

}  // namespace gateway::cli
