#include "cmd/vornapi.hpp"

#include <condition_variable>
#include <mutex>

#include "lib/configuration.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"
#include "vornlib/utils/response_to_map.hpp"

namespace cmd {
namespace {

std::unexpected<Failure> Fail(std::string message, FailureKind kind = FailureKind::kFailed) {
  return std::unexpected(Failure{std::move(message), kind});
}

std::unexpected<Failure> Fail(const platform::Error& error,
                              FailureKind kind = FailureKind::kFailed) {
  return Fail(error.message, kind);
}

Outcome<> Login() {
  if (auto opened = VornInstance().Login(); !opened)
    return Fail(opened.error(), FailureKind::kSession);
  return {};
}

Outcome<> Logout() {
  if (auto closed = VornInstance().Logout(); !closed) {
    return Fail(closed.error(), FailureKind::kSession);
  }
  return {};
}

std::string Member(const AdminEntry& entry, const std::string& name) {
  const auto found = entry.find(name);
  return found == entry.end() ? std::string() : found->second;
}

// The "result" list of the administrator listing; a listing that does not decode counts as empty.
Outcome<std::vector<AdminEntry>> ReadListing() {
  auto body = VornInstance().GetAllAdmins();
  if (!body) return Fail(body.error());
  auto decoded = utils::ResponseToMap(*body);
  if (!decoded) return std::vector<AdminEntry>{};
  auto result = decoded->find("result");
  if (result == decoded->end()) return std::vector<AdminEntry>{};
  return std::move(result->second);
}

// The order in which units get the session: first come, first served (a ticket lock). The
// session lock alone lets the thread that just released it take it again at once.
struct Turns {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned long long next_ticket = 0;
  unsigned long long now_serving = 0;
};

Turns& TheTurns() {
  static Turns turns;
  return turns;
}

struct Match {
  AdminEntry entry;
  UserInfo details;
};

// The administrators that `id` designates, with their details: the first only, or with `all`
// every one. An id that is empty once cut at "@" designates nobody, and an administrator without an
// LDAP user has no user id to be found by.
Outcome<std::vector<Match>> FindAdmins(std::string_view id, bool all) {
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  auto listing = ReadListing();
  if (!listing) return std::unexpected(listing.error());
  if (const auto at = id.find('@'); at != std::string_view::npos) id = id.substr(0, at);
  std::vector<Match> matches;
  if (!id.empty()) {
    for (AdminEntry& entry : *listing) {
      auto details = GetUserVORNInfo(Member(entry, "href"));
      if (!details) return std::unexpected(details.error());
      if (Member(entry, "name") == id || UserIdOf(details->LdapUser) == id) {
        matches.push_back(Match{std::move(entry), std::move(*details)});
        if (!all) break;
      }
    }
  }
  if (auto closed = Logout(); !closed) return std::unexpected(closed.error());
  return matches;
}

std::vector<AdminEntry> EntriesOf(std::vector<Match>& matches) {
  std::vector<AdminEntry> entries;
  for (Match& match : matches) entries.push_back(std::move(match.entry));
  return entries;
}

Outcome<UserInfo> ReadDetails(const std::string& href) {
  auto response = VornInstance().GetHttp(href);
  if (!response) return Fail(response.error());
  auto details = DecodeUserInfo(response->body);
  if (!details) return Fail(details.error());
  return std::move(*details);
}

// The "self" URL of the LDAP user named `name` in the units "AADDC Users" of the configured
// domain; the last one found wins. Empty when there is none.
Outcome<std::string> FindLdapUserUrl(const std::string& name, std::string& auth_method) {
  auto& vorn = VornInstance();
  auto ldap = vorn.FindExternalLdap();
  if (!ldap) return Fail(ldap.error());
  auth_method = Member(*ldap, "href");
  const std::string domain_name = platform::ConfigStore::Global().GetString(lib::kLdapDomain);
  auto domain = vorn.ExternalLdapDomain(domain_name);
  if (!domain) return Fail(domain.error());
  auto browsed = vorn.GetHttp(Member(*domain, "href") + "/browse");
  if (!browsed) return Fail(browsed.error());
  auto units = utils::ResponseToMap(browsed->body);
  if (!units) return Fail(units.error());

  std::string url;
  for (const auto& unit : (*units)["result"]) {
    if (Member(unit, "name") != "AADDC Users") continue;
    auto users = vorn.FindAllUsers(Member(unit, "href"));
    if (!users) continue;  // an unreadable unit holds no users
    for (const auto& user_element : *users) {
      vorn::LDAPUser user;
      (void)vorn.ExternalAldapUser(Member(user_element, "href"), user);  // compared as read
      if (user.Name != name) continue;
      url.clear();
      for (const auto& link :
           user.Link.value_or(std::vector<std::map<std::string, std::string>>{})) {
        if (Member(link, "rel") == "self") url = Member(link, "href");
      }
    }
  }
  if (url.empty()) {
    return Fail("no LDAP user " + name + " found in the domain " + domain_name);
  }
  return url;
}

}  // namespace

vorn::Vorn& VornInstance() {
  static vorn::Vorn instance;
  return instance;
}

vorn::Permission RolePermission(const RoleMap& roles, std::string_view role,
                                const vorn::Vorn& vorn) {
  const auto found = roles.find(std::string(role));
  return vorn::Permission{
      .GrantedDomainRef = vorn.FixedUrl("elements/admin_domain/1"),
      .GrantedElements = std::vector<std::string>{vorn.FixedUrl("elements/access_control_list/7")},
      .RoleRef = found == roles.end() ? std::string() : found->second,
  };
}

WorkUnit::Turn::Turn() {
  Turns& turns = TheTurns();
  std::unique_lock lock(turns.mutex);
  const unsigned long long mine = turns.next_ticket++;
  turns.changed.wait(lock, [&] { return turns.now_serving == mine; });
}

WorkUnit::Turn::~Turn() {
  Turns& turns = TheTurns();
  {
    std::lock_guard lock(turns.mutex);
    ++turns.now_serving;
  }
  turns.changed.notify_all();
}

Outcome<> WorkUnit::End() {
  if (auto ended = unit_.End(); !ended) return Fail(ended.error(), FailureKind::kSession);
  return {};
}

Outcome<std::vector<AdminEntry>> VornUsers(std::string_view id) {
  if (!id.empty()) {
    auto matches = FindAdmins(id, /*all=*/false);
    if (!matches) return std::unexpected(matches.error());
    return EntriesOf(*matches);
  }
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  auto listing = ReadListing();
  if (!listing) return listing;
  if (auto closed = Logout(); !closed) return std::unexpected(closed.error());
  return listing;
}

Outcome<std::vector<AdminEntry>> AdminsDesignatedBy(std::string_view id) {
  auto matches = FindAdmins(id, /*all=*/true);
  if (!matches) return std::unexpected(matches.error());
  return EntriesOf(*matches);
}

Outcome<std::vector<UserInfo>> VornUserDetailsById(std::string_view id) {
  auto matches = FindAdmins(id, /*all=*/false);
  if (!matches) return std::unexpected(matches.error());
  std::vector<UserInfo> details;
  for (Match& match : *matches) details.push_back(std::move(match.details));
  return details;
}

Outcome<std::vector<UserInfo>> VornUsersWithDetails(const std::vector<AdminEntry>& users) {
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  std::vector<UserInfo> details;
  details.reserve(users.size());
  for (const AdminEntry& entry : users) {
    auto read = ReadDetails(Member(entry, "href"));
    if (!read) return std::unexpected(read.error());
    details.push_back(std::move(*read));
  }
  if (auto closed = Logout(); !closed) return std::unexpected(closed.error());
  return details;
}

Outcome<UserInfo> GetUserVORNInfo(const std::string& href) {
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  auto details = ReadDetails(href);
  if (!details) return details;
  if (auto closed = Logout(); !closed) return std::unexpected(closed.error());
  return details;
}

Outcome<std::vector<std::string>> GetAllUsersName() {
  auto body = VornInstance().GetAllAdmins();
  if (!body) return Fail(body.error());
  auto decoded = utils::ResponseToMap(*body);
  if (!decoded) return Fail(decoded.error());
  std::vector<std::string> names;
  for (const auto& entry : (*decoded)["result"]) names.push_back(Member(entry, "name"));
  return names;
}

Outcome<vorn::UserData> GetUserData(const std::string& userUrl) {
  auto response = VornInstance().GetHttp(userUrl);
  if (!response) return Fail(response.error());
  vorn::UserData user;
  if (auto decoded = vorn::Decode(response->body, user); !decoded) return Fail(decoded.error());
  return user;
}

Outcome<RoleMap> GetRoles() {
  auto& vorn = VornInstance();
  auto response = vorn.GetHttp(vorn.FixedUrl("elements/role"));
  if (!response) return Fail(response.error());
  RoleMap roles;
  if (response->status != 200) return roles;
  auto decoded = utils::ResponseToMap(response->body);
  if (!decoded) return Fail(decoded.error());
  for (const auto& role : (*decoded)["result"]) roles[Member(role, "name")] = Member(role, "href");
  return roles;
}

Outcome<> validateUser(std::string_view userName) {
  if (userName.empty()) return Fail("user does not exists: ");
  auto users = VornUsers(userName);
  if (!users) return std::unexpected(users.error());
  if (users->empty()) return Fail("user does not exists: " + std::string(userName));
  if (users->size() > 1) return Fail("more then one user exists with the same user name");
  return {};
}

DefaultPermissions BuildDefaultPermissions(const RoleMap& roles,
                                           const platform::ConfigStore& config,
                                           const vorn::Vorn& vorn) {
  std::vector<vorn::Permission> granted;
  bool superuser = false;
  if (config.GetBool(lib::kPermissionSuperUser)) {
    granted.push_back(RolePermission(roles, lib::kSuperuserRole, vorn));
    superuser = true;
  } else {
    for (const auto& setting : lib::kRoleSettings) {
      if (config.GetBool(setting.key)) granted.push_back(RolePermission(roles, setting.role, vorn));
    }
  }
  return DefaultPermissions{
      .permissions = vorn::PermissionMap{{"permission", std::move(granted)}},
      .superuser = superuser,
  };
}

Outcome<DefaultPermissions> generateDefaultPermissions() {
  if (!VornInstance().SetCookie) {
    if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  }
  auto roles = GetRoles();
  if (!roles) {
    platform::log::Logger::Global().Error("Error in getting all exist roles from VORN: " +
                                          roles.error().message);
  }
  if (auto closed = Logout(); !closed) return std::unexpected(closed.error());
  return BuildDefaultPermissions(roles.value_or(RoleMap{}), platform::ConfigStore::Global(),
                                 VornInstance());
}

Creation CreateUser(const std::string& userName, bool active) {
  const auto failed = [](int status, const Failure& failure) {
    return Creation{.status = failure.kind == FailureKind::kSession ? 502 : status,
                    .error = failure};
  };
  if (auto opened = Login(); !opened) return failed(502, opened.error());

  std::string auth_method;
  // No administrator is created without the LDAP user behind it: an empty user id would make
  // every later request for the user fail.
  auto ldap_user = FindLdapUserUrl(userName, auth_method);
  if (!ldap_user) return failed(400, ldap_user.error());

  auto defaults = generateDefaultPermissions();
  if (!defaults) return failed(502, defaults.error());

  const auto& config = platform::ConfigStore::Global();
  const vorn::UserCreation user{
      .Name = userName,
      .Enabled = active,
      .AllowSudo = config.GetBool(lib::kAllowSudo),
      .ConsoleSuperuser = config.GetBool(lib::kConsoleSuperUser),
      .AllowedToLoginInShared = config.GetBool(lib::kAllowToLogInShared),
      .EngineTarget = std::vector<std::string>{},
      .LocalAdmin = false,
      .Superuser = defaults->superuser,
      .CanUseApi = config.GetBool(lib::kCanUseApi),
      .Comment = {},
      .AuthMethod = auth_method,
      .LdapUser = *ldap_user,
      .Permissions = std::move(defaults->permissions),
  };

  if (auto opened = Login(); !opened) return failed(502, opened.error());
  Creation creation{.url = *ldap_user};
  auto response = VornInstance().CreateAdmin(user);
  if (!response) {
    platform::log::Logger::Global().Debug("Error4: " + response.error().message);
    creation.status = vorn::kCreateAdminFailureStatus;
    creation.error = Failure{response.error().message};
  } else {
    creation.status = response->status;
    if (response->status == 422) {
      creation.error = Failure{"User name " + userName + " is already exist"};
    } else if (response->status != 201) {
      creation.error = Failure{"unexpected http status code: " + std::to_string(response->status) +
                               " is recieved "};
    }
  }
  if (auto closed = Logout(); !closed) return failed(502, closed.error());
  return creation;
}

Outcome<> EnableDisableUser(std::string_view userId, bool enabled) {
  auto matches = FindAdmins(userId, /*all=*/false);
  if (!matches) return std::unexpected(matches.error());
  if (matches->empty()) return Fail("user not found", FailureKind::kNotFound);
  const auto& [entry, details] = matches->front();
  if (details.Enable == enabled) return {};

  if (auto opened = Login(); !opened) return opened;
  // The management center only flips the state, so it is asked only when the state differs.
  auto response = VornInstance().DisableEnableUser(Member(entry, "name"), Member(entry, "href"));
  if (!response) return Fail(response.error());
  if (response->status != 200) {
    return Fail("unexpected http status: " + std::to_string(response->status) + " ");
  }
  return Logout();
}

Outcome<> DeleteVornUser(const std::string& userName) {
  if (auto opened = Login(); !opened) return opened;
  auto response = VornInstance().DeleteAdmin(userName);
  (void)VornInstance().Logout();  // every way out closes the session; its failure is ignored
  if (!response) return Fail(response.error());
  if (response->status != 204) {
    return Fail("got unexpected http status code: " + std::to_string(response->status) +
                " from deleting a user");
  }
  return {};
}

}  // namespace cmd
