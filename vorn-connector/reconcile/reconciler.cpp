#include "reconcile/reconciler.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

#include "platform/strings.hpp"
#include "provisioning/audit.hpp"
#include "provisioning/names.hpp"
#include "settings/settings.hpp"

namespace connector::reconcile {
namespace {

using namespace std::chrono_literals;
using platform::Fail;
using platform::Join;
using provisioning::AdminEntry;
using provisioning::AuditCause;
using provisioning::AuditRecord;
using provisioning::Member;
using provisioning::NameOrder;
using provisioning::NameSet;
using provisioning::RoleMap;
using provisioning::SameName;

// A failed or empty roles read is tried once more after this wait.
constexpr std::chrono::milliseconds kRolesRetryWait = 120s;
// Written updates are spaced so that a pass does not flood the management center.
constexpr std::chrono::milliseconds kPauseAfterWrite = 1s;

// `failure` with what was being done in front: "outer: inner".
std::unexpected<platform::Error> Wrapped(std::string_view outer, const platform::Error& failure) {
  return Fail(platform::Wrap(outer, failure));
}

// The URL an LDAP user record gives for itself; an administrator backed by it carries this URL.
std::string SelfLink(const vornlib::LDAPUser& user) {
  std::string self;
  for (const auto& link : user.Link.value_or(std::vector<std::map<std::string, std::string>>{})) {
    if (Member(link, "rel") == "self") self = Member(link, "href");
  }
  return self;
}

std::vector<vornlib::Permission> HeldPermissions(const vornlib::UserData& user) {
  if (!user.Permissions) return {};
  const auto held = user.Permissions->find("permission");
  if (held == user.Permissions->end() || !held->second) return {};
  return *held->second;
}

// The names of the roles that `held` grants, in order; a role the map does not know by its URL.
std::vector<std::string> RoleNamesOf(const std::vector<vornlib::Permission>& held,
                                     const RoleMap& roles) {
  std::vector<std::string> names;
  for (const vornlib::Permission& permission : held) {
    const auto found = std::find_if(roles.begin(), roles.end(), [&](const auto& role) {
      return role.second == permission.RoleRef;
    });
    names.push_back(found == roles.end() ? permission.RoleRef : found->first);
  }
  return names;
}

// A deletion the deleted-user pass leaves undone to protect `admin`.
AuditRecord RefusedDeletion(std::string admin, const char* refusal, std::string reason,
                            platform::log::Fields more = {}) {
  return AuditRecord{.action = "delete",
                     .admin = std::move(admin),
                     .cause = AuditCause::Reconciliation(),
                     .outcome = "refused",
                     .refusal = refusal,
                     .reason = std::move(reason),
                     .more = std::move(more)};
}

// The wait before the next pass; a negative setting means none, and a huge one stays a long wait
// instead of overflowing into none.
std::chrono::milliseconds Interval(const platform::ConfigStore& config) {
  constexpr long long kLongest =
      std::numeric_limits<std::chrono::milliseconds::rep>::max() / (60LL * 1000);
  const long long minutes = config.GetInt(settings::kRolesUpdateTimeInMinutes);
  return std::chrono::minutes(std::clamp(minutes, 0LL, kLongest));
}

}  // namespace

// A session that a pass can close for a wait and open again after it. Opening logs in, so that a
// refused login is seen at once.
class Reconciler::PassSession {
 public:
  PassSession(provisioning::Provisioning& provisioning, platform::log::Logger& log)
      : provisioning_(provisioning), log_(log) {}
  PassSession(const PassSession&) = delete;
  PassSession& operator=(const PassSession&) = delete;
  ~PassSession() { Close(); }

  Result<> Open() {
    session_.emplace(provisioning_.Open());
    return session_->Login();
  }
  // Logs out and hands the turn to whoever waits for it. A failed logout is logged: the pass's
  // own outcome stays what it was.
  void Close() {
    if (!session_) return;
    if (auto ended = session_->End(); !ended) log_.Error(ended.error().message);
    session_.reset();
  }
  vornlib::Session& operator*() { return *session_; }

 private:
  provisioning::Provisioning& provisioning_;
  platform::log::Logger& log_;
  std::optional<vornlib::Session> session_;
};

struct Reconciler::WantedRoles {
  std::vector<vornlib::Permission> permissions;
  bool superuser = false;
  std::vector<std::string> applied;  // the role names, for the log
};

// An administrator the deleted-user pass is to delete, as read in the session that deletes it.
struct Reconciler::DueAdmin {
  provisioning::DesignatedAdmin admin;
  std::string name() const { return admin.details.Name; }
};

const std::vector<std::string>& RoleGroupNames() {
  static const std::vector<std::string> kNames = {"Editor",      "Operator",        "Owner",
                                                  "Viewer",      "Superuser",       "NSX Role",
                                                  "Logs Viewer", "Reports Manager", "Monitor"};
  return kNames;
}

bool CompareRoles(const std::vector<vornlib::Permission>& p1,
                  const std::vector<vornlib::Permission>& p2) {
  if (p1.empty() && p2.size() == 1) {
    const std::string_view role = p2.front().RoleRef;
    const auto slash = role.rfind('/');
    if ((slash == std::string_view::npos ? role : role.substr(slash + 1)) == "1") return true;
  }
  if (p1.size() != p2.size()) return false;
  return std::ranges::all_of(p1, [&](const vornlib::Permission& held) {
    return std::ranges::any_of(
        p2, [&](const vornlib::Permission& wanted) { return wanted.RoleRef == held.RoleRef; });
  });
}

std::unexpected<platform::Error> Reconciler::EndPass(std::string message) {
  log_.Error(message);
  return Fail(std::move(message));
}

std::optional<std::unexpected<platform::Error>> Reconciler::StopBeforeWrite(
    std::string_view pass) {
  if (!stop_.stop_requested()) return std::nullopt;
  std::string message = "the " + std::string(pass) + " stopped before its next write: " +
                        std::string(kStopping);
  log_.Info(message);
  return Fail(std::move(message));
}

// --- Role application ---

// The permissions that the role groups `groups` give: one per group in order, or Superuser alone.
Reconciler::WantedRoles Reconciler::WantedFor(const std::vector<std::string>& groups,
                                              const RoleMap& roles) const {
  WantedRoles wanted;
  for (const std::string& group : groups) {
    const auto permission = provisioning::RolePermission(roles, group, provisioning_.vorn());
    if (group == settings::kSuperuserRole) {
      wanted = WantedRoles{.permissions = {permission}, .superuser = true, .applied = {group}};
      break;
    }
    wanted.permissions.push_back(permission);
    wanted.superuser = false;
    wanted.applied.push_back(group);
  }
  return wanted;
}

// The refusal of a role change that the pass leaves undone on `name`.
AuditRecord Reconciler::RolesRefused(const std::string& name, const vornlib::UserData& user,
                                     const RoleMap& roles, const WantedRoles& wanted,
                                     const char* refusal, std::string reason) const {
  return AuditRecord{
      .action = "roles",
      .admin = name,
      .cause = AuditCause::Reconciliation(),
      .roles_before = RoleNamesOf(HeldPermissions(user), roles),
      .superuser_before = user.Superuser,
      .outcome = "refused",
      .refusal = refusal,
      .reason = std::move(reason),
      .more = {{"roles_wanted", Join(wanted.applied, ", ")}},
  };
}

// Whether `user` stands for `member`'s LDAP user. One made by hand, or linked to another user,
// that shares the name keeps its permissions (logged, and refused when they differ).
bool Reconciler::StandsFor(const std::string& name, const vornlib::UserData& user,
                           const RoleMember& member, const RoleMap& roles) {
  if (user.LdapUser == member.ldap_user) return true;
  log_.Info("User " + name + " keeps its roles: it is not backed by the LDAP user " +
            member.ldap_user);
  const WantedRoles wanted = WantedFor(member.groups, roles);
  if (!CompareRoles(HeldPermissions(user), wanted.permissions)) {
    actions_.Refuse(RolesRefused(name, user, roles, wanted, provisioning::kRefusalHandMade,
                                 "not backed by the LDAP user " + member.ldap_user));
  }
  return false;
}

// One administrator's unit, for `record` read at `href` in `session` and found to need new roles.
// The role list is read in the unit, so that the write names no role by an id it did not read
// here; the write sends the record as read under its own ETag. When the administrator changed
// since (412), it is read again, must still stand for the LDAP user, and is decided anew: once.
// Whether a write was sent; an error (already logged) when a read failed.
Result<bool> Reconciler::ApplyRolesTo(vornlib::Session& session, const std::string& name,
                                      const std::string& href, const RoleMember& member,
                                      provisioning::AdminRecord record, PassCounts& counts) {
  bool sent = false;
  for (bool again = false;; again = true) {
    const auto roles = provisioning_.GetRoles(session);
    if (!roles) return EndPass("Error occur in loading all roles. Error: " + roles.error().message);
    WantedRoles wanted = WantedFor(member.groups, *roles);
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < wanted.permissions.size(); ++i) {
      if (wanted.permissions[i].RoleRef.empty()) missing.push_back(wanted.applied[i]);
    }
    if (!missing.empty()) {
      // A permission that names no role is never sent: it could strip the administrator.
      const std::string warning = "User " + name + " keeps its roles: the management center " +
                                  "lists no role " + Join(missing, ", ");
      log_.Error(warning);
      counts.warnings.push_back(warning);
      return sent;
    }
    const vornlib::UserData& user = record.details;
    if (CompareRoles(HeldPermissions(user), wanted.permissions)) return sent;
    // Named as the record whose ETag the write carries: renamed by hand since the listing, the
    // administrator written is the one under its new name.
    const RoleChange change{.admin = user.Name.empty() ? name : user.Name,
                            .roles_before = RoleNamesOf(HeldPermissions(user), *roles),
                            .roles_after = wanted.applied,
                            .superuser_before = user.Superuser,
                            .superuser_after = wanted.superuser};
    if (again) {
      if (auto stopped = StopBeforeWrite("role pass")) return *stopped;
    }
    sent = true;
    const auto outcome =
        actions_.WriteRoles(session,
                            provisioning::RoleWrite{.href = href,
                                                    .record = record,
                                                    .permissions = wanted.permissions,
                                                    .superuser = wanted.superuser},
                            change);
    if (outcome == provisioning::WriteOutcome::kWritten) ++counts.roles_written;
    if (outcome != provisioning::WriteOutcome::kChanged) return sent;
    if (again) {
      log_.Warning("User " + name + " keeps its roles: it changed again while they were written");
      actions_.Refuse(RolesRefused(name, user, *roles, wanted,
                                   provisioning::kRefusalChangedDuringWrite,
                                   "changed by someone else while its roles were written, twice"));
      return sent;
    }
    // Nothing decided on the older read is sent: the administrator as it stands now decides.
    auto fresh = provisioning_.AdminRecordIfThere(session, href);
    if (!fresh) {
      return EndPass("Error occur in loading user's VORN data. Error: " + fresh.error().message);
    }
    if (!*fresh) {
      log_.Info("User " + name + " is gone: its roles are not written");
      return sent;
    }
    record = std::move(**fresh);
    if (!StandsFor(name, record.details, member, *roles)) return sent;
  }
}

// The role map, read a second time after a pause (with the session closed) when the first read
// fails or is empty. An error (already logged) when the roles cannot be had.
Result<RoleMap> Reconciler::ReadRoles(PassSession& session) {
  auto roles = provisioning_.GetRoles(*session);
  if (roles && !roles->empty()) return std::move(*roles);
  session.Close();
  sleeper_.SleepUntilStopped(kRolesRetryWait, stop_);
  if (auto stopped = StopBeforeWrite("role pass")) return *stopped;
  if (auto opened = session.Open(); !opened) return EndPass(opened.error().message);
  roles = provisioning_.GetRoles(*session);
  if (!roles) return EndPass("Error occur in loading all roles. Error: " + roles.error().message);
  if (roles->empty()) {
    // Writing permissions without role URLs would strip every administrator of its roles.
    return EndPass(
        "Error occur in loading all roles. Error: the management center listed no roles");
  }
  return std::move(*roles);
}

Result<> Reconciler::RolePass(PassSession& session, PassCounts& counts) {
  if (auto opened = session.Open(); !opened) return EndPass(opened.error().message);
  const auto roles = ReadRoles(session);
  if (!roles) return Fail(roles.error());
  const auto listing = provisioning_.VornUsers(*session, "");
  if (!listing) {
    return EndPass(
        "Failed to communicate with Velmora VORN in order to load exists users. ensure the "
        "hostname and the --key are correct: " +
        listing.error().message);
  }
  // The administrators by name, letter case aside: each one of an LDAP member's name is looked at.
  struct ListedAdmin {
    std::string name;
    std::string href;
  };
  std::multimap<std::string, ListedAdmin, NameOrder> admins;
  for (const auto& entry : *listing) {
    admins.emplace(Member(entry, "name"), ListedAdmin{Member(entry, "name"), Member(entry, "href")});
  }

  const auto user_roles = MapUsersToRoles(*session);
  if (!user_roles) {
    return EndPass("Error occur in reading the role groups, no roles are written. Error: " +
                   user_roles.error().message);
  }

  for (const auto& [ldap_name, member] : *user_roles) {
    if (member.groups.empty()) continue;
    const auto [first, last] = admins.equal_range(ldap_name);  // none: gone since the groups were read
    for (auto admin = first; admin != last; ++admin) {
      const std::string& name = admin->second.name;
      auto record = provisioning_.AdminRecordAt(*session, admin->second.href);
      if (!record) {
        // Later administrators wait for the next pass.
        return EndPass("Error occur in loading user's VORN data. Error: " + record.error().message);
      }
      if (!StandsFor(name, record->details, member, *roles)) continue;
      if (CompareRoles(HeldPermissions(record->details),
                       WantedFor(member.groups, *roles).permissions)) {
        continue;
      }
      if (auto stopped = StopBeforeWrite("role pass")) return *stopped;
      const auto sent =
          ApplyRolesTo(*session, name, admin->second.href, member, std::move(*record), counts);
      if (!sent) return Fail(sent.error());
      if (!*sent) continue;
      if (!actions_.PauseAfterWrite()) continue;
      // The pause lets waiting API requests have the management center.
      session.Close();
      sleeper_.SleepUntilStopped(kPauseAfterWrite, stop_);
      if (auto stopped = StopBeforeWrite("role pass")) return *stopped;
      if (auto opened = session.Open(); !opened) return EndPass(opened.error().message);
    }
  }
  return {};
}

Result<UserRoles> Reconciler::MapUsersToRoles(vornlib::Session& session) {
  const auto names = provisioning_.GetAllUsersName(session);
  if (!names) return Wrapped("reading the administrators", names.error());
  const NameSet admin_names(names->begin(), names->end());

  const auto units = provisioning_.UsersUnits(session);
  if (!units) return Fail(units.error());

  UserRoles user_roles;
  for (const auto& unit : *units) {
    const auto groups = session.FindAllGroups(Member(unit, "href"));
    if (!groups) return Wrapped("reading the groups of AADDC Users", groups.error());
    for (const auto& group : *groups) {
      const std::string group_name = Member(group, "name");
      if (std::ranges::find(RoleGroupNames(), group_name) == RoleGroupNames().end()) continue;
      const auto members = session.FindAllUsers(Member(group, "href"));
      if (!members) {
        return Wrapped("reading the members of the group " + group_name, members.error());
      }
      for (const auto& member : *members) {
        vornlib::LDAPUser user;
        if (auto read = session.ExternalAldapUser(Member(member, "href"), user); !read) {
          return Wrapped("reading a member of the group " + group_name, read.error());
        }
        if (!admin_names.contains(user.Name)) continue;
        RoleMember& entry = user_roles[user.Name];
        const std::string self = SelfLink(user);
        entry.ldap_user = self.empty() ? Member(member, "href") : self;
        entry.groups.push_back(group_name);
      }
    }
  }
  return user_roles;
}

Result<> Reconciler::ApplyRoles(PassCounts* counts) {
  // What creations keep of the set-up is read afresh from this pass on.
  provisioning_.ForgetStructure();
  PassCounts ignored;
  PassSession session(provisioning_, log_);
  return RolePass(session, counts != nullptr ? *counts : ignored);
}

// --- Deleted-user detection ---

// The names of the administrators backed by an LDAP user that are no assigned user's nickname:
// the only ones the pass may delete, and so the only ones to look up in the directory.
Result<std::vector<std::string>> Reconciler::DeletionCandidates(const NameSet& assigned,
                                                               PassCounts& counts) {
  PassSession session(provisioning_, log_);
  if (auto opened = session.Open(); !opened) return Fail(opened.error());
  std::vector<std::string> hand_made;
  auto admins = provisioning_.LdapBackedAdmins(*session, &hand_made);
  if (!admins) return Wrapped("reading the administrators", admins.error());
  for (std::string& name : hand_made) {
    actions_.LeaveAlone({.admin = std::move(name),
                         .reason = kLeftAloneHandMade,
                         .why =
                             "made by hand, no LDAP user behind it: only administrators of "
                             "directory users are deleted, and the directory is not read for it"});
  }
  // A deletion through SCIM reads the records it knows to carry the user id; one relinked by hand
  // to that user before it was deleted is seen here, in a read of every record.
  for (const auto& [user_id, name] : provisioning_.StillCarryingDeletedUserIds(*admins)) {
    log_.Error("User " + name + " carries the user id " + user_id +
               " whose administrator SCIM deleted; it is not deleted: check it by hand");
    actions_.Refuse(RefusedDeletion(name, provisioning::kRefusalStillCarriesDeletedUserId,
                                    kStillCarriesDeletedUserId, {{"user_id", user_id}}));
    counts.warnings.push_back(std::string(kStillCarriesDeletedUserId) + ": " + name);
  }
  std::vector<std::string> candidates;
  for (const vornlib::UserData& admin : *admins) {
    if (!assigned.contains(admin.Name)) candidates.push_back(admin.Name);
  }
  return candidates;
}

// The administrators to delete, read again in the session that the deletions use: backed by an
// LDAP user, named like a directory user, not assigned. Names compare without letter case.
Result<std::vector<Reconciler::DueAdmin>> Reconciler::AdministratorsDue(
    vornlib::Session& session, const NameSet& assigned, const NameSet& directory) {
  const auto listing = provisioning_.VornUsers(session, "");
  if (!listing) return Wrapped("reading the administrators", listing.error());
  // Every spelling of each name: two administrators whose names differ only in letter case stand
  // for one directory user, and the pass cannot tell which of them is meant.
  std::map<std::string, std::vector<std::string>, NameOrder> spellings;
  for (const AdminEntry& entry : *listing) {
    spellings[Member(entry, "name")].push_back(Member(entry, "name"));
  }
  std::vector<DueAdmin> due;
  for (AdminEntry entry : *listing) {
    const std::string name = Member(entry, "name");
    if (assigned.contains(name) || !directory.contains(name)) continue;
    if (const auto& same = spellings[name]; same.size() > 1) {
      const std::string names = Join(same, ", ");
      log_.Warning("User " + name + " is not deleted: the administrators " + names +
                   " differ only in letter case");
      actions_.Refuse(RefusedDeletion(name, provisioning::kRefusalNamesDifferInCase,
                                      "administrators whose names differ only in letter case",
                                      {{"count", std::to_string(same.size())}, {"names", names}}));
      continue;
    }
    auto record = provisioning_.AdminRecordAt(session, Member(entry, "href"));
    if (!record) return Wrapped("reading the administrators", record.error());
    // The deletion was decided on the listing's name; the record, whose ETag the deletion carries,
    // must still hold it. Renamed in between, it is another question: the next pass asks it.
    if (!provisioning::SameName(record->details.Name, name)) {
      log_.Info("User " + name + " is not deleted now: renamed " + record->details.Name +
                " since the listing; the next pass decides on its new name");
      continue;
    }
    entry["name"] = record->details.Name;  // as the deletion will find it, for the audit trail
    // Only administrators that stand for an Azure AD user are removed: one made by hand (the
    // connector's own API account among them) may share a nickname by chance.
    if (record->details.LdapUser.empty()) {
      log_.Info("User " + name + " is not deleted: it is not backed by an LDAP user");
      AuditRecord refusal =
          RefusedDeletion(name, provisioning::kRefusalHandMade, "not backed by an LDAP user");
      refusal.enabled_before = record->details.Enabled;
      refusal.superuser_before = record->details.Superuser;
      actions_.Refuse(refusal);
      continue;
    }
    due.push_back(DueAdmin{
        provisioning::DesignatedAdmin{entry, std::move(record->details), std::move(record->etag)}});
  }
  return due;
}

Result<> Reconciler::DetectDeletedUsers(PassCounts* counts) {
  provisioning_.ForgetStructure();
  PassCounts ignored;
  if (counts == nullptr) counts = &ignored;
  // Azure AD first, with no session open: each run of the CLI takes a second or two.
  const std::string app_name = config_.GetString(settings::kAppName);
  const auto principals = directory_.GetAppAssignedUsers(app_name);
  if (!principals) return Fail(principals.error());
  const auto assigned_read = directory_.GetAssignedUsersNames(*principals);
  if (!assigned_read) return Fail(assigned_read.error());
  const NameSet assigned(assigned_read->begin(), assigned_read->end());

  const auto candidates = DeletionCandidates(assigned, *counts);
  if (!candidates) return Fail(candidates.error());
  const auto directory_read = directory_.FindDirectoryUsers(*candidates);
  if (!directory_read) return Fail(directory_read.error());
  const NameSet directory(directory_read->begin(), directory_read->end());
  for (const std::string& name : *candidates) {
    if (directory.contains(name)) continue;
    actions_.LeaveAlone({.admin = name,
                         .reason = kLeftAloneNoDirectoryUser,
                         .why = "backed by an LDAP user, but no directory user has its name: "
                                "Azure AD does not say it left"});
  }

  PassSession session(provisioning_, log_);
  if (auto opened = session.Open(); !opened) return Fail(opened.error());
  const auto due = AdministratorsDue(*session, assigned, directory);
  if (!due) return Fail(due.error());

  // A sudden mass of deletions is more likely a wrong read or setting than a real departure.
  const long long limit = config_.GetInt(settings::kMaxDeletionsPerPass);
  std::vector<std::string> names;
  for (const DueAdmin& admin : *due) names.push_back(admin.name());
  if (limit >= 0 && static_cast<long long>(due->size()) > limit) {
    const std::string limit_text =
        "more than MAX_DELETIONS_PER_PASS (" + std::to_string(limit) + ")";
    actions_.Refuse(
        RefusedDeletion(Join(names, ", "), provisioning::kRefusalDeletionLimit,
                        "the pass would delete " + limit_text,
                        {{"count", std::to_string(due->size())}, {"names", Join(names, ", ")}}));
    return Fail("the deleted-user pass deletes nobody: " + std::to_string(due->size()) +
                " administrators would be deleted, " + limit_text + ": " + Join(names, ", "));
  }
  for (const DueAdmin& due_admin : *due) {
    if (auto stopped = StopBeforeWrite("deleted-user pass")) return *stopped;
    const provisioning::DesignatedAdmin& admin = due_admin.admin;
    if (auto deleted = actions_.Delete(*session, {.admin = due_admin.name(),
                                                  .enabled = admin.details.Enabled,
                                                  .superuser = admin.details.Superuser,
                                                  .target = admin});
        !deleted) {
      return deleted;
    }
    ++counts->administrators_deleted;
  }
  return {};
}

// --- The loop ---

namespace {

// Until the Azure login succeeds, the loop wakes no more often than this to try it again, whatever
// the interval: an interval of 0 would otherwise run `az login` without pause.
constexpr std::chrono::milliseconds kLeastLoginRetryWait = 1min;

// When the loop's Azure login may run. A credential that Azure AD refused is presented again only
// once it has changed (a new password, login name, tenant or certificate) or the loop has waited
// kRefusedAzureLoginWait since; any other failure is tried again at the next wake-up. Time counts
// through the loop's own waits, so the sleeper is the clock: the real time that passed is never
// less, and a test's sleeper makes an hour pass at once.
class AzureLoginGate {
 public:
  static constexpr std::chrono::milliseconds kLongest = kRefusedAzureLoginWait;

  bool Due(const std::string& credential) const {
    return !refused_ || credential != refused_credential_ || waited_ >= kLongest;
  }
  void Attempted(const Result<>& outcome, std::string credential) {
    refused_ = !outcome && outcome.error().kind == platform::ErrorKind::kRefused;
    refused_credential_ = refused_ ? std::move(credential) : std::string();
    waited_ = {};
  }
  void Waited(std::chrono::milliseconds waited) {
    // Saturates: the longest interval added twice would overflow.
    waited_ = std::min(kLongest, waited_ + std::min(waited, kLongest));
  }

 private:
  bool refused_ = false;
  std::string refused_credential_;
  std::chrono::milliseconds waited_{0};
};

}  // namespace

void Reconciler::BackgroundLoop(const std::stop_token& stop, LoopStatus* status) {
  stop_ = stop;
  if (pass_observer_ != nullptr) pass_observer_->LoopStarted();
  AzureLoginGate gate;
  bool logged_in = false;
  while (!stop.stop_requested()) {
    if (!logged_in) {
      // A failed login stops the passes, not the connector: the API serves on, the status shows
      // why, and the next wake-up tries again when the gate allows it. The login never asks for a
      // password (that is asked for before the connector serves).
      if (std::string credential = directory_.LoginCredential(); gate.Due(credential)) {
        const auto login = directory_.Login();
        if (stop.stop_requested()) return;  // a login cut short by the stop is no failure
        gate.Attempted(login, std::move(credential));
        if (status != nullptr) status->AzureLoginDone(login);
        logged_in = login.has_value();
        if (!login && login.error().kind == platform::ErrorKind::kRefused) {
          log_.Error("the Azure login was refused: " + login.error().message +
                     "; it is tried again after a change of the configuration or in an hour, "
                     "since repeated refused logins can lock the account");
        } else if (!login) {
          log_.Error("the Azure login failed: " + login.error().message +
                     "; it is tried again at the next interval");
        }
      }
    }
    // The first pass comes one interval after the login; passes never overlap.
    const auto interval = Interval(config_);
    if (pass_observer_ != nullptr) pass_observer_->Waiting(interval);
    const std::chrono::milliseconds wait =
        logged_in ? interval : std::max(interval, kLeastLoginRetryWait);
    sleeper_.SleepUntilStopped(wait, stop);
    if (stop.stop_requested()) return;
    if (!logged_in) {
      gate.Waited(wait);
      continue;
    }
    const auto started_at = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    PassCounts counts;
    std::string errors;
    const auto passed = [this](std::string_view kind, bool ok, auto pass_started) {
      if (pass_observer_ != nullptr) {
        pass_observer_->PassEnded(kind, ok, std::chrono::steady_clock::now() - pass_started);
      }
    };
    const auto applied = ApplyRoles(&counts);
    passed("roles", applied.has_value(), started);
    if (!applied) errors = "role pass: " + applied.error().message;
    const auto detection_started = std::chrono::steady_clock::now();
    const auto detected = DetectDeletedUsers(&counts);
    passed("deleted_users", detected.has_value(), detection_started);
    if (!detected) {
      // A read cut short by the stop (its `az` killed) is no failure of the directory.
      if (stop.stop_requested()) {
        log_.Info("the deleted-user pass ended: " + detected.error().message);
        return;
      }
      log_.Error(detected.error().message);
      errors += (errors.empty() ? "" : "; ") + std::string("deleted-user pass: ") +
                detected.error().message;
    }
    if (stop.stop_requested()) return;  // a round cut short is not reported as one
    if (status != nullptr) {
      status->PassFinished(LoopStatus::Pass{
          .started_at = started_at,
          .duration = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - started),
          .ok = errors.empty(),
          .roles_written = counts.roles_written,
          .administrators_deleted = counts.administrators_deleted,
          .error = errors,
          .warnings = std::move(counts.warnings),
      });
    }
  }
}

}  // namespace connector::reconcile
