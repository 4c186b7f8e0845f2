#pragma once
// The run command: the wiring of the connector's parts, the start-up check, the orderly stop, the
// background loop and the internal API's listener.
#include <string>

namespace connector::cli {

// Blocks SIGINT and SIGTERM until the run action takes them (a stop). Called before any other
// thread is started.
void BlockSignals();

// The action of "run": loads the configuration (see initConfig), builds the connector from the
// process's configuration store, logger, HTTP client, command runner and clock, and serves until
// a stop signal, which ends the process with status 0 after an orderly stop; returns only the
// exit status of a failed start-up check.
int RunAction(const std::string& cfg_file);

}  // namespace connector::cli
