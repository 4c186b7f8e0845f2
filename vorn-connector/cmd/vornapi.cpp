/*
 * Finds, creates, switches and deletes administrators on the management center, and looks up the
 * LDAP users and roles they need. Requests go through the one session record behind VornInstance,
 * and most public operations bracket their requests with Login and Logout, while the smaller
 * readers count on a session that is already open. Searches by user id meet in FindAdmins, which
 * joins the listing with the details of each candidate. Creation resolves the LDAP user first,
 * then the default permissions, and sends the new administrator last. Failures carry a kind, which
 * callers use to tell "not there" from "could not be read". Work units queue for their turn
 * through a ticket counter.
 */
#include "cmd/vornapi.hpp"

#include <condition_variable>
#include <mutex>

#include "lib/configuration.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"
#include "vornlib/utils/response_to_map.hpp"

namespace cmd {
namespace {

// The default kind is the cautious one: a failure counts as "could not be read" unless the call
// site knows better, so it isn't mistaken for a missing user.
std::unexpected<Failure> Fail(std::string message,
                              FailureKind kind = FailureKind::kUnavailable) {
  return std::unexpected(Failure{std::move(message), kind});
}

std::unexpected<Failure> Fail(const platform::Error& error,
                              FailureKind kind = FailureKind::kUnavailable) {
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

// Gives an empty string for a missing member, so callers can't tell a missing member from an empty
// one.
std::string Member(const AdminEntry& entry, const std::string& name) {
  const auto found = entry.find(name);
  return found == entry.end() ? std::string() : found->second;
}

// The "result" list of the administrator listing. A listing that does not decode (a maintenance
// page answered with 200) is an error: read as empty, it would report every user gone.
Outcome<std::vector<AdminEntry>> ReadListing() {
  auto body = VornInstance().GetAllAdmins();
  if (!body) return Fail(body.error());
  auto decoded = utils::ResponseToMap(*body);
  if (!decoded) return Fail(platform::Wrap("the administrator listing does not decode", decoded.error()));
  auto result = decoded->find("result");
  if (result == decoded->end()) {
    return Fail("the administrator listing does not decode: it has no \"result\" list");
  }
  return std::move(result->second);
}

// The order in which units get the session: first come, first served (a ticket lock). The
// session lock alone lets the thread that just released it take it again at once.
struct Turns {
  // Guards both counters. A unit holds it only while it takes a ticket or passes the turn on, not
  // while it works; waiting on `changed` releases it.
  std::mutex mutex;
  std::condition_variable changed;
  // Both counters start at 0, so the first unit draws ticket 0 and goes ahead at once. A second
  // one draws 1 and waits until the first has raised now_serving to 1.
  unsigned long long next_ticket = 0;
  unsigned long long now_serving = 0;
};

Turns& TheTurns() {
  // A function-local static is built on first use, and the language makes that first use
  // thread-safe, so units starting together share one queue.
  static Turns turns;
  return turns;
}

struct Match {
  AdminEntry entry;
  vorn::UserData details;
};

// The administrators that `id` designates within `scope`, with their details: the first only, or
// with `all` every one. An id that is empty once cut at "@" designates nobody, and an
// administrator without an LDAP user has no user id to be found by.
Outcome<std::vector<Match>> FindAdmins(std::string_view id, bool all, Scope scope) {
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  auto listing = ReadListing();
  if (!listing) return std::unexpected(listing.error());
  // Listing names and LDAP user ids are compared with the part before the first "@": "ann@example"
  // searches for "ann", and "@example" leaves nothing to search for.
  if (const auto at = id.find('@'); at != std::string_view::npos) id = id.substr(0, at);
  std::vector<Match> matches;
  if (!id.empty()) {
    for (AdminEntry& entry : *listing) {
      // The listing lacks the LDAP user, so each candidate costs one more read. If the third of
      // ten entries matches, a search for the first match reads three and a search with `all`
      // reads ten. One failed read ends the whole search, because a partial result could pass for
      // an absent user.
      auto details = GetUserVORNInfo(Member(entry, "href"));
      if (!details) return std::unexpected(details.error());
      // Without this test, an administrator with no LDAP user would be compared by an empty user
      // id. Under Scope::kAny such an administrator can still match by name.
      const bool backed = !details->LdapUser.empty();
      if (scope == Scope::kLdapBacked && !backed) continue;
      if (Member(entry, "name") == id || (backed && UserIdOf(details->LdapUser) == id)) {
        // The entry is moved out of the listing, which the loop doesn't visit again at this
        // position.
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

// The body of the administrator element at `url`; an answer other than 200 is an error.
Outcome<std::string> ReadAdministrator(const std::string& url) {
  auto response = VornInstance().GetHttp(url);
  if (!response) return Fail(response.error());
  // The status is checked before the body is handed on, so an error page isn't decoded as an
  // administrator.
  if (response->status != 200) {
    return Fail("reading the administrator " + url + " answered with http status " +
                std::to_string(response->status));
  }
  return std::move(response->body);
}

Outcome<vorn::UserData> ReadDetails(const std::string& href) {
  auto body = ReadAdministrator(href);
  if (!body) return std::unexpected(body.error());
  vorn::UserData details;
  if (auto decoded = vorn::Decode(*body, details); !decoded) {
    return Fail(platform::Wrap("reading the administrator " + href, decoded.error()));
  }
  return details;
}

// A vornlib lookup error: "not found" after a complete read, anything else a failed read.
std::unexpected<Failure> LookupFailure(const platform::Error& error) {
  // The two absence cases are recognized by comparing the message text with vornlib's constants,
  // so wrapping the error before this call would turn "not found" into "unavailable".
  const bool absent = error.message == vorn::kNoLdapServiceFound ||
                      error.message == vorn::kNoLdapDomainFound;
  return Fail(error, absent ? FailureKind::kNotFound : FailureKind::kUnavailable);
}

}  // namespace

// Works in two steps: it looks up the configured LDAP domain, then lists the domain's children
// through its "/browse" URL and keeps those named exactly kUsersUnit. More than one may come back.
// It doesn't log in, so the caller needs an open session.
Outcome<std::vector<vorn::Element>> UsersUnits() {
  auto& vorn = VornInstance();
  auto domain = vorn.ExternalLdapDomain(platform::ConfigStore::Global().GetString(lib::kLdapDomain));
  if (!domain) return LookupFailure(domain.error());
  const std::string url = Member(*domain, "href") + "/browse";
  auto browsed = vorn.GetHttp(url);
  if (!browsed) return Fail(platform::Wrap("browsing the LDAP domain", browsed.error()));
  if (browsed->status != 200) {
    return Fail("browsing the LDAP domain answered with http status " +
                std::to_string(browsed->status));
  }
  auto listed = utils::ResponseToMap(browsed->body);
  if (!listed) return Fail(platform::Wrap("browsing the LDAP domain", listed.error()));
  std::vector<vorn::Element> units;
  for (auto& element : (*listed)["result"]) {
    if (Member(element, "name") == kUsersUnit) units.push_back(std::move(element));
  }
  return units;
}

namespace {

// The "self" URL of the LDAP user named `name` in the units "AADDC Users" of the configured
// domain; the last one found wins. kNotFound only when every unit and user record was read.
Outcome<std::string> FindLdapUserUrl(const std::string& name, std::string& auth_method) {
  auto& vorn = VornInstance();
  auto ldap = vorn.FindExternalLdap();
  if (!ldap) return LookupFailure(ldap.error());
  // The LDAP service's own URL becomes the new administrator's authentication method. It is set
  // before the user search, so it may be filled even when that search fails.
  auth_method = Member(*ldap, "href");
  auto units = UsersUnits();
  if (!units) return std::unexpected(units.error());

  std::string url;
  for (const auto& unit : *units) {
    auto users = vorn.FindAllUsers(Member(unit, "href"));
    if (!users) return Fail(platform::Wrap("reading the unit AADDC Users", users.error()));
    for (const auto& user_element : *users) {
      vorn::LDAPUser user;
      if (auto read = vorn.ExternalAldapUser(Member(user_element, "href"), user); !read) {
        return Fail(platform::Wrap("reading an LDAP user of the unit AADDC Users", read.error()));
      }
      // No early exit after a hit: the search goes on through the remaining users and units, which
      // is what makes the last match win.
      if (user.Name != name) continue;
      // Starts afresh for each match, so a URL from an earlier user of the same name isn't kept
      // when the later one has no "self" link.
      url.clear();
      for (const auto& link :
           user.Link.value_or(std::vector<std::map<std::string, std::string>>{})) {
        if (Member(link, "rel") == "self") url = Member(link, "href");
      }
    }
  }
  if (url.empty()) {
    return Fail("no LDAP user " + name + " found in the domain " +
                    platform::ConfigStore::Global().GetString(lib::kLdapDomain),
                FailureKind::kNotFound);
  }
  return url;
}

}  // namespace

std::string UserIdOf(std::string_view ldap_user) {
  const auto slash = ldap_user.rfind('/');
  return std::string(slash == std::string_view::npos ? ldap_user : ldap_user.substr(slash + 1));
}

// One record for the whole process. This accessor takes no lock; FillSessionRecord replaces the
// record while holding vorn::SessionLock(), so other users of it have to be kept apart by that
// same lock.
vorn::Vorn& VornInstance() {
  static vorn::Vorn instance;
  return instance;
}

// Grants one role over a fixed domain and a fixed access control list. A role missing from `roles`
// isn't an error here: it gives a permission with an empty RoleRef.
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
  // Drawing the ticket under the mutex gives each unit its own number, and the numbers follow the
  // order in which units got the mutex.
  const unsigned long long mine = turns.next_ticket++;
  // The predicate is checked before waiting and after each wake-up, so a spurious wake-up or
  // another unit's turn sends this one back to waiting.
  turns.changed.wait(lock, [&] { return turns.now_serving == mine; });
}

WorkUnit::Turn::~Turn() {
  Turns& turns = TheTurns();
  {
    std::lock_guard lock(turns.mutex);
    ++turns.now_serving;
  }
  // Each waiter looks for a different number, so all of them must be woken. Waking just one could
  // pick a unit whose turn hasn't come, and the queue would stall.
  turns.changed.notify_all();
}

Outcome<> WorkUnit::End() {
  if (auto ended = unit_.End(); !ended) return Fail(ended.error(), FailureKind::kSession);
  return {};
}

// A non-empty id gives at most one entry, the first match within `scope`. An empty id gives the
// complete listing, and `scope` then plays no part, so administrators without an LDAP user are
// included.
Outcome<std::vector<AdminEntry>> VornUsers(std::string_view id, Scope scope) {
  if (!id.empty()) {
    auto matches = FindAdmins(id, /*all=*/false, scope);
    if (!matches) return std::unexpected(matches.error());
    return EntriesOf(*matches);
  }
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  auto listing = ReadListing();
  if (!listing) return listing;
  if (auto closed = Logout(); !closed) return std::unexpected(closed.error());
  return listing;
}

// Unlike VornUsers, this returns every match, and an empty id finds nobody instead of listing
// everyone.
Outcome<std::vector<AdminEntry>> AdminsDesignatedBy(std::string_view id) {
  auto matches = FindAdmins(id, /*all=*/true, Scope::kLdapBacked);
  if (!matches) return std::unexpected(matches.error());
  return EntriesOf(*matches);
}

// Keeps the details FindAdmins has already fetched, which spares the caller a second read per
// administrator.
Outcome<std::vector<DesignatedAdmin>> AdminsWithDetailsDesignatedBy(std::string_view id) {
  auto matches = FindAdmins(id, /*all=*/true, Scope::kLdapBacked);
  if (!matches) return std::unexpected(matches.error());
  std::vector<DesignatedAdmin> admins;
  for (Match& match : *matches) {
    admins.push_back(DesignatedAdmin{std::move(match.entry), std::move(match.details)});
  }
  return admins;
}

Outcome<std::vector<vorn::UserData>> VornUserDetailsById(std::string_view id) {
  auto matches = FindAdmins(id, /*all=*/false, Scope::kLdapBacked);
  if (!matches) return std::unexpected(matches.error());
  std::vector<vorn::UserData> details;
  for (Match& match : *matches) details.push_back(std::move(match.details));
  return details;
}

// The results keep the order of `users`, so details[i] belongs to users[i]. The first failed read
// fails the call, so a success never returns a shorter list.
Outcome<std::vector<vorn::UserData>> VornUsersWithDetails(const std::vector<AdminEntry>& users) {
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  std::vector<vorn::UserData> details;
  details.reserve(users.size());
  for (const AdminEntry& entry : users) {
    auto read = ReadDetails(Member(entry, "href"));
    if (!read) return std::unexpected(read.error());
    details.push_back(std::move(*read));
  }
  if (auto closed = Logout(); !closed) return std::unexpected(closed.error());
  return details;
}

Outcome<std::vector<vorn::UserData>> LdapBackedAdmins() {
  // The empty id asks for the complete listing. The details are read in a second session, after
  // the listing's own session has been closed.
  auto users = VornUsers("");
  if (!users) return std::unexpected(users.error());
  auto details = VornUsersWithDetails(*users);
  if (!details) return details;
  // Filtering comes after the details are read because the LDAP user appears only there. The
  // result may therefore be shorter than the listing.
  std::erase_if(*details, [](const vorn::UserData& user) { return user.LdapUser.empty(); });
  return details;
}

Outcome<vorn::UserData> GetUserVORNInfo(const std::string& href) {
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  auto details = ReadDetails(href);
  if (!details) return details;
  if (auto closed = Logout(); !closed) return std::unexpected(closed.error());
  return details;
}

// Sends its request without logging in, so it belongs inside a session the caller has opened.
Outcome<std::vector<std::string>> GetAllUsersName() {
  auto body = VornInstance().GetAllAdmins();
  if (!body) return Fail(body.error());
  auto decoded = utils::ResponseToMap(*body);
  if (!decoded) return Fail(decoded.error());
  std::vector<std::string> names;
  const auto result = decoded->find("result");
  if (result == decoded->end()) return Fail("the administrator listing has no \"result\" list");
  for (const auto& entry : result->second) names.push_back(Member(entry, "name"));
  return names;
}

// Reads one administrator within the caller's open session. GetUserVORNInfo is the counterpart
// that opens and closes a session around the read.
Outcome<vorn::UserData> GetUserData(const std::string& userUrl) {
  auto body = ReadAdministrator(userUrl);
  if (!body) return std::unexpected(body.error());
  vorn::UserData user;
  if (auto decoded = vorn::Decode(*body, user); !decoded) return Fail(decoded.error());
  return user;
}

Outcome<RoleMap> GetRoles() {
  auto& vorn = VornInstance();
  auto response = vorn.GetHttp(vorn.FixedUrl("elements/role"));
  if (!response) return Fail(response.error());
  if (response->status != 200) {
    return Fail("the roles list answered with http status " + std::to_string(response->status));
  }
  auto decoded = utils::ResponseToMap(response->body);
  if (!decoded) return Fail(platform::Wrap("the roles list does not decode", decoded.error()));
  RoleMap roles;
  // Keyed by role name so that RolePermission can turn a configured role into its URL. If two
  // roles share a name, the later one in the list stays.
  for (const auto& role : (*decoded)["result"]) roles[Member(role, "name")] = Member(role, "href");
  return roles;
}

Outcome<> validateUser(std::string_view userName) {
  // Must come before the lookup: VornUsers takes an empty id as a request for everyone, which
  // would make an empty name look like existing users.
  if (userName.empty()) return Fail("user does not exists: ", FailureKind::kNotFound);
  auto users = VornUsers(userName, Scope::kAny);
  if (!users) return std::unexpected(users.error());
  if (users->empty()) {
    return Fail("user does not exists: " + std::string(userName), FailureKind::kNotFound);
  }
  if (users->size() > 1) {
    return Fail("more then one user exists with the same user name", FailureKind::kRefused);
  }
  return {};
}

// Sends no requests: the result follows from the given roles and configuration alone. The
// superuser setting overrides the single role settings, so with it on exactly one permission is
// granted. With it off and two role settings on, there are two permissions and two role names, in
// the order of lib::kRoleSettings.
DefaultPermissions BuildDefaultPermissions(const RoleMap& roles,
                                           const platform::ConfigStore& config,
                                           const vorn::Vorn& vorn) {
  std::vector<vorn::Permission> granted;
  std::vector<std::string> names;
  bool superuser = false;
  if (config.GetBool(lib::kPermissionSuperUser)) {
    granted.push_back(RolePermission(roles, lib::kSuperuserRole, vorn));
    names.emplace_back(lib::kSuperuserRole);
    superuser = true;
  } else {
    for (const auto& setting : lib::kRoleSettings) {
      if (!config.GetBool(setting.key)) continue;
      granted.push_back(RolePermission(roles, setting.role, vorn));
      names.emplace_back(setting.role);
    }
  }
  return DefaultPermissions{
      .permissions = vorn::PermissionMap{{"permission", std::move(granted)}},
      .superuser = superuser,
      .role_names = std::move(names),
  };
}

Outcome<DefaultPermissions> generateDefaultPermissions() {
  // Logs in only when the record holds no session cookie, so a caller such as CreateUser can come
  // in with its session open. On success the session is closed again either way, and the caller
  // must log in anew before its next request.
  if (!VornInstance().SetCookie) {
    if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  }
  auto roles = GetRoles();
  if (!roles) {
    platform::log::Logger::Global().Error("Error in getting all exist roles from VORN: " +
                                          roles.error().message);
    return std::unexpected(roles.error());
  }
  if (auto closed = Logout(); !closed) return std::unexpected(closed.error());
  return BuildDefaultPermissions(*roles, platform::ConfigStore::Global(), VornInstance());
}

Creation CreateUser(const std::string& userName, bool active) {
  // Chooses the status by the kind of failure. An LDAP user that was searched for and not found
  // keeps the 400 passed in, while the same lookup failing on an unreadable unit becomes 502,
  // since nothing is then known about the user.
  const auto failed = [](int status, const Failure& failure) {
    const bool unknown = failure.kind == FailureKind::kSession ||
                         failure.kind == FailureKind::kUnavailable;
    return Creation{.status = unknown ? 502 : status, .error = failure};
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
      vorn::UserFields{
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
      },
      /*Permissions=*/std::move(defaults->permissions),
  };

  // generateDefaultPermissions ended the session opened at the top, so the creation request needs
  // a new one.
  if (auto opened = Login(); !opened) return failed(502, opened.error());
  // The reported URL is that of the LDAP user, not of the administrator about to be created.
  Creation creation{.url = *ldap_user};
  creation.roles = std::move(defaults->role_names);
  creation.superuser = user.Superuser;
  auto response = VornInstance().CreateAdmin(user);
  if (!response) {
    platform::log::Logger::Global().Debug("Error4: " + response.error().message);
    // No answer came back to take a status from, so a fixed one stands in for it.
    creation.status = vorn::kCreateAdminFailureStatus;
    creation.error = Failure{response.error().message, FailureKind::kRefused};
  } else {
    creation.status = response->status;
    // Both branches keep the management center's own status in the result; only 201 leaves `error`
    // unset. A 422 is reported as a name already taken.
    if (response->status == 422) {
      creation.error = Failure{"User name " + userName + " is already exist", FailureKind::kRefused};
    } else if (response->status != 201) {
      creation.error = Failure{"unexpected http status code: " + std::to_string(response->status) +
                                   " is recieved ",
                               FailureKind::kRefused};
    }
  }
  if (auto closed = Logout(); !closed) return failed(502, closed.error());
  return creation;
}

Outcome<> EnableDisableUser(std::string_view userId, bool enabled, SwitchReport* report) {
  SwitchReport ignored;
  // Lets the rest of the function write to the report without testing for null each time.
  if (report == nullptr) report = &ignored;
  auto matches = FindAdmins(userId, /*all=*/false, Scope::kLdapBacked);
  if (!matches) return std::unexpected(matches.error());
  if (matches->empty()) return Fail("user not found", FailureKind::kNotFound);
  // The names refer into `matches`, which has to stay alive until the function returns.
  const auto& [entry, details] = matches->front();
  report->admin = Member(entry, "name");
  report->enabled_before = details.Enabled;
  // The wanted state already holds, so the call succeeds without a request. The report then shows
  // the administrator's name and prior state, with `attempted` not set here.
  if (details.Enabled == enabled) return {};
  report->attempted = true;

  if (auto opened = Login(); !opened) return opened;
  // The management center only flips the state, so it is asked only when the state differs.
  auto response = VornInstance().DisableEnableUser(Member(entry, "name"), Member(entry, "href"));
  if (!response) return Fail(response.error());
  if (response->status != 200) {
    return Fail("unexpected http status: " + std::to_string(response->status) + " ",
                FailureKind::kRefused);
  }
  return Logout();
}

Outcome<> DeleteVornUser(const std::string& userName) {
  if (auto opened = Login(); !opened) return opened;
  auto response = VornInstance().DeleteAdmin(userName);
  (void)VornInstance().Logout();  // every way out closes the session; its failure is ignored
  if (!response) {
    // vornlib signals a missing administrator by its message. Giving it its own kind lets a caller
    // tell "already gone" from a deletion whose outcome is unknown.
    const bool gone = response.error().message == vorn::kAdminNotFound;
    return Fail(response.error(), gone ? FailureKind::kNotFound : FailureKind::kUnavailable);
  }
  // Only 204 counts as deleted; any other answer is reported as a refusal, with its status in the
  // message.
  if (response->status != 204) {
    return Fail("got unexpected http status code: " + std::to_string(response->status) +
                    " from deleting a user",
                FailureKind::kRefused);
  }
  return {};
}

}  // namespace cmd
