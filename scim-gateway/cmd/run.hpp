#pragma once
// The run action: check the signing key, wait for vorn-connector, load its entry points, serve.
#include <string_view>

#include "elements/services.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"

namespace cmd {

// Seconds to wait before loading the entry points, giving vorn-connector time to start
// (default 5; 0 when both programs are started in order, as tests and supervisors do).
inline constexpr std::string_view kStartDelaySetting = "SCIM.START_DELAY_SECONDS";

// Everything before serving. An error says what to fix; a failed entry-point load ends the
// process through the logger.
platform::Result<> PrepareToServe(const elements::Services& services, platform::Sleeper& sleeper);

// Serves the route table on SCIM.HOSTNAME:SCIM.PORT until the process is ended.
[[noreturn]] void RunAction(platform::Sleeper& sleeper);

}  // namespace cmd
