#pragma once
// The audit trail: every change the connector makes, or was asked to make, to an administrator is
// one info entry with the field audit=true and the structured fields below, beside the ordinary
// log lines. Refusals that protect data (a deletion limit reached, an administrator made by hand
// left alone) are audit entries too.
//
// Entries name administrators, roles and the token subject the gateway forwards; never a secret.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/log.hpp"

namespace connector::provisioning {

// Who caused a change.
struct AuditCause {
  std::string cause;    // "scim" (an API request) or "reconciliation" (a background pass)
  std::string subject;  // for "scim": the token subject the gateway forwarded, when it sent one
  // For "scim": the request's own log fields (method, target, peer), on every entry about it.
  platform::log::Fields request;

  static AuditCause Scim(std::string subject, platform::log::Fields request = {}) {
    return {"scim", std::move(subject), std::move(request)};
  }
  static AuditCause Reconciliation() { return {"reconciliation", {}, {}}; }
};

// The header in which the gateway forwards the "sub" claim of the caller's bearer token. It is
// written to audit entries and trusted for nothing else.
inline constexpr std::string_view kSubjectHeader = "X-Scim-Subject";

// The subject as it may appear in an entry: printable ASCII only (anything else becomes "?"), at
// most 256 characters.
std::string CleanSubject(std::string_view header_value);

// Why a change was refused: the fixed set of refusals, written as the field "refusal".
inline constexpr char kRefusalDeletionLimit[] = "deletion_limit";  // MAX_DELETIONS_PER_PASS
inline constexpr char kRefusalSeveralAdministrators[] = "several_administrators";  // one id, many
inline constexpr char kRefusalHandMade[] = "hand_made";  // not backed by the pass's LDAP user
// Administrators whose names differ only in letter case: the pass cannot tell which is meant.
inline constexpr char kRefusalNamesDifferInCase[] = "names_differ_in_case";
// An administrator relinked by hand to a user id whose administrator SCIM deleted.
inline constexpr char kRefusalStillCarriesDeletedUserId[] = "still_carries_deleted_user_id";
// An administrator changed by someone else between the role pass's read and its write, and again
// after the pass read it anew: its roles are left for the next pass.
inline constexpr char kRefusalChangedDuringWrite[] = "changed_during_write";

struct AuditRecord {
  std::string action;  // create, enable, disable, delete, roles
  std::string admin;   // the administrator's name
  AuditCause cause;
  std::optional<bool> enabled_before;
  std::optional<bool> enabled_after;
  std::optional<std::vector<std::string>> roles_before;  // role names
  std::optional<std::vector<std::string>> roles_after;
  std::optional<bool> superuser_before;
  std::optional<bool> superuser_after;
  std::string outcome = "done";  // done, failed (with error) or refused (with reason)
  std::string error;
  std::string refusal;  // for "refused": one of the kRefusal names above
  std::string reason;
  platform::log::Fields more;  // further fields, e.g. "count" and "names" of a refused deletion
};

// The record's fields, as written: booleans as "true"/"false", role names joined by ", ";
// "subject", "error", "refusal" and "reason" only when not empty.
platform::log::Fields AuditFields(const AuditRecord& record);

// The entry's message: "audit: <action> <admin>", followed by " failed" or " refused".
std::string AuditMessage(const AuditRecord& record);

// Writes the record as one info entry on `log`, with the request fields of its cause.
void WriteAudit(platform::log::Logger& log, const AuditRecord& record);

// `record` with the outcome of `result`: as it is when done, else "failed" with its error.
template <class T>
AuditRecord Settled(AuditRecord record, const platform::Result<T>& result) {
  if (!result) {
    record.outcome = "failed";
    record.error = result.error().message;
  }
  return record;
}

}  // namespace connector::provisioning
