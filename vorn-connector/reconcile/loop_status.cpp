#include "reconcile/loop_status.hpp"

namespace connector::reconcile {

void LoopStatus::AzureLoginDone(const platform::Result<>& outcome) {
  std::lock_guard lock(mutex_);
  azure_ = Azure{.finished = true,
                 .logged_in = outcome.has_value(),
                 .error = outcome ? std::string() : outcome.error().message};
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
