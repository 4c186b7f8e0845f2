#include "cmd/reconcile.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string_view>

#include "cmd/azurecli.hpp"
#include "lib/configuration.hpp"
#include "lib/utils.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"
#include "vornlib/utils/response_to_map.hpp"

namespace cmd {
namespace {

using namespace std::chrono_literals;

// The unit of the LDAP domain that holds Azure AD's users and groups.
constexpr std::string_view kUsersUnit = "AADDC Users";
// A failed or empty roles read is tried once more after this wait.
constexpr std::chrono::milliseconds kRolesRetryWait = 120s;
// Written updates are spaced so that a pass does not flood the management center.
constexpr std::chrono::milliseconds kPauseAfterWrite = 1s;

// The groups that count as role groups: the management center's role names, letter case included.
const std::vector<std::string>& RoleNames() {
  static const std::vector<std::string> names = {"Editor",      "Operator",        "Owner",
                                                 "Viewer",      "Superuser",       "NSX Role",
                                                 "Logs Viewer", "Reports Manager", "Monitor"};
  return names;
}

std::unexpected<Failure> Fail(const platform::Error& error) {
  return std::unexpected(Failure{error.message});
}

std::string Member(const std::map<std::string, std::string>& element, const std::string& name) {
  const auto found = element.find(name);
  return found == element.end() ? std::string() : found->second;
}

std::string Join(const std::vector<std::string>& words, std::string_view separator) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += separator;
    text += word;
  }
  return text;
}

// True when some element of `list` equals `name` exactly.
bool InSlice(const std::vector<std::string>& list, const std::string& name) {
  return std::ranges::find(list, name) != list.end();
}

platform::log::Logger& Log() { return platform::log::Logger::Global(); }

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

// Writes `user` with the permissions of `wanted` and logs the outcome.
void WriteRoles(vorn::UserData& user, WantedRoles wanted) {
  user.Permissions = vorn::PermissionMap{{"permission", std::move(wanted.permissions)}};
  user.Superuser = wanted.superuser;
  const auto response = VornInstance().UpdateUser(user);
  if (!response) {
    Log().Error("Error occur in updating the user's roles. Error: " + response.error().message);
  } else if (response->status == 200) {
    Log().Info("new roles: user=" + user.Name + ", roles: " + Join(wanted.applied, ", "));
  } else {
    Log().Error("Error occur in updating the user's roles. http status code: " +
                std::to_string(response->status));
  }
}

// The role map, read a second time after a pause when the first read fails or is empty. Gives
// nothing (and logs why) when the roles cannot be had.
std::optional<RoleMap> ReadRoles(platform::Sleeper& sleeper) {
  auto roles = GetRoles();
  if (roles && !roles->empty()) return std::move(*roles);
  sleeper.Sleep(kRolesRetryWait);
  roles = GetRoles();
  if (!roles) {
    Log().Error("Error occur in loading all roles. Error: " + roles.error().message);
    return std::nullopt;
  }
  if (roles->empty()) {
    // The management center refused to list its roles (an expired session answers 401): writing
    // permissions without role URLs would strip every administrator of its roles.
    Log().Error("Error occur in loading all roles. Error: the management center listed no roles");
    return std::nullopt;
  }
  return std::move(*roles);
}

// The administrators' URLs by name; a later element of the same name wins.
std::optional<std::map<std::string, std::string>> ReadAdminUrls() {
  const auto listing = VornInstance().GetAllAdmins();
  if (!listing) return std::nullopt;
  std::map<std::string, std::string> urls;
  auto decoded = utils::ResponseToMap(*listing);
  if (!decoded) return urls;  // an undecodable listing counts as empty
  for (const auto& entry : (*decoded)["result"])
    urls[Member(entry, "name")] = Member(entry, "href");
  return urls;
}

void RolePass(platform::Sleeper& sleeper) {
  auto& vorn = VornInstance();
  if (!vorn.SetCookie) {
    if (auto opened = vorn.Login(); !opened) {
      Log().Error(opened.error().message);
      return;
    }
  }
  const auto roles = ReadRoles(sleeper);
  if (!roles) return;
  const auto admin_urls = ReadAdminUrls();
  if (!admin_urls) {
    Log().Error(
        "Failed to communicate with Velmora VORN in order to load exists users. ensure the "
        "hostname and the --key are correct");
    return;
  }

  const UserRoles user_roles = MapUsersToRoles().value_or(UserRoles{});
  for (const auto& [name, groups] : user_roles) {
    if (groups.empty()) continue;
    const auto url = admin_urls->find(name);
    auto user = GetUserData(url == admin_urls->end() ? std::string() : url->second);
    if (!user) {
      // Later administrators wait for the next pass.
      Log().Error("Error occur in loading user's VORN data. Error: " + user.error().message);
      return;
    }
    WantedRoles wanted = WantedFor(groups, *roles);
    if (lib::CompareRoles(HeldPermissions(*user), wanted.permissions)) continue;
    WriteRoles(*user, std::move(wanted));
    sleeper.Sleep(kPauseAfterWrite);
  }
}

// --- Deleted-user detection ---

// Deletes the administrators among `vorn_users` whose name is in `all_azure_users` and not in
// `assigned_user_names`, when an LDAP user backs them. Stops at the first failure.
Outcome<> deleteUsers(const std::vector<std::string>& assigned_user_names,
                      const std::vector<std::string>& all_azure_users,
                      const std::vector<AdminEntry>& vorn_users) {
  for (const AdminEntry& entry : vorn_users) {
    const std::string name = Member(entry, "name");
    if (InSlice(assigned_user_names, name) || !InSlice(all_azure_users, name)) continue;
    // Only administrators that stand for an Azure AD user are removed: one made by hand (the
    // connector's own API account among them) may share a nickname by chance.
    auto details = GetUserVORNInfo(Member(entry, "href"));
    if (!details) return std::unexpected(details.error());
    if (details->LdapUser.empty()) {
      Log().Info("User " + name + " is not deleted: it is not backed by an LDAP user");
      continue;
    }
    if (auto deleted = DeleteVornUser(name); !deleted) return deleted;
    Log().Info("User " + name + " is been deleted");
  }
  return {};
}

Outcome<> DeletedUserPass() {
  if (auto opened = VornInstance().Login(); !opened) {
    return std::unexpected(Failure{opened.error().message, FailureKind::kSession});
  }
  const auto& config = platform::ConfigStore::Global();
  auto ids = GetAppAssignedUsers(config.GetString(lib::kAppName));
  if (!ids) return Fail(ids.error());
  // The CLI lists nothing as one empty value: no assignment, and no user to look up.
  std::erase(*ids, std::string());
  const auto assigned = GetAssignedUsersNames(*ids);
  if (!assigned) return Fail(assigned.error());
  auto directory = GetAllAzureUsers();
  if (!directory) return Fail(directory.error());
  std::erase(*directory, std::string());

  const auto admins = VornUsers("");
  if (!admins) return std::unexpected(admins.error());
  return deleteUsers(*assigned, *directory, *admins);
}

}  // namespace

Outcome<UserRoles> MapUsersToRoles() {
  auto& vorn = VornInstance();
  const auto names = GetAllUsersName().value_or(std::vector<std::string>{});
  const std::set<std::string> admin_names(names.begin(), names.end());

  const auto domain =
      vorn.ExternalLdapDomain(platform::ConfigStore::Global().GetString(lib::kLdapDomain));
  if (!domain) return Fail(domain.error());
  const auto browsed = vorn.GetHttp(Member(*domain, "href") + "/browse");
  if (!browsed) return Fail(browsed.error());
  auto units = utils::ResponseToMap(browsed->body).value_or(utils::ResponseMap{});

  UserRoles user_roles;
  for (const auto& unit : units["result"]) {
    if (Member(unit, "name") != kUsersUnit) continue;
    // Unreadable groups or members count as none.
    const auto groups = vorn.FindAllGroups(Member(unit, "href"));
    for (const auto& group : groups.value_or(std::vector<vorn::Element>{})) {
      const std::string group_name = Member(group, "name");
      if (!lib::StringInSlice(group_name, RoleNames())) continue;
      const auto members = vorn.FindAllUsers(Member(group, "href"));
      for (const auto& member : members.value_or(std::vector<vorn::Element>{})) {
        vorn::LDAPUser user;
        if (!vorn.ExternalAldapUser(Member(member, "href"), user)) continue;
        if (admin_names.contains(user.Name)) user_roles[user.Name].push_back(group_name);
      }
    }
  }
  return user_roles;
}

void ApplyRoles(platform::Sleeper& sleeper) {
  WorkUnit unit;
  RolePass(sleeper);
  if (auto ended = unit.End(); !ended) Log().Error(ended.error().message);
}

Outcome<> DetectDeletedUsers() {
  WorkUnit unit;
  auto detected = DeletedUserPass();
  if (auto ended = unit.End(); !ended) {
    if (detected) return ended;
    Log().Error(ended.error().message);  // the pass's own error goes back to the loop
  }
  return detected;
}

}  // namespace cmd
