#pragma once
// The run action: check the signing key, wait for vorn-connector, load its entry points, serve.
#include <stop_token>

#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "services.hpp"

namespace gateway::cli {

// Everything before serving: the signing key, the start delay (settings::kStartDelaySetting),
// the entry points. An error says what to fix; a failed entry-point load ends the process
// through the logger. A `stop` during the delay ends it with success and nothing loaded.
platform::Result<> PrepareToServe(const Services& services, platform::Sleeper& sleeper,
                                  const std::stop_token& stop = {});

// Serves the route table on SCIM.HOSTNAME:SCIM.PORT until a stop signal, which ends the process
// with status 0 after an orderly stop (requests in flight finish).
[[noreturn]] void RunAction(platform::Sleeper& sleeper);

}  // namespace gateway::cli
