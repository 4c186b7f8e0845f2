#pragma once
// Waiting goes through a Sleeper so tests never wait in real time.
#include <chrono>
#include <stop_token>

namespace platform {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // Sleeps for `duration` or until `stop` is requested, whichever comes first. A fake that does
  // not really wait may keep this one.
  virtual void SleepUntilStopped(std::chrono::milliseconds duration, std::stop_token stop) {
    if (!stop.stop_requested()) Sleep(duration);
  }
};

class RealSleeper : public Sleeper {
 public:
  void Sleep(std::chrono::milliseconds duration) override;
  void SleepUntilStopped(std::chrono::milliseconds duration, std::stop_token stop) override;
};

Sleeper& DefaultSleeper();

}  // namespace platform
