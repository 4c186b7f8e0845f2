#pragma once
// What a reconciliation pass does once its reads are complete: write an administrator's roles,
// delete an administrator, or refuse a change that would hurt one. The passes change the
// management center through these actions alone. The running service's actions send the writes,
// log them and write the audit trail; a dry run's actions record the plan and send nothing.
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "provisioning/audit.hpp"
#include "provisioning/operations.hpp"
#include "provisioning/provisioning.hpp"

namespace connector::reconcile {

// New roles for an administrator, as the role pass decided them, and the write that gives them.
using RoleChange = provisioning::RoleChange;
using RoleWrite = provisioning::RoleWrite;
using WriteOutcome = provisioning::WriteOutcome;

// An administrator the deleted-user pass deletes, in the state it is deleted in.
struct Deletion {
  std::string admin;
  bool enabled = false;
  bool superuser = false;
  provisioning::DesignatedAdmin target;  // its link and the ETag of the read that found it
};

// An administrator the deleted-user pass leaves as it is, though nothing protects it from a
// change: one made by hand, or one whose LDAP user no directory user stands for. A dry run names
// them so that an operator sees why they stay.
struct LeftAlone {
  std::string admin;
  std::string reason;  // kLeftAloneHandMade or kLeftAloneNoDirectoryUser
  std::string why;     // the same, for people
};
// Made by hand (no LDAP user behind it): the pass deletes only administrators that stand for a
// directory user, and reads nothing of the directory for it.
inline constexpr char kLeftAloneHandMade[] = "hand_made";
// Backed by an LDAP user, unassigned, but no directory user has its name: nothing says it left.
inline constexpr char kLeftAloneNoDirectoryUser[] = "no_directory_user";

class PassActions {
 public:
  virtual ~PassActions() = default;
  // Sends `write`, whose permissions and superuser flag are those of `change` (see
  // ManagementCenterOperations::WriteRoles); a refused write does not end the pass.
  virtual WriteOutcome WriteRoles(vornlib::Session& session, const RoleWrite& write,
                                  const RoleChange& change) = 0;
  // Deletes the administrator; an error ends the pass.
  virtual platform::Result<> Delete(vornlib::Session& session, const Deletion& deletion) = 0;
  // A change the pass leaves undone to protect an administrator (outcome "refused", with its
  // refusal and reason).
  virtual void Refuse(const provisioning::AuditRecord& refusal) = 0;
  // An administrator the pass leaves alone. The running service says nothing of it: nothing
  // changes, and its log names what does.
  virtual void LeaveAlone(const LeftAlone& /*left_alone*/) {}
  // Whether a written change is followed by a pause, which lets waiting API requests have the
  // management center.
  virtual bool PauseAfterWrite() const = 0;
};

// The running service's actions: each write is sent, logged and audited.
class ServiceActions final : public PassActions {
 public:
  ServiceActions(provisioning::Provisioning& provisioning, platform::log::Logger& log)
      : operations_(provisioning, log), log_(log) {}

  WriteOutcome WriteRoles(vornlib::Session& session, const RoleWrite& write,
                          const RoleChange& change) override;
  platform::Result<> Delete(vornlib::Session& session, const Deletion& deletion) override;
  void Refuse(const provisioning::AuditRecord& refusal) override;
  bool PauseAfterWrite() const override { return true; }

 private:
  provisioning::ManagementCenterOperations operations_;
  platform::log::Logger& log_;
};

// What a pass would do, in the order it decided it.
struct Plan {
  std::vector<RoleChange> roles;
  std::vector<Deletion> deletions;
  std::vector<provisioning::AuditRecord> refusals;
  std::vector<LeftAlone> left_alone;
  // A pass that ended on a read it could not make: the pass ("roles", "deleted users") and the
  // error naming the read. What it planned before stands; what it would have read after, not.
  struct Unreadable {
    std::string pass;
    std::string error;
  };
  std::vector<Unreadable> unreadable;
};

// A dry run's actions: every change goes into the plan, and nothing is sent or audited.
class PlanActions final : public PassActions {
 public:
  // Plans the change and sends nothing: as if taken.
  WriteOutcome WriteRoles(vornlib::Session& session, const RoleWrite& write,
                          const RoleChange& change) override;
  platform::Result<> Delete(vornlib::Session& session, const Deletion& deletion) override;
  void Refuse(const provisioning::AuditRecord& refusal) override;
  void LeaveAlone(const LeftAlone& left_alone) override;
  bool PauseAfterWrite() const override { return false; }

  Plan& plan() { return plan_; }

 private:
  Plan plan_;
};

}  // namespace connector::reconcile
