/*
 * Limits failures per address with a sliding window: each record holds the times of recent
 * failures, and the caller supplies the current time. Failed adds a time, Wait works out the
 * remaining delay from the oldest one kept, and LogRefusal thins out the log. These three lock
 * mutex_ themselves; Forget and MakeRoom don't, and must be called with it held.
 */
#include "auth/failed_attempts.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace gateway::auth {

// Both limits are raised to at least 1: with 0, Wait would read the front of an empty deque and
// MakeRoom would erase from an empty map.
FailedAttempts::FailedAttempts(std::size_t max_failures, Clock::duration window,
                               std::size_t max_addresses)
    : max_failures_(std::max<std::size_t>(max_failures, 1)),
      window_(window),
      max_addresses_(std::max<std::size_t>(max_addresses, 1)) {}

void FailedAttempts::Forget(Record& record, Clock::time_point now) const {
  // A failure exactly window_ old is already gone, so the delay Wait computes for a blocked
  // address is above zero.
  while (!record.failures.empty() && now - record.failures.front() >= window_) {
    record.failures.pop_front();
  }
}

FailedAttempts::Clock::duration FailedAttempts::Wait(const std::string& address,
                                                     Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  const auto found = records_.find(address);
  if (found == records_.end()) return Clock::duration::zero();
  Record& record = found->second;
  Forget(record, now);
  if (record.failures.size() < max_failures_) return Clock::duration::zero();
  // With a window of 60 s, an oldest failure at 5 s and now at 20 s, the wait is 45 s.
  return record.failures.front() + window_ - now;
}

void FailedAttempts::Failed(const std::string& address, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  auto found = records_.find(address);
  if (found == records_.end()) {
    // Room is made before the insertion, because MakeRoom erases records without failures and
    // would take the new one too.
    MakeRoom(now);
    found = records_.emplace(address, Record{}).first;
  }
  Record& record = found->second;
  Forget(record, now);
  record.failures.push_back(now);
  // Only the newest failures decide when the address may try again.
  while (record.failures.size() > max_failures_) record.failures.pop_front();
}

bool FailedAttempts::LogRefusal(const std::string& address, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  Record& record = records_[address];
  // The flag tells "never logged" apart from the default time in last_logged.
  if (record.logged && now - record.last_logged < window_) return false;
  record.logged = true;
  record.last_logged = now;
  return true;
}

void FailedAttempts::MakeRoom(Clock::time_point now) {
  if (records_.size() < max_addresses_) return;
  for (auto entry = records_.begin(); entry != records_.end();) {
    Forget(entry->second, now);
    entry = entry->second.failures.empty() ? records_.erase(entry) : std::next(entry);
  }
  if (records_.size() < max_addresses_) return;
  // Every address failed within the window: the one that would be forgotten first goes early.
  auto first_to_expire = records_.begin();
  // The pass above left no record with an empty deque, so back() is valid. The newest failure is
  // compared because a record lapses only when that one leaves the window.
  for (auto entry = records_.begin(); entry != records_.end(); ++entry) {
    if (entry->second.failures.back() < first_to_expire->second.failures.back()) {
      first_to_expire = entry;
    }
  }
  records_.erase(first_to_expire);
}

}  // namespace gateway::auth
