#include "reconcile/dry_run.hpp"

#include <algorithm>

#include "reconcile/reconciler.hpp"

namespace connector::reconcile {
namespace {

// The passes wait only for others' sake (the retry of an empty roles list, the pause after a
// write); a dry run has nobody to wait for, and an operator waits for its answer.
class NoWait final : public platform::Sleeper {
 public:
  void Sleep(std::chrono::milliseconds /*duration*/) override {}
};

}  // namespace

Plan DryRun(provisioning::Provisioning& provisioning, azure::Directory& directory,
            const platform::Result<>& directory_login, const platform::ConfigStore& config,
            platform::log::Logger& log) {
  PlanActions actions;
  NoWait no_wait;
  Reconciler reconciler(provisioning, directory, config, log, no_wait, &actions);
  Plan& plan = actions.plan();
  if (auto applied = reconciler.ApplyRoles(); !applied) {
    plan.unreadable.push_back({"role pass", applied.error().message});
  }
  if (!directory_login) {
    plan.unreadable.push_back(
        {"deleted-user pass", "the Azure login failed: " + directory_login.error().message});
    return plan;
  }
  const auto detected = reconciler.DetectDeletedUsers();
  // A pass stopped by the deletion limit has read everything: the refusal is its plan.
  const bool limit_reached = std::ranges::any_of(plan.refusals, [](const auto& refusal) {
    return refusal.refusal == provisioning::kRefusalDeletionLimit;
  });
  if (!detected && !limit_reached) {
    plan.unreadable.push_back({"deleted-user pass", detected.error().message});
  }
  return plan;
}

}  // namespace connector::reconcile
