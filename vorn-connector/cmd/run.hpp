#pragma once
// The run command: the start-up check, the signal task and the internal API's listener.
namespace cmd {

// Subscribes to SIGINT and SIGTERM: the first one prints "\nCTRL-C: " and ends the process with
// status 1. Called before any other thread is started.
void StartSignalTask();

// The action of "run". Serves for the life of the process; returns only the exit status of a
// failed start-up check.
int RunAction();

}  // namespace cmd
