/*
 * Turns an audit record into one log entry: AuditFields flattens it to text fields, AuditMessage
 * words the summary line, and WriteAudit logs both together with the fields of the request that
 * caused the change. CleanSubject separately reduces a header value to short printable text.
 */
#include "provisioning/audit.hpp"

#include "platform/strings.hpp"

namespace connector::provisioning {
namespace {

constexpr std::size_t kLongestSubject = 256;

std::string Text(bool value) { return value ? "true" : "false"; }

void Put(platform::log::Fields& fields, const char* key, const std::optional<bool>& value) {
  // An unknown value leaves its key out, so a reader can tell "not known" from "false".
  if (value) fields[key] = Text(*value);
}

void Put(platform::log::Fields& fields, const char* key,
         const std::optional<std::vector<std::string>>& value) {
  if (value) fields[key] = platform::Join(*value, ", ");
}

}  // namespace

std::string CleanSubject(std::string_view header_value) {
  std::string subject;
  for (const char c : header_value.substr(0, kLongestSubject)) {
    const auto byte = static_cast<unsigned char>(c);
    subject += byte >= 0x20 && byte < 0x7f ? c : '?';
  }
  return subject;
}

platform::log::Fields AuditFields(const AuditRecord& record) {
  // Starts from the extra fields so that the fixed ones set below win when a key occurs in both.
  platform::log::Fields fields = record.more;
  fields["audit"] = "true";
  fields["action"] = record.action;
  fields["admin"] = record.admin;
  fields["cause"] = record.cause.cause;
  if (!record.cause.subject.empty()) fields["subject"] = record.cause.subject;
  Put(fields, "enabled_before", record.enabled_before);
  Put(fields, "enabled_after", record.enabled_after);
  Put(fields, "roles_before", record.roles_before);
  Put(fields, "roles_after", record.roles_after);
  Put(fields, "superuser_before", record.superuser_before);
  Put(fields, "superuser_after", record.superuser_after);
  fields["outcome"] = record.outcome;
  if (!record.error.empty()) fields["error"] = record.error;
  if (!record.refusal.empty()) fields["refusal"] = record.refusal;
  if (!record.reason.empty()) fields["reason"] = record.reason;
  return fields;
}

std::string AuditMessage(const AuditRecord& record) {
  std::string message = "audit: " + record.action + " " + record.admin;
  // Success stays unmarked: "audit: delete ann" when done, "audit: delete ann failed" otherwise.
  if (record.outcome != "done") message += " " + record.outcome;
  return message;
}

void WriteAudit(platform::log::Logger& log, const AuditRecord& record) {
  log.WithFields(record.cause.request).WithFields(AuditFields(record)).Info(AuditMessage(record));
}

}  // namespace connector::provisioning
