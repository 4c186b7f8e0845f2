/*
 * Turns one request into calls on provisioning_ and the audit entries that record what came of
 * them. An operation that opens a session passes its outcome through Ended on every return, while
 * DeleteAdministrator and WriteRoles work in a session the caller opened and must end. Audit
 * entries are written before the session is closed, so an entry may say "done" although the caller
 * gets the error of the close. Ordinary log lines go through LogFor, which adds the request fields
 * of the cause.
 */
#include "provisioning/operations.hpp"

#include <utility>

#include "platform/strings.hpp"

namespace connector::provisioning {
namespace {

using platform::ErrorKind;
using platform::Fail;

// Ends the unit of work. A session that cannot be closed fails it: the error is logged and
// becomes the outcome unless an earlier failure already is.
template <class T>
Result<T> Ended(Session& session, Result<T> outcome, const platform::log::Entry& log) {
  // The session is ended whatever the outcome. If the work failed with kNotFound and the close
  // fails too, the caller still gets kNotFound and the close error is only logged.
  auto ended = session.End();
  if (ended) return outcome;
  if (!outcome) {
    log.Error(ended.error().message);
    return outcome;
  }
  // A successful outcome is dropped here, value and all, so the caller sees only the close error.
  return Fail(ended.error());
}

// The refusal of a deletion whose id designates several administrators.
AuditRecord SeveralAdministrators(AuditRecord audit, const std::vector<DesignatedAdmin>& found) {
  // The names come from the records as read, not from the listing. The entry's admin stays the id
  // that was asked for, since no single name would be right.
  std::vector<std::string> names;
  names.reserve(found.size());
  for (const DesignatedAdmin& admin : found) names.push_back(admin.details.Name);
  audit.outcome = "refused";
  audit.refusal = kRefusalSeveralAdministrators;
  audit.reason = "the id designates more than one administrator";
  audit.more = {{"count", std::to_string(found.size())}, {"names", platform::Join(names, ", ")}};
  return audit;
}

}  // namespace

Result<std::vector<vornlib::UserData>> ManagementCenterOperations::FindUsers(
    const UserQuery& query, const AuditCause& cause) {
  auto session = provisioning_.Open();
  // A login_name that is set wins over the id, even when it is empty: it then finds nobody,
  // whereas an empty id without a login_name lists every LDAP-backed administrator.
  auto found = query.login_name   ? provisioning_.VornUserDetailsByName(session, *query.login_name)
               : query.id.empty() ? provisioning_.LdapBackedAdmins(session)
                                  : provisioning_.VornUserDetailsById(session, query.id);
  return Ended(session, std::move(found), LogFor(cause));
}

Result<Creation> ManagementCenterOperations::CreateUser(const std::string& name, bool active,
                                                        const AuditCause& cause) {
  auto session = provisioning_.Open();
  auto creation = provisioning_.CreateUser(session, name, active);
  // Until the creation succeeds only the caller's spelling is known, so a failed entry carries
  // that name and no state afterwards.
  AuditRecord audit{.action = "create", .admin = name, .cause = cause};
  if (creation) {
    audit.admin = creation->name;  // the LDAP user's spelling
    audit.enabled_after = active;
    audit.roles_after = creation->roles;
    audit.superuser_after = creation->superuser;
  }
  // This must come before the next line, which moves the creation away while Settled still has to
  // read its error.
  WriteAudit(log_, Settled(std::move(audit), creation));
  return Ended(session, std::move(creation), LogFor(cause));
}

Result<vornlib::UserData> ManagementCenterOperations::SwitchUser(const std::string& user_id,
                                                                 std::optional<bool> enabled,
                                                                 const AuditCause& cause) {
  auto session = provisioning_.Open();
  // Filled in even when the call returns an error: a disable may switch one administrator and fail
  // on the next.
  SwitchReport report;
  // Read whatever is wanted, so that an id that designates nobody is kNotFound.
  auto updated = provisioning_.EnableDisableUser(session, user_id, enabled, &report);
  // Without a wanted state this was a plain read, which leaves no audit entry.
  if (!enabled) return Ended(session, std::move(updated), LogFor(cause));
  const AuditRecord audit{.action = *enabled ? "enable" : "disable", .cause = cause};
  // Both tests are needed: a disable also fills report.carrying when several administrators share
  // the user id, but it goes on to switch them all and does not end in kConflict.
  if (!updated && updated.error().kind == ErrorKind::kConflict && !report.carrying.empty()) {
    AuditRecord refusal = audit;
    refusal.admin = user_id;
    refusal.outcome = "refused";
    refusal.refusal = kRefusalSeveralAdministrators;
    refusal.reason = "the user id is carried by more than one administrator";
    refusal.more = {{"count", std::to_string(report.carrying.size())},
                    {"names", platform::Join(report.carrying, ", ")}};
    WriteAudit(log_, refusal);
    return Ended(session, std::move(updated), LogFor(cause));
  }
  // One entry per administrator whose switch was due: done, or failed with its reason. An
  // administrator already in the wanted state is no change; nobody to switch is no failure to
  // give it.
  bool written = false;
  // For example, a disable of two carriers where the second is answered with 500 gives one entry
  // with enabled_after false and one failed with "unexpected http status: 500", though the request
  // as a whole fails.
  for (const SwitchReport::Admin& admin : report.admins) {
    if (!admin.wanted) continue;
    AuditRecord entry = audit;
    entry.admin = admin.name;
    entry.enabled_before = admin.enabled_before;
    if (admin.switched) {
      entry.enabled_after = *enabled;
    } else {
      entry.outcome = "failed";
      // The administrator's own error comes first. The overall one stands in only when that is
      // empty and updated holds an error, because error() must not be read from a result that
      // holds a value.
      entry.error = !admin.error.empty() || updated ? admin.error : updated.error().message;
    }
    WriteAudit(log_, entry);
    written = true;
  }
  // Catches failures that came before any switch was tried, such as a lookup that could not be
  // read. The written flag keeps a failure already recorded above from being entered twice.
  if (!written && !updated && updated.error().kind != ErrorKind::kNotFound) {
    AuditRecord entry = audit;
    entry.admin = user_id;
    WriteAudit(log_, Settled(std::move(entry), updated));
  }
  return Ended(session, std::move(updated), LogFor(cause));
}

Result<> ManagementCenterOperations::DeleteUser(const std::string& user_id,
                                                const AuditCause& cause) {
  // The id stands in for the name until exactly one administrator is known; DeleteAdministrator
  // then writes its own entry under the real name.
  const AuditRecord audit{.action = "delete", .admin = user_id, .cause = cause};
  auto session = provisioning_.Open();
  // Deleted at its link, as read: no second listing.
  auto found = provisioning_.AdminsWithDetailsDesignatedBy(session, user_id);
  if (!found) {
    WriteAudit(log_, Settled(audit, found));
    return Ended(session, Result<>(Fail(found.error())), LogFor(cause));
  }
  if (found->size() == 1) {
    const DesignatedAdmin& admin = found->front();
    auto deleted = DeleteAdministrator(session, admin, cause);
    // Noted only after the deletion succeeded, and here rather than in DeleteAdministrator, so
    // that other callers of that method do not note theirs. UserIdOf takes the text after the last
    // slash: "a/b/42" gives "42".
    if (deleted) provisioning_.NoteDeletedByScim(UserIdOf(admin.details.LdapUser));
    return Ended(session, std::move(deleted), LogFor(cause));
  }
  // Written before the close below, so the refusal is on record even if the close fails. An id
  // that designates nobody leaves no entry.
  if (found->size() > 1) WriteAudit(log_, SeveralAdministrators(audit, *found));
  // A session that cannot be closed fails the request before it is answered as a refusal.
  if (auto ended = Ended(session, Result<>(), LogFor(cause)); !ended) return ended;
  if (found->empty()) {
    return Fail("the given user id: " + user_id + " not found", ErrorKind::kNotFound);
  }
  return Fail("multiple users with id: " + user_id + " are exists", ErrorKind::kConflict);
}

Result<> ManagementCenterOperations::CheckTokenUser(const std::string& user_name,
                                                    const AuditCause& cause) {
  auto session = provisioning_.Open();
  auto valid = provisioning_.validateUser(session, user_name);
  return Ended(session, std::move(valid), LogFor(cause));
}

Result<> ManagementCenterOperations::DeleteAdministrator(Session& session,
                                                         const DesignatedAdmin& admin,
                                                         const AuditCause& cause) {
  auto deleted = provisioning_.DeleteVornUser(session, admin);
  // Named as the record whose ETag the deletion carried: renamed since the listing, the
  // administrator deleted is the one under its new name.
  const std::string name =
      admin.details.Name.empty() ? Member(admin.entry, "name") : admin.details.Name;
  // The state before is given for a failed deletion too, as it comes from the earlier read. No
  // state afterwards is set.
  WriteAudit(log_, Settled(AuditRecord{.action = "delete",
                                       .admin = name,
                                       .cause = cause,
                                       .enabled_before = admin.details.Enabled,
                                       .superuser_before = admin.details.Superuser},
                           deleted));
  return deleted;
}

WriteOutcome ManagementCenterOperations::WriteRoles(Session& session, const RoleWrite& write,
                                                    const RoleChange& change,
                                                    const AuditCause& cause) {
  // The roles and superuser flag afterwards are left out until the write is taken, so a failed
  // entry does not claim them.
  AuditRecord audit{.action = "roles",
                    .admin = change.admin,
                    .cause = cause,
                    .roles_before = change.roles_before,
                    .superuser_before = change.superuser_before};
  const auto log = LogFor(cause);
  const auto failed = [&](std::string error) {
    log.Error("Error occur in updating the user's roles. " + error);
    audit.outcome = "failed";
    audit.error = std::move(error);
    WriteAudit(log_, audit);
    return WriteOutcome::kFailed;
  };
  // Checked for the whole list before anything is sent. RolePermission leaves RoleRef empty when
  // the role map lacks the role, so one such permission stops the entire write.
  for (const vornlib::Permission& permission : write.permissions) {
    if (permission.RoleRef.empty()) return failed("Error: a permission names no role");
  }
  auto body = vornlib::WithRoles(write.record.body, write.permissions, write.superuser);
  if (!body) return failed("Error: the record as read does not decode: " + body.error().message);
  const auto response = session.UpdateUser(write.href, std::move(*body), write.record.etag);
  if (!response) return failed("Error: " + response.error().message);
  // Tested ahead of the general status check, which would audit as failed a write that the caller
  // may yet decide anew.
  if (response->status == 412) {
    log.Info("User " + change.admin + " changed since it was read; its roles are not written");
    return WriteOutcome::kChanged;
  }
  if (response->status != 200) {
    log.Error("Error occur in updating the user's roles. http status code: " +
              std::to_string(response->status));
    audit.outcome = "failed";
    audit.error =
        "the management center answered with http status " + std::to_string(response->status);
    WriteAudit(log_, audit);
    return WriteOutcome::kFailed;
  }
  log.Info("new roles: user=" + change.admin +
           ", roles: " + platform::Join(change.roles_after, ", "));
  // These values are taken from the change, not from the answer or the body sent, and nothing here
  // compares them. A caller passing superuser_after true with write.superuser false would get an
  // entry for a state that was not written.
  audit.roles_after = change.roles_after;
  audit.superuser_after = change.superuser_after;
  WriteAudit(log_, audit);
  return WriteOutcome::kWritten;
}

}  // namespace connector::provisioning
