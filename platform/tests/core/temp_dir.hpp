#pragma once
// The core tests' folder and polling helpers.
#include <chrono>
#include <functional>
#include <thread>

#include "testsupport/temp_dir.hpp"

namespace platform::testing_core {

using TempDir = testsupport::TempDir;

// Polls `condition` until it holds or a few seconds have passed.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace platform::testing_core
