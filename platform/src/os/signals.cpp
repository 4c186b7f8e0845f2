#include "platform/signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace platform {

void OnFirstSignal(std::function<void(int signal)> on_signal) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked here, and so in every thread started from now on, the two signals stay pending until
  // the task below takes them; none of them ends the process behind its back.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, on_signal = std::move(on_signal)] {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    on_signal(signal);
  }).detach();
}

}  // namespace platform
