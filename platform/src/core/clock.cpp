/*
 * Sleeps for a given time, with a variant that a stop token can cut short.
 */
#include "platform/clock.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

void RealSleeper::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void RealSleeper::SleepUntilStopped(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is always false, so a spurious wakeup goes back to waiting; only the timeout or
  // a stop request ends it.
  wake.wait_for(lock, stop, duration, [] { return false; });
}

Sleeper& DefaultSleeper() {
  static RealSleeper sleeper;
  return sleeper;
}

}  // namespace platform
