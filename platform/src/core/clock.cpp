#include "platform/clock.hpp"

#include <thread>

namespace platform {

void RealSleeper::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Sleeper& DefaultSleeper() {
  static RealSleeper sleeper;
  return sleeper;
}

}  // namespace platform
