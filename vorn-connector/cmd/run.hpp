#pragma once
// The run command: the start-up check, the signal task, the background loop and the internal API's
// listener.
#include <stop_token>

#include "cmd/azurecli.hpp"
#include "cmd/health.hpp"
#include "platform/clock.hpp"

namespace cmd {

// Subscribes to SIGINT and SIGTERM: the first one prints "\nCTRL-C: " and ends the process with
// status 1. Called before any other thread is started.
void StartSignalTask();

// The background loop task: logs `azure` in (a failure is a fatal entry that ends the process),
// then for ever waits ROLES_UPDATE_TIME_IN_MINUTES minutes (read anew before every wait) and runs
// one role-application pass and one deleted-user pass. The passes hold the session lock, the login
// and the waits do not. Returns only when `stop` is requested, after the wait or pass under way.
// The login's outcome and each finished round are reported to `status` when given.
void BackgroundLoop(const AzureCLI& azure, platform::Sleeper& sleeper, std::stop_token stop = {},
                    LoopStatus* status = nullptr);

// The action of "run". Serves for the life of the process; returns only the exit status of a
// failed start-up check.
int RunAction();

}  // namespace cmd
