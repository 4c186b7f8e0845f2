#pragma once
// Tests whose threads wait for their turn inside the client: how long a test waits for another
// thread before it calls the wait failed, and whether a thread has fallen asleep (it called in and
// waits there).
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace vornlib_test {

// How long a test waits for another thread before it calls the wait failed.
inline constexpr std::chrono::seconds kLimit{10};

// Whether thread `tid` of this process is asleep (state "S" in its stat line).
inline bool Asleep(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto name_end = stat.rfind(')');  // the state follows the thread's name and a blank
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

// Waits at most kLimit for thread `tid` to fall asleep; `tid` is a pid_t, or a std::atomic<pid_t>
// that the thread sets once it runs (0 until then).
template <class Tid>
bool WaitAsleep(const Tid& tid) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  for (pid_t now = tid; now == 0 || !Asleep(now); now = tid) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vornlib_test
