#pragma once
// The run command: the wiring of the connector's parts, the start-up check, the signal task, the
// background loop and the internal API's listener.
#include <string>

namespace connector::cli {

// Subscribes to SIGINT and SIGTERM: the first one prints "\nCTRL-C: " and ends the process with
// status 1. Called before any other thread is started.
void StartSignalTask();

// The action of "run": loads the configuration (see initConfig), builds the connector from the
// process's configuration store, logger, HTTP client, command runner and clock, and serves for
// the life of the process; returns only the exit status of a failed start-up check.
int RunAction(const std::string& cfg_file);

}  // namespace connector::cli
