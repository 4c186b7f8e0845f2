#pragma once
// Failed token requests per client address, so that one client cannot try passwords at the
// speed of the connector: after `max_failures` failures within `window`, the address waits until
// its oldest counted failure has left the window. Memory is bounded: at most `max_addresses`
// addresses are remembered; when full, those with no failure in the window go first, then the
// one whose failures leave the window first.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "auth/client_address.hpp"

namespace gateway::auth {

class FailedAttempts {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FailedAttempts(std::size_t max_failures = 10,
                          Clock::duration window = std::chrono::minutes(1),
                          std::size_t max_addresses = 10000);

  // How long `address` must wait before its next token request; zero when it may ask now.
  Clock::duration Wait(const std::string& address, Clock::time_point now);
  void Failed(const std::string& address, Clock::time_point now);
  // Whether a refusal of `address` now is to be logged: the first one, then one per window.
  bool LogRefusal(const std::string& address, Clock::time_point now);

 private:
  struct Record {
    std::deque<Clock::time_point> failures;  // in the window, oldest first, at most max_failures
    Clock::time_point last_logged{};
    bool logged = false;
  };
  void Forget(Record& record, Clock::time_point now) const;
  void MakeRoom(Clock::time_point now);

  const std::size_t max_failures_;
  const Clock::duration window_;
  const std::size_t max_addresses_;
  std::mutex mutex_;
  std::unordered_map<std::string, Record> records_;
};

}  // namespace gateway::auth
