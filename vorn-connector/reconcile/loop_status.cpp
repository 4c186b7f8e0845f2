/*
 * Holds the latest login outcome and the latest finished round under one mutex, and hands out
 * copies, so a reader never sees a half-written state.
 */
#include "reconcile/loop_status.hpp"

namespace connector::reconcile {

void LoopStatus::AzureLoginDone(const platform::Result<>& outcome) {
  {
    std::lock_guard lock(mutex_);
    // Replaced as a whole, so a success also clears the previous error and refusal.
    azure_ = Azure{.finished = true,
                   .logged_in = outcome.has_value(),
                   .error = outcome ? std::string() : outcome.error().message,
                   .refused = !outcome && outcome.error().kind == platform::ErrorKind::kRefused,
                   .attempted_at = std::chrono::system_clock::now()};
  }
  // Called after the lock is released, so the callback can read azure() without deadlocking and
  // finds the new outcome there.
  if (on_azure_login_) on_azure_login_(outcome.has_value());
}

void LoopStatus::PassFinished(Pass pass) {
  std::lock_guard lock(mutex_);
  last_pass_ = std::move(pass);
}

LoopStatus::Azure LoopStatus::azure() const {
  std::lock_guard lock(mutex_);
  return azure_;
}

std::optional<LoopStatus::Pass> LoopStatus::last_pass() const {
  std::lock_guard lock(mutex_);
  return last_pass_;
}

}  // namespace connector::reconcile
