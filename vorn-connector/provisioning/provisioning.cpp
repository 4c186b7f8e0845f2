#include "provisioning/provisioning.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/strings.hpp"
#include "provisioning/names.hpp"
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

// How a list read names itself in its errors.
struct ListTexts {
  std::string_view failed;    // before the error of a request that failed; empty: the error alone
  std::string_view answered;  // before " with http status N"
  std::string_view undecodable;     // before the error of an answer that does not decode
  std::string_view without_result;  // the error of an answer without a "result" list
};

// The "result" list of the list answer at `url`. An answer other than 200, one that does not
// decode and one without a "result" list are errors (kUnavailable): read as empty, they would
// list nothing.
Result<std::vector<vornlib::Element>> ReadResultList(Session& session, const std::string& url,
                                                     const ListTexts& texts) {
  auto response = session.GetHttp(url);
  if (!response) {
    return Unavailable(texts.failed.empty() ? response.error()
                                            : Wrap(texts.failed, response.error()));
  }
  if (response->status != 200) {
    return Fail(
        std::string(texts.answered) + " with http status " + std::to_string(response->status),
        ErrorKind::kUnavailable, response->status);
  }
  auto decoded = vornlib::utils::ResponseToMap(response->body);
  if (!decoded) return Unavailable(Wrap(texts.undecodable, decoded.error()));
  const auto result = decoded->find("result");
  if (result == decoded->end()) {
    return Fail(std::string(texts.without_result), ErrorKind::kUnavailable);
  }
  return std::move(result->second);
}

// What the management center said of a refusal: ": <its message>" when its answer carries one.
std::string RefusalDetails(std::string_view body) {
  constexpr std::size_t kLongest = 300;  // an error page is no message
  const auto answer = platform::json::DecodeFirst(body);
  if (!answer || !answer->is_object()) return "";
  const auto message = answer->find("message");
  if (message == answer->end() || !message->is_string()) return "";
  std::string text = message->get<std::string>();
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  return ": " + text;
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

std::vector<std::string> MissingRoles(const RoleMap& roles, const platform::ConfigStore& config) {
  std::vector<std::string> wanted;
  if (config.GetBool(settings::kPermissionSuperUser)) {
    wanted.emplace_back(settings::kSuperuserRole);
  } else {
    for (const auto& setting : settings::kRoleSettings) {
      if (config.GetBool(setting.key)) wanted.emplace_back(setting.role);
    }
  }
  std::vector<std::string> missing;
  for (std::string& role : wanted) {
    if (!roles.contains(role)) missing.push_back(std::move(role));
  }
  return missing;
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
  index_.TakeListing(result->second);
  return std::move(result->second);
}

namespace {

std::unexpected<platform::Error> UnreadableAdmin(const std::string& href, int status) {
  return Fail(
      "reading the administrator " + href + " answered with http status " + std::to_string(status),
      ErrorKind::kUnavailable, status);
}

}  // namespace

Result<std::optional<AdminRecord>> Provisioning::ReadDetailsIfThere(Session& session,
                                                                    const std::string& href) {
  auto response = session.GetHttp(href);
  if (!response) return Unavailable(response.error());
  if (response->status == 404) {
    index_.Forget(href);
    return std::optional<AdminRecord>();
  }
  if (response->status != 200) return UnreadableAdmin(href, response->status);
  AdminRecord record;
  if (auto decoded = vornlib::Decode(response->body, record.details); !decoded) {
    return Unavailable(Wrap("reading the administrator " + href, decoded.error()));
  }
  record.etag = platform::http::FirstHeader(response->headers, "ETag").value_or("");
  record.body = std::move(response->body);
  index_.Keep(href, record.details.Name, UserIdOf(record.details.LdapUser));
  return std::optional(std::move(record));
}

Result<AdminRecord> Provisioning::ReadDetails(Session& session, const std::string& href) {
  auto record = ReadDetailsIfThere(session, href);
  if (!record) return Fail(record.error());
  if (!*record) return UnreadableAdmin(href, 404);
  return std::move(**record);
}

namespace {

// An id as lookups compare it: the text before its first "@".
std::string_view LookupKey(std::string_view id) {
  const auto at = id.find('@');
  return at == std::string_view::npos ? id : id.substr(0, at);
}

bool Designates(std::string_view key, const AdminEntry& entry, const vornlib::UserData& details,
                Scope scope) {
  const bool backed = !details.LdapUser.empty();
  if (scope == Scope::kLdapBacked && !backed) return false;
  return SameName(Member(entry, "name"), key) || (backed && UserIdOf(details.LdapUser) == key);
}

}  // namespace

// Every administrator's record is read, also past the first match, so that one scan fills the
// index for every later lookup. An administrator that cannot be read before the answer is known
// fails the lookup; one after it only leaves the index incomplete.
Result<std::vector<Provisioning::Match>> Provisioning::ScanAdmins(Session& session,
                                                                  std::vector<AdminEntry>& listing,
                                                                  std::string_view id, bool all,
                                                                  Scope scope) {
  const std::string_view key = LookupKey(id);
  std::vector<Match> matches;
  UserIdIndex::Scanned scanned;
  for (AdminEntry& entry : listing) {
    auto record = ReadDetails(session, Member(entry, "href"));
    if (!record) {
      if (all || matches.empty()) return Fail(record.error());
      return matches;  // what was read is kept; the index stays as complete as it was
    }
    scanned.emplace_back(UserIdOf(record->details.LdapUser),
                         UserIdIndex::Entry{Member(entry, "href"), Member(entry, "name")});
    if (!key.empty() && (all || matches.empty()) &&
        Designates(key, entry, record->details, scope)) {
      matches.push_back(Match{entry, std::move(*record)});
    }
  }
  index_.Refresh(scanned);
  return matches;
}

// A login name that the last listing showed once is looked up without reading the listing again:
// names are unique in the management center, so the administrator read now at that entry, still
// under that name, is the one a listing read now would show. When the name is not known, or its
// administrator is gone or renamed, the listing decides (unsettled).
Result<Provisioning::KnownName> Provisioning::FindByListedName(Session& session,
                                                               std::string_view key, Scope scope) {
  const KnownName unsettled{.settled = false};
  const auto listed = index_.ListedUnder(key);
  if (listed.size() != 1) return unsettled;
  auto record = ReadDetailsIfThere(session, Member(listed.front(), "href"));
  if (!record) return Fail(record.error());
  if (!*record || !SameName((*record)->details.Name, key)) return unsettled;
  if (!Designates(key, listed.front(), (*record)->details, scope)) {
    return KnownName{.settled = true};
  }
  return KnownName{.settled = true, .match = Match{listed.front(), std::move(**record)}};
}

// The index says which administrator carried the user id when it was read; its record, read now,
// tells whether it still does. An administrator made by hand that is named like the id is not
// looked for: SCIM's ids are user ids, and an administrator made by hand is not SCIM's.
Result<std::optional<Provisioning::Match>> Provisioning::FindByKnownUserId(Session& session,
                                                                           std::string_view key) {
  const auto indexed = index_.Find(key);
  if (!indexed) return std::optional<Match>();
  auto record = ReadDetailsIfThere(session, indexed->href);
  if (!record) return Fail(record.error());
  if (!*record) return std::optional<Match>();
  const vornlib::UserData& details = (*record)->details;
  if (details.LdapUser.empty() || UserIdOf(details.LdapUser) != key) return std::optional<Match>();
  AdminEntry entry{{"name", details.Name}, {"href", indexed->href}};
  return std::optional<Match>(Match{std::move(entry), std::move(**record)});
}

// The listing says which administrators carry the name; the index says which one carried the
// user id. Only those are read, in listing order, so the answer is the one a scan would give as
// long as the index holds. An index entry that no longer holds (the administrator is gone or
// relinked) and an id that neither finds fall back to the scan.
Result<std::optional<Provisioning::Match>> Provisioning::FindFirst(Session& session,
                                                                   std::string_view id, Scope scope,
                                                                   bool name_only) {
  const std::string_view key = LookupKey(id);
  const bool login_name = !key.empty() && (name_only || key.size() != id.size());
  if (login_name) {
    auto known = FindByListedName(session, key, scope);
    if (!known) return Fail(known.error());
    if (known->settled) return std::move(known->match);
  } else if (!key.empty() && scope == Scope::kLdapBacked) {
    auto known = FindByKnownUserId(session, key);
    if (!known) return Fail(known.error());
    if (*known) return known;
  }
  auto listing = ReadListing(session);
  if (!listing) return Fail(listing.error());
  if (key.empty()) return std::optional<Match>();
  const auto scan = [&]() -> Result<std::optional<Match>> {
    auto matches = ScanAdmins(session, *listing, key, /*all=*/false, scope);
    if (!matches) return Fail(matches.error());
    if (matches->empty()) return std::optional<Match>();
    return std::optional<Match>(std::move(matches->front()));
  };
  // Before the index is first filled, an administrator's user id may be any other's name.
  if (!login_name && !index_.complete()) return scan();

  // A login name is a name: were it matched against the user ids the index happens to hold, the
  // answer would depend on what the connector has read before.
  const std::optional<UserIdIndex::Entry> indexed = login_name ? std::nullopt : index_.Find(key);
  bool stale = indexed.has_value();
  for (AdminEntry& entry : *listing) {
    const bool named = SameName(Member(entry, "name"), key);
    const bool at_index = indexed && Member(entry, "href") == indexed->href;
    if (!named && !at_index) continue;
    auto record = ReadDetails(session, Member(entry, "href"));
    if (!record) return Fail(record.error());
    if (at_index) {
      stale = record->details.LdapUser.empty() || UserIdOf(record->details.LdapUser) != key;
      if (stale) break;
    }
    if (Designates(key, entry, record->details, scope)) {
      return std::optional<Match>(Match{std::move(entry), std::move(*record)});
    }
  }
  if (stale) return scan();
  // A login name is a name: one that no administrator has is a miss, read in the listing alone.
  if (login_name || indexed) return std::optional<Match>();
  return scan();
}

Result<std::vector<AdminEntry>> Provisioning::VornUsers(Session& session, std::string_view id,
                                                        Scope scope) {
  if (id.empty()) return ReadListing(session);
  auto match = FindFirst(session, id, scope);
  if (!match) return Fail(match.error());
  std::vector<AdminEntry> entries;
  if (*match) entries.push_back(std::move((*match)->entry));
  return entries;
}

Result<std::vector<vornlib::UserData>> Provisioning::VornUserDetailsById(Session& session,
                                                                         std::string_view id) {
  auto match = FindFirst(session, id, Scope::kLdapBacked);
  if (!match) return Fail(match.error());
  std::vector<vornlib::UserData> details;
  if (*match) details.push_back(std::move((*match)->record.details));
  return details;
}

Result<std::vector<vornlib::UserData>> Provisioning::VornUserDetailsByName(
    Session& session, std::string_view login_name) {
  std::vector<vornlib::UserData> details;
  if (LookupKey(login_name).empty()) return details;  // no administrator has an empty name
  auto match = FindFirst(session, login_name, Scope::kLdapBacked, /*name_only=*/true);
  if (!match) return Fail(match.error());
  if (*match) details.push_back(std::move((*match)->record.details));
  return details;
}

Result<std::vector<DesignatedAdmin>> Provisioning::AdminsWithDetailsDesignatedBy(
    Session& session, std::string_view id) {
  auto listing = ReadListing(session);
  if (!listing) return Fail(listing.error());
  std::vector<Match> matches;
  if (!index_.complete()) {
    auto scanned = ScanAdmins(session, *listing, id, /*all=*/true, Scope::kLdapBacked);
    if (!scanned) return Fail(scanned.error());
    matches = std::move(*scanned);
  } else {
    // Every administrator that may carry the id: those named so, those kept with it, and those
    // whose record has not been read since the last complete read.
    const std::string_view key = LookupKey(id);
    const std::set<std::string> links = index_.LinksOf(key);
    for (AdminEntry& entry : *listing) {
      const std::string href = Member(entry, "href");
      if (index_.Kept(href) && !links.contains(href) && !SameName(Member(entry, "name"), key))
        continue;
      auto record = ReadDetailsIfThere(session, href);
      if (!record) return Fail(record.error());
      if (!*record) continue;  // deleted since the listing was read
      if (Designates(key, entry, (*record)->details, Scope::kLdapBacked)) {
        matches.push_back(Match{std::move(entry), std::move(**record)});
      }
    }
  }
  std::vector<DesignatedAdmin> admins;
  admins.reserve(matches.size());
  for (Match& match : matches) {
    admins.push_back(DesignatedAdmin{std::move(match.entry), std::move(match.record.details),
                                     std::move(match.record.etag)});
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
    details.push_back(std::move(read->details));
  }
  return details;
}

Result<std::vector<vornlib::UserData>> Provisioning::LdapBackedAdmins(
    Session& session, std::vector<std::string>* hand_made) {
  auto users = ReadListing(session);
  if (!users) return Fail(users.error());
  auto details = VornUsersWithDetails(session, *users);
  if (!details) return details;
  UserIdIndex::Scanned scanned;
  for (std::size_t i = 0; i < users->size(); ++i) {
    scanned.emplace_back(
        UserIdOf((*details)[i].LdapUser),
        UserIdIndex::Entry{Member((*users)[i], "href"), Member((*users)[i], "name")});
  }
  index_.Refresh(scanned);
  std::erase_if(*details, [hand_made](const vornlib::UserData& user) {
    if (!user.LdapUser.empty()) return false;
    if (hand_made != nullptr) hand_made->push_back(user.Name);
    return true;
  });
  return details;
}

std::vector<std::pair<std::string, std::string>> Provisioning::StillCarryingDeletedUserIds(
    const std::vector<vornlib::UserData>& ldap_backed) {
  UserIdIndex::Scanned scanned;
  for (const vornlib::UserData& admin : ldap_backed) {
    scanned.emplace_back(UserIdOf(admin.LdapUser), UserIdIndex::Entry{"", admin.Name});
  }
  std::vector<std::pair<std::string, std::string>> carrying;
  for (auto& [user_id, entry] : index_.StillCarryingDeleted(scanned)) {
    carrying.emplace_back(user_id, std::move(entry.name));
  }
  return carrying;
}

Result<std::vector<vornlib::Element>> Provisioning::UsersUnits(Session& session) {
  auto domain = session.ExternalLdapDomain(config_.GetString(settings::kLdapDomain));
  if (!domain) return Unavailable(domain.error());
  return UnitsOf(session, *domain);
}

Result<std::vector<vornlib::Element>> Provisioning::UnitsOf(Session& session,
                                                            const vornlib::Element& domain) {
  auto listed = ReadResultList(
      session, Member(domain, "href") + "/browse",
      {.failed = "browsing the LDAP domain",
       .answered = "browsing the LDAP domain answered",
       .undecodable = "browsing the LDAP domain",
       .without_result = "browsing the LDAP domain answered without a \"result\" list"});
  if (!listed) return Fail(listed.error());
  std::vector<vornlib::Element> units;
  for (auto& element : *listed) {
    if (Member(element, "name") == kUsersUnit) units.push_back(std::move(element));
  }
  return units;
}

void Provisioning::ForgetStructure() {
  std::lock_guard lock(structure_mutex_);
  structure_.reset();
}

Result<Provisioning::Structure> Provisioning::LdapStructure(Session& session, bool& kept) {
  const std::string domain_name = config_.GetString(settings::kLdapDomain);
  {
    std::lock_guard lock(structure_mutex_);
    if (structure_ && structure_->domain == domain_name) {
      kept = true;
      return *structure_;
    }
  }
  kept = false;
  Structure structure{.domain = domain_name};
  auto ldap = session.FindExternalLdap();
  if (!ldap) return Unavailable(ldap.error());
  structure.auth_method = Member(*ldap, "href");
  auto domain = session.ExternalLdapDomain(domain_name);
  if (!domain) return Unavailable(domain.error());
  auto units = UnitsOf(session, *domain);
  if (!units) return Fail(units.error());
  structure.units = std::move(*units);
  // A domain without the unit is read again next time: the unit may be added meanwhile.
  if (!structure.units.empty()) {
    std::lock_guard lock(structure_mutex_);
    structure_ = structure;
  }
  return structure;
}

// The "self" URL of the LDAP user named `name` (letter case aside) in the units "AADDC Users" of
// the configured domain, and in `ldap_name` its name as the directory spells it; the last one found
// wins. A unit's listing names its users, so only the records of that name are read (and those of
// entries without a name). kNotFound only when every unit was read.
Result<std::string> Provisioning::FindLdapUserUrl(Session& session, const std::string& name,
                                                  std::string& auth_method,
                                                  std::string& ldap_name) {
  for (bool afresh = false;; afresh = true) {
    bool kept = false;
    auto structure = LdapStructure(session, kept);
    if (!structure) return Fail(structure.error());
    if (structure->units.empty()) {
      // The set-up is wrong or being changed, not the caller's request: no LDAP user can be
      // looked for, and Azure AD retries a 5xx once an operator has mended it.
      return Fail("the LDAP domain " + structure->domain + " has no unit " +
                      std::string(kUsersUnit) + ": no LDAP user can be looked up",
                  ErrorKind::kUnavailable);
    }
    auth_method = structure->auth_method;
    std::string url;
    bool vanished = false;
    for (const auto& unit : structure->units) {
      auto users = session.FindAllUsers(Member(unit, "href"));
      if (!users && kept && users.error().status == 404) {
        vanished = true;  // the unit was replaced since it was kept
        break;
      }
      if (!users) return Unavailable(Wrap("reading the unit AADDC Users", users.error()));
      for (const auto& user_element : *users) {
        const std::string listed_name = Member(user_element, "name");
        if (!listed_name.empty() && !SameName(listed_name, name)) continue;
        vornlib::LDAPUser user;
        if (auto read = session.ExternalAldapUser(Member(user_element, "href"), user); !read) {
          return Unavailable(Wrap("reading an LDAP user of the unit AADDC Users", read.error()));
        }
        if (!SameName(user.Name, name)) continue;
        url.clear();
        ldap_name = user.Name;
        for (const auto& link :
             user.Link.value_or(std::vector<std::map<std::string, std::string>>{})) {
          if (Member(link, "rel") == "self") url = Member(link, "href");
        }
      }
    }
    if (vanished && !afresh) {
      ForgetStructure();
      continue;
    }
    if (url.empty()) {
      return Fail("no LDAP user " + name + " found in the domain " + structure->domain,
                  ErrorKind::kNotFound);
    }
    return url;
  }
}

Result<vornlib::UserData> Provisioning::GetUserVORNInfo(Session& session, const std::string& href) {
  auto record = ReadDetails(session, href);
  if (!record) return Fail(record.error());
  return std::move(record->details);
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
  return GetUserVORNInfo(session, userUrl);
}

Result<RoleMap> Provisioning::GetRoles(Session& session) {
  // Read as empty, an answer without a "result" list would create administrators without roles.
  auto listed = ReadResultList(
      session, session.FixedUrl("elements/role"),
      {.answered = "the roles list answered",
       .undecodable = "the roles list does not decode",
       .without_result = "the roles list does not decode: it has no \"result\" list"});
  if (!listed) return Fail(listed.error());
  RoleMap roles;
  for (const auto& role : *listed) roles[Member(role, "name")] = Member(role, "href");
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
  // A permission without its role would be refused, or worse, taken as no role at all; the role
  // may come back (Azure AD retries a 5xx).
  if (const auto missing = MissingRoles(*roles, config_); !missing.empty()) {
    return Fail("the management center lists no role " + platform::Join(missing, ", ") +
                    ", which the ROLES settings grant new administrators",
                ErrorKind::kUnavailable);
  }
  return BuildDefaultPermissions(*roles, config_, vorn_);
}

// The management center compares administrator names with their letter case, the directory
// without: "Bob" beside "bob" would be a second administrator of one LDAP user. The last listing
// tells (a lookup by name, which SCIM clients send before a creation, has just read it): a name it
// showed once is confirmed by its record. A listing read in this unit answers by itself, so one is
// read now when none was taken since the start, when the kept one showed the name more than once
// (in several letter cases: which of them still stand only a listing tells) and when its one
// entry no longer holds (deleted or renamed since). An exact name taken since is refused by the
// management center itself (422).
Result<> Provisioning::NameIsFree(Session& session, const std::string& name) {
  bool fresh = !index_.HasListing();
  if (fresh) {
    if (auto listing = ReadListing(session); !listing) return Fail(listing.error());
  }
  while (true) {
    const std::vector<AdminEntry> listed = index_.ListedUnder(name);
    if (listed.empty()) return {};
    std::vector<std::string> taken;
    if (fresh) {
      for (const AdminEntry& entry : listed) taken.push_back(Member(entry, "name"));
    } else if (listed.size() == 1) {
      auto record = ReadDetailsIfThere(session, Member(listed.front(), "href"));
      if (!record) return Fail(record.error());
      if (*record && SameName((*record)->details.Name, name)) {
        taken.push_back((*record)->details.Name);
      }
    }
    if (!taken.empty()) {
      const bool exact = taken.size() == 1 && taken.front() == name;
      return Fail("User name " + name + " is already exist" +
                      (exact ? "" : " as " + platform::Join(taken, ", ")),
                  ErrorKind::kConflict, 422);
    }
    if (fresh) return {};
    if (auto listing = ReadListing(session); !listing) return Fail(listing.error());
    fresh = true;
  }
}

Result<Creation> Provisioning::CreateUser(Session& session, const std::string& userName,
                                          bool active) {
  std::string auth_method;
  std::string name;  // the administrator's name: the LDAP user's, as the directory spells it
  // No administrator is created without the LDAP user behind it: an empty user id would make
  // every later request for the user fail.
  auto ldap_user = FindLdapUserUrl(session, userName, auth_method, name);
  if (!ldap_user) return Fail(ldap_user.error());

  if (auto free = NameIsFree(session, name); !free) return Fail(free.error());

  // The roles are read in this call, just before the creation names them. A creation refused
  // with 400 names something replaced in between (a role renamed and made anew, the
  // authentication service): the set-up and the roles are read afresh and it is sent once more.
  // It is never answered as "no LDAP user": that was read in this call.
  std::optional<DefaultPermissions> defaults;
  vornlib::Response created;
  for (bool afresh = false;; afresh = true) {
    auto granted = generateDefaultPermissions(session);
    if (!granted) return Fail(granted.error());
    defaults = std::move(*granted);
    const vornlib::UserCreation user{
        vornlib::UserFields{
            .Name = name,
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
        /*Permissions=*/defaults->permissions,
    };

    auto response = session.CreateAdmin(user);
    if (!response) {
      if (response.error().kind == ErrorKind::kSession) return Fail(response.error());
      log_.Debug("Error4: " + response.error().message);
      return Fail(platform::WithKind(response.error(), ErrorKind::kRefused));
    }
    if (response->status == 201) {
      created = std::move(*response);
      break;
    }
    if (response->status == 422) {
      return Fail("User name " + name + " is already exist", ErrorKind::kConflict, 422);
    }
    // The kept set-up may be what the management center refused: it is read again.
    ForgetStructure();
    const std::string refusal = "the management center refused the creation of " + name +
                                " with http status " + std::to_string(response->status) +
                                RefusalDetails(response->body);
    if (response->status != 400 || afresh) {
      return Fail(refusal, ErrorKind::kRefused, response->status);
    }
    log_.Info(refusal + "; reading the roles and the LDAP set-up again");
    bool kept = false;
    auto structure = LdapStructure(session, kept);
    if (!structure) return Fail(structure.error());
    auth_method = structure->auth_method;
  }
  // The new administrator is found by its user id and by its name from now on without a scan;
  // it carries the user id it was created with, as a read of it now would show. Azure AD deletes
  // and creates a user's administrator again in its normal course: the new one carries the user id
  // by SCIM's doing, not by a hand change the next pass should report.
  index_.ForgetDeleted(UserIdOf(*ldap_user));
  if (auto href = platform::http::FirstHeader(created.headers, "Location");
      href && !href->empty()) {
    index_.Keep(*href, name, UserIdOf(*ldap_user));
    index_.AddListed(name, *href);
  }
  return Creation{.url = *ldap_user,
                  .name = std::move(name),
                  .roles = std::move(defaults->role_names),
                  .superuser = defaults->superuser};
}

Result<std::vector<Provisioning::Match>> Provisioning::DesignatedWithItsUserId(
    Session& session, std::string_view id) {
  auto first = FindFirst(session, id, Scope::kLdapBacked);
  if (!first) return Fail(first.error());
  std::vector<Match> designated;
  if (!*first) return designated;
  designated.push_back(std::move(**first));
  const std::string href = Member(designated.front().entry, "href");
  const std::string user_id = UserIdOf(designated.front().record.details.LdapUser);
  for (const std::string& link : index_.LinksOf(user_id)) {
    if (link == href) continue;
    auto record = ReadDetailsIfThere(session, link);
    if (!record) return Fail(record.error());
    if (!*record) continue;
    const vornlib::UserData& details = (*record)->details;
    if (details.LdapUser.empty() || UserIdOf(details.LdapUser) != user_id) continue;
    AdminEntry entry{{"name", details.Name}, {"href", link}};
    designated.push_back(Match{std::move(entry), std::move(**record)});
  }
  return designated;
}

Result<vornlib::UserData> Provisioning::EnableDisableUser(Session& session, std::string_view userId,
                                                          std::optional<bool> enabled,
                                                          SwitchReport* report) {
  SwitchReport ignored;
  if (report == nullptr) report = &ignored;
  // A flip decided on a read that no longer holds is never sent; the second round reads afresh
  // from the user id, the way a new request would.
  for (int round = 0;; ++round) {
    std::vector<Match> designated;
    if (enabled) {
      auto found = DesignatedWithItsUserId(session, userId);
      if (!found) return Fail(found.error());
      designated = std::move(*found);
    } else {
      auto found = FindFirst(session, userId, Scope::kLdapBacked);
      if (!found) return Fail(found.error());
      if (*found) designated.push_back(std::move(**found));
    }
    // Only what this round reads decides: an administrator switched before stays in the report.
    std::erase_if(report->admins, [](const SwitchReport::Admin& admin) { return !admin.switched; });
    if (designated.empty()) return Fail("user not found", ErrorKind::kNotFound);
    if (!enabled) return std::move(designated.front().record.details);
    report->carrying.clear();
    if (designated.size() > 1) {
      for (const Match& match : designated) report->carrying.push_back(match.record.details.Name);
      // An enable cannot tell which of them is the user's, so it enables none; a disable takes
      // access away from all of them, the safe direction.
      if (*enabled) {
        return Fail("several administrators carry the user id of " + std::string(userId) + ": " +
                        platform::Join(report->carrying, ", ") + "; none is enabled",
                    ErrorKind::kConflict);
      }
    }
    bool changed = false;  // a flip not sent, or refused with 412: its read no longer holds
    std::optional<platform::Error> failure;
    for (Match& match : designated) {
      AdminRecord& record = match.record;
      if (record.details.Enabled == *enabled) continue;
      const std::string href = Member(match.entry, "href");
      auto known =
          std::find_if(report->admins.begin(), report->admins.end(),
                       [&](const SwitchReport::Admin& admin) { return admin.href == href; });
      SwitchReport::Admin& admin =
          known != report->admins.end() ? *known : report->admins.emplace_back();
      admin = SwitchReport::Admin{.href = href,
                                  .name = record.details.Name,
                                  .enabled_before = record.details.Enabled,
                                  .wanted = true};
      // The find uses the name of this read: a name kept from before may have changed by hand.
      auto toggled =
          session.ToggleEnabled(record.details.Name, href, std::move(record.body), record.etag);
      if (!toggled) {
        admin.error = toggled.error().message;
        if (!failure) failure = Unavailable(toggled.error()).error();
        continue;
      }
      if (!*toggled || (*toggled)->status == 412) {
        changed = true;
        admin.error = "it changed while it was being switched";
        continue;
      }
      if ((*toggled)->status != 200) {
        admin.error = "unexpected http status: " + std::to_string((*toggled)->status);
        if (!failure) {
          failure = platform::Error{admin.error, ErrorKind::kRefused, (*toggled)->status};
        }
        continue;
      }
      admin.switched = true;
      admin.error.clear();
      record.details.Enabled = *enabled;
    }
    if (failure) return Fail(*failure);
    if (!changed) return std::move(designated.front().record.details);
    if (round > 0) {
      return Fail("the administrator of " + std::string(userId) +
                      " kept changing while it was being switched: no flip was sent on a read "
                      "that no longer held; try again",
                  ErrorKind::kUnavailable);
    }
  }
}

Result<> Provisioning::DeleteVornUser(Session& session, const DesignatedAdmin& admin) {
  const std::string href = Member(admin.entry, "href");
  auto response = session.DeleteAdminAt(href, admin.etag);
  if (!response) return Unavailable(response.error());
  if (response->status == 404) {
    index_.Forget(href);
    return Fail(vornlib::kAdminNotFound, ErrorKind::kNotFound);
  }
  if (response->status != 204) {
    return Fail("got unexpected http status code: " + std::to_string(response->status) +
                    " from deleting a user",
                ErrorKind::kRefused, response->status);
  }
  index_.Forget(href);
  index_.ForgetListed(Member(admin.entry, "name"), href);
  return {};
}

}  // namespace connector::provisioning
