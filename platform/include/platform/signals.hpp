#pragma once
// SIGINT and SIGTERM, taken by a task of their own instead of ending the process behind the
// program's back. Blocking them in one thread blocks them in every thread it starts afterwards, so
// the first call comes before any other thread starts.
#include <functional>
#include <string>

namespace platform {

// Blocks SIGINT and SIGTERM; one that arrives stays pending until a subscription below takes it.
void BlockStopSignals();

// Blocks the two signals and hands the first one that arrives to `on_signal`, on a task of its
// own; later ones stay pending, and so do nothing.
void OnFirstSignal(std::function<void(int signal)> on_signal);

// Blocks the two signals and hands the first one that arrives to `on_first`, on a task of its
// own, and every later one to `on_again`, so that a stop in progress can be cut short.
void OnStopSignals(std::function<void(int signal)> on_first,
                   std::function<void(int signal)> on_again);

// "SIGINT", "SIGTERM"; "signal N" for any other.
std::string SignalName(int signal);

// Ends the process now with `status`, without exit handlers or waiting for any task; a terminal
// prompt in progress gets its echo back. For a second stop signal.
[[noreturn]] void ExitAtOnce(int status);

}  // namespace platform
