#include "platform/signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "platform/terminal.hpp"

namespace platform {
namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

int NextSignal(const sigset_t& signals) {
  int signal = 0;
  while (sigwait(&signals, &signal) != 0) {
  }
  return signal;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t signals = StopSignals();
  // Blocked here, and so in every thread started from now on, the two signals stay pending until
  // a task takes them; none of them ends the process behind its back.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void OnFirstSignal(std::function<void(int signal)> on_signal) {
  BlockStopSignals();
  // Later signals are never taken: they stay pending, and so do nothing.
  std::thread([on_signal = std::move(on_signal)] { on_signal(NextSignal(StopSignals())); })
      .detach();
}

void OnStopSignals(std::function<void(int signal)> on_first,
                   std::function<void(int signal)> on_again) {
  BlockStopSignals();
  std::thread([on_first = std::move(on_first), on_again = std::move(on_again)] {
    const sigset_t signals = StopSignals();
    const int first = NextSignal(signals);
    // This task never ends, so `on_first` outlives the one that runs it.
    std::thread([&on_first, first] { on_first(first); }).detach();
    for (;;) on_again(NextSignal(signals));
  }).detach();
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

void ExitAtOnce(int status) {
  RestoreTerminal();
  std::_Exit(status);
}

}  // namespace platform
