/*
 * Gives the passes two interchangeable ways to act: one forwards each change to the management
 * center with reconciliation as its audit cause, the other appends it to a plan. The planning side
 * reports success each time, so a pass runs on as if its changes had been made.
 */
#include "reconcile/pass_actions.hpp"

namespace connector::reconcile {

using provisioning::AuditCause;
using provisioning::AuditRecord;

WriteOutcome ServiceActions::WriteRoles(vornlib::Session& session, const RoleWrite& write,
                                        const RoleChange& change) {
  return operations_.WriteRoles(session, write, change, AuditCause::Reconciliation());
}

platform::Result<> ServiceActions::Delete(vornlib::Session& session, const Deletion& deletion) {
  auto deleted =
      operations_.DeleteAdministrator(session, deletion.target, AuditCause::Reconciliation());
  // Logged on success only; a failure goes back to the caller, whose pass it ends.
  if (deleted) log_.Info("User " + deletion.admin + " is been deleted");
  return deleted;
}

void ServiceActions::Refuse(const AuditRecord& refusal) { WriteAudit(log_, refusal); }

WriteOutcome PlanActions::WriteRoles(vornlib::Session& /*session*/, const RoleWrite& /*write*/,
                                     const RoleChange& change) {
  plan_.roles.push_back(change);
  return WriteOutcome::kWritten;
}

platform::Result<> PlanActions::Delete(vornlib::Session& /*session*/, const Deletion& deletion) {
  plan_.deletions.push_back(deletion);
  // An empty result means success, so the pass goes on to plan the remaining deletions.
  return {};
}

void PlanActions::Refuse(const AuditRecord& refusal) { plan_.refusals.push_back(refusal); }

void PlanActions::LeaveAlone(const LeftAlone& left_alone) {
  plan_.left_alone.push_back(left_alone);
}

}  // namespace connector::reconcile
