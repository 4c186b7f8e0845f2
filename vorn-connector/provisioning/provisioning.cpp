#include "provisioning/provisioning.hpp"

#include <utility>

#include "settings/settings.hpp"
#include "vornlib/list_answer.hpp"

namespace connector::provisioning {
namespace {

using platform::ErrorKind;
using platform::Fail;
using platform::Wrap;

// A lower layer's error that means "nothing is known" here, whatever it was below (a request the
// client could not build, a record that does not decode).
std::unexpected<platform::Error> Unavailable(const platform::Error& error) {
  const bool kept = error.kind == ErrorKind::kSession || error.kind == ErrorKind::kNotFound;
  return Fail(kept ? error : platform::WithKind(error, ErrorKind::kUnavailable));
}

}  // namespace

std::string UserIdOf(std::string_view ldap_user) {
  const auto slash = ldap_user.rfind('/');
  return std::string(slash == std::string_view::npos ? ldap_user : ldap_user.substr(slash + 1));
}

std::string Member(const vornlib::Element& element, const std::string& name) {
  const auto found = element.find(name);
  return found == element.end() ? std::string() : found->second;
}

vornlib::Permission RolePermission(const RoleMap& roles, std::string_view role,
                                   const vornlib::Client& vorn) {
  const auto found = roles.find(std::string(role));
  return vornlib::Permission{
      .GrantedDomainRef = vorn.FixedUrl("elements/admin_domain/1"),
      .GrantedElements = std::vector<std::string>{vorn.FixedUrl("elements/access_control_list/7")},
      .RoleRef = found == roles.end() ? std::string() : found->second,
  };
}

DefaultPermissions BuildDefaultPermissions(const RoleMap& roles,
                                           const platform::ConfigStore& config,
                                           const vornlib::Client& vorn) {
  std::vector<vornlib::Permission> granted;
  std::vector<std::string> names;
  bool superuser = false;
  if (config.GetBool(settings::kPermissionSuperUser)) {
    granted.push_back(RolePermission(roles, settings::kSuperuserRole, vorn));
    names.emplace_back(settings::kSuperuserRole);
    superuser = true;
  } else {
    for (const auto& setting : settings::kRoleSettings) {
      if (!config.GetBool(setting.key)) continue;
      granted.push_back(RolePermission(roles, setting.role, vorn));
      names.emplace_back(setting.role);
    }
  }
  return DefaultPermissions{
      .permissions = vornlib::PermissionMap{{"permission", std::move(granted)}},
      .superuser = superuser,
      .role_names = std::move(names),
  };
}

// The "result" list of the administrator listing. A listing that does not decode (a maintenance
// page answered with 200) is an error: read as empty, it would report every user gone.
Result<std::vector<AdminEntry>> Provisioning::ReadListing(Session& session) {
  auto body = session.GetAllAdmins();
  if (!body) return Unavailable(body.error());
  auto decoded = vornlib::utils::ResponseToMap(*body);
  if (!decoded) {
    return Unavailable(Wrap("the administrator listing does not decode", decoded.error()));
  }
  auto result = decoded->find("result");
  if (result == decoded->end()) {
    return Fail("the administrator listing does not decode: it has no \"result\" list",
                ErrorKind::kUnavailable);
  }
  return std::move(result->second);
}

Result<vornlib::UserData> Provisioning::ReadDetails(Session& session, const std::string& href) {
  auto response = session.GetHttp(href);
  if (!response) return Unavailable(response.error());
  if (response->status != 200) {
    return Fail("reading the administrator " + href + " answered with http status " +
                    std::to_string(response->status),
                ErrorKind::kUnavailable, response->status);
  }
  vornlib::UserData details;
  if (auto decoded = vornlib::Decode(response->body, details); !decoded) {
    return Unavailable(Wrap("reading the administrator " + href, decoded.error()));
  }
  return details;
}

// The administrators that `id` designates within `scope`, with their details: the first only, or
// with `all` every one. An id that is empty once cut at "@" designates nobody, and an
// administrator without an LDAP user has no user id to be found by.
Result<std::vector<Provisioning::Match>> Provisioning::FindAdmins(Session& session,
                                                                  std::string_view id, bool all,
                                                                  Scope scope) {
  auto listing = ReadListing(session);
  if (!listing) return Fail(listing.error());
  if (const auto at = id.find('@'); at != std::string_view::npos) id = id.substr(0, at);
  std::vector<Match> matches;
  if (id.empty()) return matches;
  for (AdminEntry& entry : *listing) {
    auto details = ReadDetails(session, Member(entry, "href"));
    if (!details) return Fail(details.error());
    const bool backed = !details->LdapUser.empty();
    if (scope == Scope::kLdapBacked && !backed) continue;
    if (Member(entry, "name") == id || (backed && UserIdOf(details->LdapUser) == id)) {
      matches.push_back(Match{std::move(entry), std::move(*details)});
      if (!all) break;
    }
  }
  return matches;
}

Result<std::vector<AdminEntry>> Provisioning::VornUsers(Session& session, std::string_view id,
                                                        Scope scope) {
  if (id.empty()) return ReadListing(session);
  auto matches = FindAdmins(session, id, /*all=*/false, scope);
  if (!matches) return Fail(matches.error());
  std::vector<AdminEntry> entries;
  for (Match& match : *matches) entries.push_back(std::move(match.entry));
  return entries;
}

Result<std::vector<vornlib::UserData>> Provisioning::VornUserDetailsById(Session& session,
                                                                         std::string_view id) {
  auto matches = FindAdmins(session, id, /*all=*/false, Scope::kLdapBacked);
  if (!matches) return Fail(matches.error());
  std::vector<vornlib::UserData> details;
  for (Match& match : *matches) details.push_back(std::move(match.details));
  return details;
}

Result<std::vector<DesignatedAdmin>> Provisioning::AdminsWithDetailsDesignatedBy(
    Session& session, std::string_view id) {
  auto matches = FindAdmins(session, id, /*all=*/true, Scope::kLdapBacked);
  if (!matches) return Fail(matches.error());
  std::vector<DesignatedAdmin> admins;
  for (Match& match : *matches) {
    admins.push_back(DesignatedAdmin{std::move(match.entry), std::move(match.details)});
  }
  return admins;
}

Result<std::vector<vornlib::UserData>> Provisioning::VornUsersWithDetails(
    Session& session, const std::vector<AdminEntry>& users) {
  std::vector<vornlib::UserData> details;
  details.reserve(users.size());
  for (const AdminEntry& entry : users) {
    auto read = ReadDetails(session, Member(entry, "href"));
    if (!read) return Fail(read.error());
    details.push_back(std::move(*read));
  }
  return details;
}

Result<std::vector<vornlib::UserData>> Provisioning::LdapBackedAdmins(Session& session) {
  auto users = ReadListing(session);
  if (!users) return Fail(users.error());
  auto details = VornUsersWithDetails(session, *users);
  if (!details) return details;
  std::erase_if(*details, [](const vornlib::UserData& user) { return user.LdapUser.empty(); });
  return details;
}

Result<std::vector<vornlib::Element>> Provisioning::UsersUnits(Session& session) {
  auto domain = session.ExternalLdapDomain(config_.GetString(settings::kLdapDomain));
  if (!domain) return Unavailable(domain.error());
  const std::string url = Member(*domain, "href") + "/browse";
  auto browsed = session.GetHttp(url);
  if (!browsed) return Unavailable(Wrap("browsing the LDAP domain", browsed.error()));
  if (browsed->status != 200) {
    return Fail("browsing the LDAP domain answered with http status " +
                    std::to_string(browsed->status),
                ErrorKind::kUnavailable, browsed->status);
  }
  auto listed = vornlib::utils::ResponseToMap(browsed->body);
  if (!listed) return Unavailable(Wrap("browsing the LDAP domain", listed.error()));
  std::vector<vornlib::Element> units;
  for (auto& element : (*listed)["result"]) {
    if (Member(element, "name") == kUsersUnit) units.push_back(std::move(element));
  }
  return units;
}

// The "self" URL of the LDAP user named `name` in the units "AADDC Users" of the configured
// domain; the last one found wins. kNotFound only when every unit and user record was read.
Result<std::string> Provisioning::FindLdapUserUrl(Session& session, const std::string& name,
                                                  std::string& auth_method) {
  auto ldap = session.FindExternalLdap();
  if (!ldap) return Unavailable(ldap.error());
  auth_method = Member(*ldap, "href");
  auto units = UsersUnits(session);
  if (!units) return Fail(units.error());

  std::string url;
  for (const auto& unit : *units) {
    auto users = session.FindAllUsers(Member(unit, "href"));
    if (!users) return Unavailable(Wrap("reading the unit AADDC Users", users.error()));
    for (const auto& user_element : *users) {
      vornlib::LDAPUser user;
      if (auto read = session.ExternalAldapUser(Member(user_element, "href"), user); !read) {
        return Unavailable(Wrap("reading an LDAP user of the unit AADDC Users", read.error()));
      }
      if (user.Name != name) continue;
      url.clear();
      for (const auto& link :
           user.Link.value_or(std::vector<std::map<std::string, std::string>>{})) {
        if (Member(link, "rel") == "self") url = Member(link, "href");
      }
    }
  }
  if (url.empty()) {
    return Fail("no LDAP user " + name + " found in the domain " +
                    config_.GetString(settings::kLdapDomain),
                ErrorKind::kNotFound);
  }
  return url;
}

Result<vornlib::UserData> Provisioning::GetUserVORNInfo(Session& session,
                                                        const std::string& href) {
  return ReadDetails(session, href);
}

Result<std::vector<std::string>> Provisioning::GetAllUsersName(Session& session) {
  auto listing = ReadListing(session);
  if (!listing) return Fail(listing.error());
  std::vector<std::string> names;
  names.reserve(listing->size());
  for (const auto& entry : *listing) names.push_back(Member(entry, "name"));
  return names;
}

Result<vornlib::UserData> Provisioning::GetUserData(Session& session, const std::string& userUrl) {
  return ReadDetails(session, userUrl);
}

Result<RoleMap> Provisioning::GetRoles(Session& session) {
  auto response = session.GetHttp(session.FixedUrl("elements/role"));
  if (!response) return Unavailable(response.error());
  if (response->status != 200) {
    return Fail("the roles list answered with http status " + std::to_string(response->status),
                ErrorKind::kUnavailable, response->status);
  }
  auto decoded = vornlib::utils::ResponseToMap(response->body);
  if (!decoded) return Unavailable(Wrap("the roles list does not decode", decoded.error()));
  RoleMap roles;
  for (const auto& role : (*decoded)["result"]) roles[Member(role, "name")] = Member(role, "href");
  return roles;
}

Result<> Provisioning::validateUser(Session& session, std::string_view userName) {
  if (userName.empty()) return Fail("user does not exists: ", ErrorKind::kNotFound);
  auto users = VornUsers(session, userName, Scope::kAny);
  if (!users) return Fail(users.error());
  if (users->empty()) {
    return Fail("user does not exists: " + std::string(userName), ErrorKind::kNotFound);
  }
  if (users->size() > 1) {
    return Fail("more then one user exists with the same user name", ErrorKind::kConflict);
  }
  return {};
}

Result<DefaultPermissions> Provisioning::generateDefaultPermissions(Session& session) {
  auto roles = GetRoles(session);
  if (!roles) {
    log_.Error("Error in getting all exist roles from VORN: " + roles.error().message);
    return Fail(roles.error());
  }
  return BuildDefaultPermissions(*roles, config_, vorn_);
}

Result<Creation> Provisioning::CreateUser(Session& session, const std::string& userName,
                                          bool active) {
  std::string auth_method;
  // No administrator is created without the LDAP user behind it: an empty user id would make
  // every later request for the user fail.
  auto ldap_user = FindLdapUserUrl(session, userName, auth_method);
  if (!ldap_user) return Fail(ldap_user.error());

  auto defaults = generateDefaultPermissions(session);
  if (!defaults) return Fail(defaults.error());

  const vornlib::UserCreation user{
      vornlib::UserFields{
          .Name = userName,
          .Enabled = active,
          .AllowSudo = config_.GetBool(settings::kAllowSudo),
          .ConsoleSuperuser = config_.GetBool(settings::kConsoleSuperUser),
          .AllowedToLoginInShared = config_.GetBool(settings::kAllowToLogInShared),
          .EngineTarget = std::vector<std::string>{},
          .LocalAdmin = false,
          .Superuser = defaults->superuser,
          .CanUseApi = config_.GetBool(settings::kCanUseApi),
          .Comment = {},
          .AuthMethod = auth_method,
          .LdapUser = *ldap_user,
      },
      /*Permissions=*/std::move(defaults->permissions),
  };

  auto response = session.CreateAdmin(user);
  if (!response) {
    if (response.error().kind == ErrorKind::kSession) return Fail(response.error());
    log_.Debug("Error4: " + response.error().message);
    return Fail(platform::WithKind(response.error(), ErrorKind::kRefused));
  }
  if (response->status == 422) {
    return Fail("User name " + userName + " is already exist", ErrorKind::kConflict, 422);
  }
  if (response->status != 201) {
    return Fail("unexpected http status code: " + std::to_string(response->status) +
                    " is recieved ",
                ErrorKind::kRefused, response->status);
  }
  return Creation{.url = *ldap_user,
                  .roles = std::move(defaults->role_names),
                  .superuser = user.Superuser};
}

Result<> Provisioning::EnableDisableUser(Session& session, std::string_view userId, bool enabled,
                                         SwitchReport* report) {
  SwitchReport ignored;
  if (report == nullptr) report = &ignored;
  auto matches = FindAdmins(session, userId, /*all=*/false, Scope::kLdapBacked);
  if (!matches) return Fail(matches.error());
  if (matches->empty()) return Fail("user not found", ErrorKind::kNotFound);
  const auto& [entry, details] = matches->front();
  report->admin = Member(entry, "name");
  report->enabled_before = details.Enabled;
  if (details.Enabled == enabled) return {};
  report->attempted = true;

  // The management center only flips the state, so it is asked only when the state differs.
  auto response = session.DisableEnableUser(Member(entry, "name"), Member(entry, "href"));
  if (!response) return Unavailable(response.error());
  if (response->status != 200) {
    return Fail("unexpected http status: " + std::to_string(response->status) + " ",
                ErrorKind::kRefused, response->status);
  }
  return {};
}

Result<> Provisioning::DeleteVornUser(Session& session, const std::string& userName) {
  auto response = session.DeleteAdmin(userName);
  if (!response) return Unavailable(response.error());
  if (response->status != 204) {
    return Fail("got unexpected http status code: " + std::to_string(response->status) +
                    " from deleting a user",
                ErrorKind::kRefused, response->status);
  }
  return {};
}

}  // namespace connector::provisioning
