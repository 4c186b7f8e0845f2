#include "cmd/reconcile.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string_view>

#include "cmd/audit.hpp"
#include "cmd/azurecli.hpp"
#include "lib/configuration.hpp"
#include "lib/utils.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"
#include "platform/strings.hpp"
#include "vornlib/utils/response_to_map.hpp"

namespace cmd {
namespace {

using namespace std::chrono_literals;

// A failed or empty roles read is tried once more after this wait.
constexpr std::chrono::milliseconds kRolesRetryWait = 120s;
// Written updates are spaced so that a pass does not flood the management center.
constexpr std::chrono::milliseconds kPauseAfterWrite = 1s;

std::unexpected<Failure> Fail(const platform::Error& error) {
  return std::unexpected(Failure{error.message});
}

std::unexpected<Failure> Fail(std::string message) {
  return std::unexpected(Failure{std::move(message)});
}

// `failure` with what was being done in front: "outer: inner".
std::unexpected<Failure> Wrap(std::string_view outer, const Failure& failure) {
  return std::unexpected(Failure{std::string(outer) + ": " + failure.message, failure.kind});
}

std::string Member(const std::map<std::string, std::string>& element, const std::string& name) {
  const auto found = element.find(name);
  return found == element.end() ? std::string() : found->second;
}

using platform::Join;

platform::log::Logger& Log() { return platform::log::Logger::Global(); }

// Logs `message` as the error that ends a pass, and gives it as the pass's outcome.
std::unexpected<Failure> EndPass(std::string message) {
  Log().Error(message);
  return Fail(std::move(message));
}

// The URL an LDAP user record gives for itself; an administrator backed by it carries this URL.
std::string SelfLink(const vorn::LDAPUser& user) {
  std::string self;
  for (const auto& link : user.Link.value_or(std::vector<std::map<std::string, std::string>>{})) {
    if (Member(link, "rel") == "self") self = Member(link, "href");
  }
  return self;
}

// A unit of work that a pass can close for a wait and open again after it. Opening logs in, so
// that a refused login is seen at once.
class PassSession {
 public:
  Outcome<> Open() {
    unit_.emplace();
    if (auto opened = VornInstance().Login(); !opened) {
      return std::unexpected(Failure{opened.error().message, FailureKind::kSession});
    }
    return {};
  }
  // Logs out and hands the session lock to whoever waits for it. A failed logout is logged: the
  // pass's own outcome stays what it was.
  void Close() {
    if (!unit_) return;
    if (auto ended = unit_->End(); !ended) Log().Error(ended.error().message);
    unit_.reset();
  }
  ~PassSession() { Close(); }

 private:
  std::optional<WorkUnit> unit_;
};

// --- Role application ---

struct WantedRoles {
  std::vector<vorn::Permission> permissions;
  bool superuser = false;
  std::vector<std::string> applied;  // the role names, for the log
};

// The permissions that the role groups `groups` give: one per group in order, or Superuser alone.
WantedRoles WantedFor(const std::vector<std::string>& groups, const RoleMap& roles) {
  WantedRoles wanted;
  for (const std::string& group : groups) {
    const auto permission = RolePermission(roles, group, VornInstance());
    if (group == lib::kSuperuserRole) {
      wanted = WantedRoles{.permissions = {permission}, .superuser = true, .applied = {group}};
      break;
    }
    wanted.permissions.push_back(permission);
    wanted.superuser = false;
    wanted.applied.push_back(group);
  }
  return wanted;
}

std::vector<vorn::Permission> HeldPermissions(const vorn::UserData& user) {
  if (!user.Permissions) return {};
  const auto held = user.Permissions->find("permission");
  if (held == user.Permissions->end() || !held->second) return {};
  return *held->second;
}

// The names of the roles that `held` grants, in order; a role the map does not know by its URL.
std::vector<std::string> RoleNamesOf(const std::vector<vorn::Permission>& held,
                                     const RoleMap& roles) {
  std::vector<std::string> names;
  for (const vorn::Permission& permission : held) {
    const auto found = std::find_if(roles.begin(), roles.end(), [&](const auto& role) {
      return role.second == permission.RoleRef;
    });
    names.push_back(found == roles.end() ? permission.RoleRef : found->first);
  }
  return names;
}

// Writes `user` with the permissions of `wanted`, logs the outcome and audits it. True when the
// management center took the write.
bool WriteRoles(vorn::UserData& user, WantedRoles wanted, const RoleMap& roles) {
  AuditRecord audit{.action = "roles",
                    .admin = user.Name,
                    .cause = AuditCause::Reconciliation(),
                    .roles_before = RoleNamesOf(HeldPermissions(user), roles),
                    .superuser_before = user.Superuser};
  user.Permissions = vorn::PermissionMap{{"permission", std::move(wanted.permissions)}};
  user.Superuser = wanted.superuser;
  const auto response = VornInstance().UpdateUser(user);
  bool written = false;
  if (!response) {
    Log().Error("Error occur in updating the user's roles. Error: " + response.error().message);
    audit.error = response.error().message;
  } else if (response->status == 200) {
    Log().Info("new roles: user=" + user.Name + ", roles: " + Join(wanted.applied, ", "));
    written = true;
  } else {
    Log().Error("Error occur in updating the user's roles. http status code: " +
                std::to_string(response->status));
    audit.error =
        "the management center answered with http status " + std::to_string(response->status);
  }
  if (written) {
    audit.roles_after = std::move(wanted.applied);
    audit.superuser_after = wanted.superuser;
  } else {
    audit.outcome = "failed";
  }
  WriteAudit(audit);
  return written;
}

// The role map, read a second time after a pause (with the session lock released) when the first
// read fails or is empty. An error (already logged) when the roles cannot be had.
Outcome<RoleMap> ReadRoles(PassSession& session, platform::Sleeper& sleeper) {
  auto roles = GetRoles();
  if (roles && !roles->empty()) return std::move(*roles);
  session.Close();
  sleeper.Sleep(kRolesRetryWait);
  if (auto opened = session.Open(); !opened) return EndPass(opened.error().message);
  roles = GetRoles();
  if (!roles) return EndPass("Error occur in loading all roles. Error: " + roles.error().message);
  if (roles->empty()) {
    // Writing permissions without role URLs would strip every administrator of its roles.
    return EndPass(
        "Error occur in loading all roles. Error: the management center listed no roles");
  }
  return std::move(*roles);
}

// The administrators' URLs by name; a later element of the same name wins. Nothing when the
// listing cannot be read whole.
std::optional<std::map<std::string, std::string>> ReadAdminUrls() {
  const auto listing = VornUsers("");
  if (!listing) return std::nullopt;
  std::map<std::string, std::string> urls;
  for (const auto& entry : *listing) urls[Member(entry, "name")] = Member(entry, "href");
  return urls;
}

Outcome<> RolePass(PassSession& session, platform::Sleeper& sleeper, PassCounts& counts) {
  if (auto opened = session.Open(); !opened) return EndPass(opened.error().message);
  const auto roles = ReadRoles(session, sleeper);
  if (!roles) return std::unexpected(roles.error());
  const auto admin_urls = ReadAdminUrls();
  if (!admin_urls) {
    return EndPass(
        "Failed to communicate with Velmora VORN in order to load exists users. ensure the "
        "hostname and the --key are correct");
  }
  const auto user_roles = MapUsersToRoles();
  if (!user_roles) {
    return EndPass("Error occur in reading the role groups, no roles are written. Error: " +
                   user_roles.error().message);
  }

  for (const auto& [name, member] : *user_roles) {
    if (member.groups.empty()) continue;
    const auto url = admin_urls->find(name);
    if (url == admin_urls->end()) continue;  // gone since the groups were read
    auto user = GetUserData(url->second);
    if (!user) {
      // Later administrators wait for the next pass.
      return EndPass("Error occur in loading user's VORN data. Error: " + user.error().message);
    }
    WantedRoles wanted = WantedFor(member.groups, *roles);
    // Only the administrator that stands for this LDAP user follows its groups: one made by hand,
    // or linked to another user, that shares the name keeps its permissions.
    if (user->LdapUser != member.ldap_user) {
      Log().Info("User " + name + " keeps its roles: it is not backed by the LDAP user " +
                 member.ldap_user);
      if (!lib::CompareRoles(HeldPermissions(*user), wanted.permissions)) {
        WriteAudit(AuditRecord{
            .action = "roles",
            .admin = name,
            .cause = AuditCause::Reconciliation(),
            .roles_before = RoleNamesOf(HeldPermissions(*user), *roles),
            .superuser_before = user->Superuser,
            .outcome = "refused",
            .reason = "not backed by the LDAP user " + member.ldap_user,
            .more = {{"roles_wanted", Join(wanted.applied, ", ")}},
        });
      }
      continue;
    }
    if (lib::CompareRoles(HeldPermissions(*user), wanted.permissions)) continue;
    if (WriteRoles(*user, std::move(wanted), *roles)) ++counts.roles_written;
    // The pause lets waiting API requests have the session.
    session.Close();
    sleeper.Sleep(kPauseAfterWrite);
    if (auto opened = session.Open(); !opened) return EndPass(opened.error().message);
  }
  return {};
}

// --- Deleted-user detection ---

// The names of the administrators backed by an LDAP user that are no assigned user's nickname:
// the only ones the pass may delete, and so the only ones to look up in the directory.
Outcome<std::vector<std::string>> DeletionCandidates(const std::set<std::string>& assigned) {
  PassSession session;
  if (auto opened = session.Open(); !opened) return std::unexpected(opened.error());
  auto admins = LdapBackedAdmins();
  if (!admins) return Wrap("reading the administrators", admins.error());
  std::vector<std::string> candidates;
  for (const vorn::UserData& admin : *admins) {
    if (!assigned.contains(admin.Name)) candidates.push_back(admin.Name);
  }
  return candidates;
}

// An administrator the deleted-user pass is to delete, with the state it is deleted in.
struct DueAdmin {
  std::string name;
  bool enabled = false;
  bool superuser = false;
};

// The administrators to delete, read again under the lock that the deletions hold: backed by an
// LDAP user, named like a directory user, not assigned.
Outcome<std::vector<DueAdmin>> AdministratorsDue(const std::set<std::string>& assigned,
                                                 const std::set<std::string>& directory) {
  const auto listing = VornUsers("");
  if (!listing) return Wrap("reading the administrators", listing.error());
  std::vector<DueAdmin> due;
  for (const AdminEntry& entry : *listing) {
    const std::string name = Member(entry, "name");
    if (assigned.contains(name) || !directory.contains(name)) continue;
    auto details = GetUserVORNInfo(Member(entry, "href"));
    if (!details) return Wrap("reading the administrators", details.error());
    // Only administrators that stand for an Azure AD user are removed: one made by hand (the
    // connector's own API account among them) may share a nickname by chance.
    if (details->LdapUser.empty()) {
      Log().Info("User " + name + " is not deleted: it is not backed by an LDAP user");
      WriteAudit(AuditRecord{.action = "delete",
                             .admin = name,
                             .cause = AuditCause::Reconciliation(),
                             .enabled_before = details->Enabled,
                             .superuser_before = details->Superuser,
                             .outcome = "refused",
                             .reason = "not backed by an LDAP user"});
      continue;
    }
    due.push_back(DueAdmin{name, details->Enabled, details->Superuser});
  }
  return due;
}

}  // namespace

const std::vector<std::string>& RoleGroupNames() {
  static const std::vector<std::string> names = {"Editor",      "Operator",        "Owner",
                                                 "Viewer",      "Superuser",       "NSX Role",
                                                 "Logs Viewer", "Reports Manager", "Monitor"};
  return names;
}

Outcome<UserRoles> MapUsersToRoles() {
  auto& vorn = VornInstance();
  const auto names = GetAllUsersName();
  if (!names) return Wrap("reading the administrators", names.error());
  const std::set<std::string> admin_names(names->begin(), names->end());

  const auto units = UsersUnits();
  if (!units) return std::unexpected(units.error());

  UserRoles user_roles;
  for (const auto& unit : *units) {
    const auto groups = vorn.FindAllGroups(Member(unit, "href"));
    if (!groups) return Fail(platform::Wrap("reading the groups of AADDC Users", groups.error()));
    for (const auto& group : *groups) {
      const std::string group_name = Member(group, "name");
      if (!lib::StringInSlice(group_name, RoleGroupNames())) continue;
      const auto members = vorn.FindAllUsers(Member(group, "href"));
      if (!members) {
        return Fail(platform::Wrap("reading the members of the group " + group_name,
                                   members.error()));
      }
      for (const auto& member : *members) {
        vorn::LDAPUser user;
        if (auto read = vorn.ExternalAldapUser(Member(member, "href"), user); !read) {
          return Fail(platform::Wrap("reading a member of the group " + group_name, read.error()));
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

Outcome<> ApplyRoles(platform::Sleeper& sleeper, PassCounts* counts) {
  PassCounts ignored;
  PassSession session;
  return RolePass(session, sleeper, counts != nullptr ? *counts : ignored);
}

Outcome<> DetectDeletedUsers(PassCounts* counts) {
  PassCounts ignored;
  if (counts == nullptr) counts = &ignored;
  const auto& config = platform::ConfigStore::Global();
  // Azure AD first, without the session lock: each run of the CLI takes a second or two.
  const std::string app_name = config.GetString(lib::kAppName);
  const auto principals = GetAppAssignedUsers(app_name);
  if (!principals) return Fail(principals.error());
  const auto assigned = GetAssignedUsersNames(*principals);
  if (!assigned) return Fail(assigned.error());

  const auto candidates = DeletionCandidates(*assigned);
  if (!candidates) return std::unexpected(candidates.error());
  const auto directory = FindDirectoryUsers(*candidates);
  if (!directory) return Fail(directory.error());

  PassSession session;
  if (auto opened = session.Open(); !opened) return std::unexpected(opened.error());
  const auto due = AdministratorsDue(*assigned, *directory);
  if (!due) return std::unexpected(due.error());

  // A sudden mass of deletions is more likely a wrong read or setting than a real departure.
  const long long limit = config.GetInt(lib::kMaxDeletionsPerPass);
  std::vector<std::string> names;
  for (const DueAdmin& admin : *due) names.push_back(admin.name);
  if (limit >= 0 && static_cast<long long>(due->size()) > limit) {
    const std::string limit_text =
        "more than MAX_DELETIONS_PER_PASS (" + std::to_string(limit) + ")";
    WriteAudit(AuditRecord{
        .action = "delete",
        .admin = Join(names, ", "),
        .cause = AuditCause::Reconciliation(),
        .outcome = "refused",
        .reason = "the pass would delete " + limit_text,
        .more = {{"count", std::to_string(due->size())}, {"names", Join(names, ", ")}}});
    return Fail("the deleted-user pass deletes nobody: " + std::to_string(due->size()) +
                " administrators would be deleted, " + limit_text + ": " + Join(names, ", "));
  }
  for (const DueAdmin& admin : *due) {
    AuditRecord audit{.action = "delete",
                      .admin = admin.name,
                      .cause = AuditCause::Reconciliation(),
                      .enabled_before = admin.enabled,
                      .superuser_before = admin.superuser};
    if (auto deleted = DeleteVornUser(admin.name); !deleted) {
      audit.outcome = "failed";
      audit.error = deleted.error().message;
      WriteAudit(audit);
      return deleted;
    }
    ++counts->administrators_deleted;
    Log().Info("User " + admin.name + " is been deleted");
    WriteAudit(audit);
  }
  return {};
}

}  // namespace cmd
