#include "reconcile/pass_actions.hpp"

#include "platform/strings.hpp"

namespace connector::reconcile {

using provisioning::AuditCause;
using provisioning::AuditRecord;

bool ServiceActions::WriteRoles(vornlib::Session& session, const vornlib::UserData& user,
                                const RoleChange& change) {
  AuditRecord audit{.action = "roles",
                    .admin = change.admin,
                    .cause = AuditCause::Reconciliation(),
                    .roles_before = change.roles_before,
                    .superuser_before = change.superuser_before};
  const auto response = session.UpdateUser(user);
  bool written = false;
  if (!response) {
    log_.Error("Error occur in updating the user's roles. Error: " + response.error().message);
    audit.error = response.error().message;
  } else if (response->status == 200) {
    log_.Info("new roles: user=" + change.admin +
              ", roles: " + platform::Join(change.roles_after, ", "));
    written = true;
  } else {
    log_.Error("Error occur in updating the user's roles. http status code: " +
               std::to_string(response->status));
    audit.error =
        "the management center answered with http status " + std::to_string(response->status);
  }
  if (written) {
    audit.roles_after = change.roles_after;
    audit.superuser_after = change.superuser_after;
  } else {
    audit.outcome = "failed";
  }
  WriteAudit(log_, audit);
  return written;
}

platform::Result<> ServiceActions::Delete(vornlib::Session& session, const Deletion& deletion) {
  AuditRecord audit{.action = "delete",
                    .admin = deletion.admin,
                    .cause = AuditCause::Reconciliation(),
                    .enabled_before = deletion.enabled,
                    .superuser_before = deletion.superuser};
  auto deleted = provisioning_.DeleteVornUser(session, deletion.target);
  if (!deleted) {
    audit.outcome = "failed";
    audit.error = deleted.error().message;
  } else {
    log_.Info("User " + deletion.admin + " is been deleted");
  }
  WriteAudit(log_, audit);
  return deleted;
}

void ServiceActions::Refuse(const AuditRecord& refusal) { WriteAudit(log_, refusal); }

bool PlanActions::WriteRoles(vornlib::Session& /*session*/, const vornlib::UserData& /*user*/,
                             const RoleChange& change) {
  plan_.roles.push_back(change);
  return true;
}

platform::Result<> PlanActions::Delete(vornlib::Session& /*session*/, const Deletion& deletion) {
  plan_.deletions.push_back(deletion);
  return {};
}

void PlanActions::Refuse(const AuditRecord& refusal) { plan_.refusals.push_back(refusal); }

}  // namespace connector::reconcile
