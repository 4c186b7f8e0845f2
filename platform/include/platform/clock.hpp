#pragma once
// Waiting goes through a Sleeper so tests never wait in real time.
#include <chrono>

namespace platform {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

class RealSleeper : public Sleeper {
 public:
  void Sleep(std::chrono::milliseconds duration) override;
};

Sleeper& DefaultSleeper();

}  // namespace platform
