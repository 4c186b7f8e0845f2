/*
 * Builds the simulator's starting State from YAML or JSON text. Both formats are first turned into
 * one Json value, which Seeder then walks section by section, in an order that lets later sections
 * look up what earlier ones added. Each value is handled as a Place that knows its path in the
 * seed, so an error can say where it belongs. The helpers check type and presence, the sections
 * check names and references, and the first error ends the run without handing out a partly filled
 * state.
 */
#include "seed.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

#include "admin_record.hpp"
#include "platform/yaml.hpp"
#include "urls.hpp"

namespace vorn_simulator {
namespace {

using platform::Fail;
using platform::Result;

// The management center's roles; Superuser is role 1, as there.
constexpr std::string_view kDefaultRoles[] = {"Superuser",   "Viewer",          "Editor",
                                              "Operator",    "Owner",           "Monitor",
                                              "Logs Viewer", "Reports Manager", "NSX Role"};
// AuthServices looks for exactly this name to learn which service the LDAP domains and LDAP-backed
// administrators refer to.
constexpr std::string_view kLdapAuthentication = "LDAP Authentication";
// The fixed elements that administrator permissions name.
constexpr long long kSharedDomainKey = 1;
// Used both for the default "All Elements" list and for the reference that RolesShortcut writes,
// so the two must stay the same number.
constexpr long long kAllElementsKey = 7;

// A value of the seed with its place in the file, for error messages.
struct Place {
  // Only a reference: the seed's Json has to outlive every Place made from it.
  const Json& value;
  std::string where;

  Place Member(std::string_view name) const {
    // Static because the returned Place keeps a reference to it after this call ends. An absent
    // member, one set to null, and any member of a value that is no mapping all come out as this
    // null, so missing() treats them alike.
    static const Json kNull;
    const auto found = value.is_object() ? value.find(name) : value.end();
    const Json& member = value.is_object() && found != value.end() ? *found : kNull;
    // Paths grow step by step: the second unit of the first domain is "ldap_domains[0].units[1]",
    // and its name adds ".name".
    return Place{member, where.empty() ? std::string(name) : where + "." + std::string(name)};
  }
  Place Item(std::size_t index) const {
    return Place{value[index], where + "[" + std::to_string(index) + "]"};
  }
  bool missing() const { return value.is_null(); }
  // The returned std::unexpected converts to a Result of any value type, so every helper can
  // return it directly. An empty path stands for the seed as a whole.
  std::unexpected<platform::Error> Error(std::string_view what) const {
    return Fail((where.empty() ? std::string("the seed") : where) + ": " + std::string(what));
  }
};

// Refusing unknown names turns a misspelt member into an error; otherwise it would be ignored and
// the default used in its place.
Result<> OnlyMembers(const Place& place, std::initializer_list<std::string_view> allowed) {
  if (!place.value.is_object()) return place.Error("must be a mapping");
  for (const auto& [name, value] : place.value.items()) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      return place.Error("unknown member \"" + name + "\"");
    }
  }
  return {};
}

// A list member; a missing one is an empty list.
Result<std::vector<Place>> List(const Place& place) {
  std::vector<Place> items;
  if (place.missing()) return items;
  if (!place.value.is_array()) return place.Error("must be a list");
  for (std::size_t i = 0; i < place.value.size(); ++i) items.push_back(place.Item(i));
  return items;
}

// A required text must be present and not empty. An optional one takes the fallback only when it
// is missing; an empty text that was written out is kept. Numbers and booleans are not converted,
// hence the hint about quoting.
Result<std::string> Text(const Place& place, bool required = true,
                         std::string fallback = std::string()) {
  if (place.missing()) {
    if (required) return place.Error("is required");
    return fallback;
  }
  if (!place.value.is_string()) return place.Error("must be text (quote it in YAML)");
  auto text = place.value.get<std::string>();
  if (required && text.empty()) return place.Error("must not be empty");
  return text;
}

// The fallback replaces a missing list, not an empty one: leaving out "roles" gives the default
// roles, while "roles: []" gives none. Each item must be a non-empty text.
Result<std::vector<std::string>> TextList(const Place& place,
                                          std::vector<std::string> fallback = {}) {
  if (place.missing()) return fallback;
  auto items = List(place);
  if (!items) return std::unexpected(items.error());
  std::vector<std::string> texts;
  for (const auto& item : *items) {
    auto text = Text(item);
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

// Keeps the order of the list, which matters where keys are handed out in that order. The error
// names the whole list and the repeated name, not the item's index.
Result<std::vector<std::string>> UniqueNames(const Place& place,
                                             std::vector<std::string> fallback) {
  auto names = TextList(place, std::move(fallback));
  if (!names) return names;
  std::set<std::string> seen;
  for (const auto& name : *names) {
    if (!seen.insert(name).second) return place.Error("\"" + name + "\" is listed twice");
  }
  return names;
}

// The fallback is returned without being held against the minimum.
Result<long long> Integer(const Place& place, long long fallback, long long minimum) {
  if (place.missing()) return fallback;
  // The type is tested first, because get would throw on a text. A floating-point value such as
  // 2.0 is refused too.
  if (!place.value.is_number_integer() || place.value.get<long long>() < minimum) {
    return place.Error("must be an integer of at least " + std::to_string(minimum));
  }
  return place.value.get<long long>();
}

Result<bool> Flag(const Place& place, bool fallback) {
  if (place.missing()) return fallback;
  if (!place.value.is_boolean()) return place.Error("must be true or false");
  return place.value.get<bool>();
}

// Holds the state while the sections fill it. Run moves the state out at the end, so an instance
// is good for one seed.
class Seeder {
 public:
  explicit Seeder(std::string_view version) : version_(version) {}

  Result<State> Run(const Json& seed) {
    const Place root{seed, ""};
    if (!seed.is_object()) return root.Error("must be a mapping at the top level");
    if (auto ok = OnlyMembers(root, {"access_keys", "admin_domains", "authentication_services",
                                     "roles", "ldap_domains", "elements", "admins", "kinds"});
        !ok) {
      return std::unexpected(ok.error());
    }
    // The order is part of the logic: AuthServices sets ldap_auth_ref_ before LdapDomains stores
    // it, and Admins finds roles and LDAP users by name, so it has to follow both. A new section
    // belongs after everything it looks up.
    for (auto step :
         {&Seeder::AccessKeys, &Seeder::AdminDomains, &Seeder::AuthServices, &Seeder::Roles,
          &Seeder::LdapDomains, &Seeder::Elements, &Seeder::Admins, &Seeder::Kinds}) {
      if (auto ok = (this->*step)(root); !ok) return std::unexpected(ok.error());
    }
    // A member is not moved implicitly on return, so the move is spelled out.
    return std::move(state_);
  }

 private:
  Result<> AccessKeys(const Place& root) {
    const Place keys = root.Member("access_keys");
    // Tested here because TextList would turn a missing list into an empty one, and the message
    // could not say what the keys are for.
    if (keys.missing()) return keys.Error("is required: the keys that log in accept");
    auto texts = TextList(keys);
    if (!texts) return std::unexpected(texts.error());
    if (texts->empty()) return keys.Error("must list at least one key");
    state_.access_keys = std::move(*texts);
    return {};
  }

  Result<> AdminDomains(const Place& root) {
    auto names = UniqueNames(root.Member("admin_domains"), {"Shared Domain"});
    if (!names) return std::unexpected(names.error());
    // Keys are given explicitly from 1 upwards, so the first name listed is the domain in which
    // the "roles" shortcut grants, whatever it is called. With ["Shared Domain", "Branch"] the
    // second one gets key 2.
    long long key = kSharedDomainKey;
    for (const auto& name : *names) state_.Add(kAdminDomainKind, {{"name", name}}, key++);
    return {};
  }

  Result<> AuthServices(const Place& root) {
    auto names =
        UniqueNames(root.Member("authentication_services"), {std::string(kLdapAuthentication)});
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
      const Element& service = state_.Add(kAuthServiceKind, {{"name", name}});
      // Matched by name, with the key that Add chose, so the service may stand anywhere in the
      // list.
      if (name == kLdapAuthentication) {
        ldap_auth_ref_ = Urls::StoredElementRef(version_, kAuthServiceKind, service.key);
      }
    }
    return {};
  }

  Result<> Roles(const Place& root) {
    auto names =
        UniqueNames(root.Member("roles"),
                    std::vector<std::string>(std::begin(kDefaultRoles), std::end(kDefaultRoles)));
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
      // No key is passed, so the order of the list decides the keys: with the default list
      // Superuser is added first. Every seeded role is marked as a system role.
      state_.Add(kRoleKind, {{"name", name}, {"system", true}});
    }
    return {};
  }

  Result<> LdapDomains(const Place& root) {
    auto domains = List(root.Member("ldap_domains"));
    if (!domains) return std::unexpected(domains.error());
    for (const auto& domain : *domains) {
      if (auto ok = OnlyMembers(domain, {"name", "isdefault", "units"}); !ok) return ok;
      auto name = Text(domain.Member("name"));
      if (!name) return std::unexpected(name.error());
      // Looked up before Add, so a repeated name is reported and never stored. Admins later relies
      // on one domain per name.
      if (state_.FindByName(kDomainKind, *name) != nullptr) {
        return domain.Member("name").Error("\"" + *name + "\" is used by another domain");
      }
      auto is_default = Flag(domain.Member("isdefault"), false);
      if (!is_default) return std::unexpected(is_default.error());
      // The seed chooses only the name and isdefault; the other attributes are the same for each
      // domain.
      const Element& element = state_.Add(kDomainKind, {{"name", *name},
                                                        {"isdefault", *is_default},
                                                        {"auth_method", ldap_auth_ref_},
                                                        {"ldap_server", Json::array()},
                                                        {"read_only", false},
                                                        {"system", false}});
      // The directory is found through the key that Add has just given out, so the element must be
      // added before its units are read.
      if (auto ok = Units(domain.Member("units"), *state_.Directory(element.key)); !ok) return ok;
    }
    return {};
  }

  // Works in three passes: all units, then the users and groups of each unit, then the members of
  // the groups. A group can therefore name a user from a unit listed after its own. Names of
  // units, users and groups are each unique in the whole directory, not just within one unit.
  Result<> Units(const Place& place, LdapDirectory& directory) {
    auto units = List(place);
    if (!units) return std::unexpected(units.error());
    std::vector<std::pair<Place, LdapGroup*>> groups;  // members are resolved once all users exist
    for (const auto& unit_place : *units) {
      if (auto ok = OnlyMembers(unit_place, {"name", "users", "groups"}); !ok) return ok;
      auto name = Text(unit_place.Member("name"));
      if (!name) return std::unexpected(name.error());
      if (directory.FindUnit(*name) != nullptr) {
        return unit_place.Member("name").Error("\"" + *name + "\" is used by another unit");
      }
      // All units take their LDAP keys before any user or group does. Changing the order of the
      // passes would change the users' keys, and with them the default "user-<key>" ids.
      directory.units.push_back(LdapUnit{state_.NextLdapKey(), *name, {}, {}});
    }
    // Users and groups in a second pass: the unit list no longer grows, so pointers stay valid.
    for (std::size_t i = 0; i < units->size(); ++i) {
      // The same index fits both lists because the first pass pushed one unit for each place; this
      // counts on the directory being empty when Units began.
      LdapUnit& unit = directory.units[i];
      auto users = List((*units)[i].Member("users"));
      if (!users) return std::unexpected(users.error());
      for (const auto& user : *users) {
        if (auto ok = User(user, directory, unit); !ok) return ok;
      }
      auto unit_groups = List((*units)[i].Member("groups"));
      if (!unit_groups) return std::unexpected(unit_groups.error());
      for (const auto& group_place : *unit_groups) {
        if (auto ok = OnlyMembers(group_place, {"name", "members"}); !ok) return ok;
        auto name = Text(group_place.Member("name"));
        if (!name) return std::unexpected(name.error());
        if (directory.FindGroup(*name) != nullptr) {
          return group_place.Member("name").Error("\"" + *name + "\" is used by another group");
        }
        unit.groups.push_back(LdapGroup{state_.NextLdapKey(), *name, {}});
      }
    }
    for (std::size_t i = 0; i < units->size(); ++i) {
      // Needs no error check, since the second pass has already read this same list and returned
      // on failure. That pass also added one group for each item, so g fits the stored groups as
      // well.
      auto unit_groups = List((*units)[i].Member("groups"));
      for (std::size_t g = 0; g < unit_groups->size(); ++g) {
        const Place members_place = (*unit_groups)[g].Member("members");
        auto members = UniqueNames(members_place, {});
        if (!members) return std::unexpected(members.error());
        for (const auto& member : *members) {
          // The lookup covers the whole domain, and by now every user of it has been added.
          if (directory.FindUser(member) == nullptr) {
            return members_place.Error("\"" + member + "\" is no user of this domain");
          }
        }
        directory.units[i].groups[g].members = std::move(*members);
      }
    }
    return {};
  }

  Result<> User(const Place& place, LdapDirectory& directory, LdapUnit& unit) {
    if (auto ok = OnlyMembers(place, {"name", "display_name", "unique_id", "days_left"}); !ok) {
      return ok;
    }
    LdapUser user;
    // Taken before the other members are read because the default unique_id is made from it: key
    // 17 gives "user-17".
    user.key = state_.NextLdapKey();
    auto name = Text(place.Member("name"));
    if (!name) return std::unexpected(name.error());
    if (directory.FindUser(*name) != nullptr) {
      return place.Member("name").Error("\"" + *name + "\" is used by another user");
    }
    user.name = *name;
    // Without a display name the user's own name is shown.
    auto display_name = Text(place.Member("display_name"), false, *name);
    if (!display_name) return std::unexpected(display_name.error());
    user.display_name = *display_name;
    auto unique_id = Text(place.Member("unique_id"), false, "user-" + std::to_string(user.key));
    if (!unique_id) return std::unexpected(unique_id.error());
    if (!IsValidLdapId(*unique_id)) {
      return place.Member("unique_id")
          .Error("may hold only letters, digits, \".\", \"_\", \"~\" and \"-\"");
    }
    // Default ids pass through this check too, since an earlier user may have been given the text
    // "user-17" by hand.
    if (directory.FindUserById(*unique_id) != nullptr) {
      return place.Member("unique_id").Error("\"" + *unique_id + "\" is used by another user");
    }
    user.unique_id = *unique_id;
    // Missing means 0, and a negative number is refused.
    auto days_left = Integer(place.Member("days_left"), 0, 0);
    if (!days_left) return std::unexpected(days_left.error());
    user.days_left = *days_left;
    // Added only once every check has passed, so the lookups above never meet the user being read.
    unit.users.push_back(std::move(user));
    return {};
  }

  Result<> Elements(const Place& root) {
    const Place elements = root.Member("elements");
    if (elements.missing()) {
      state_.Add(kAccessControlListKind, {{"name", "All Elements"}}, kAllElementsKey);
      return {};
    }
    if (!elements.value.is_object()) return elements.Error("must be a mapping of kinds");
    // Mentioning this kind at all, even with an empty list, replaces the default. The seed then
    // decides what has key 7, to which the "roles" shortcut of administrators still refers.
    if (!elements.value.contains(kAccessControlListKind)) {
      state_.Add(kAccessControlListKind, {{"name", "All Elements"}}, kAllElementsKey);
    }
    for (const auto& entry : elements.value.items()) {
      const std::string& kind = entry.key();
      const Place kind_place = elements.Member(kind);
      if (!IsValidKindName(kind)) {
        return kind_place.Error("a kind is lower-case letters, digits and \"_\"");
      }
      // These kinds are filled by their own steps, which do work that GenericElement does not,
      // such as building a domain's directory or checking a role list for repeats.
      for (std::string_view own :
           {kAdminKind, kDomainKind, kRoleKind, kAuthServiceKind, kAdminDomainKind}) {
        if (kind == own) return kind_place.Error("this kind has a section of its own");
      }
      auto items = List(kind_place);
      if (!items) return std::unexpected(items.error());
      for (const auto& item : *items) {
        if (auto ok = GenericElement(kind, item); !ok) return ok;
      }
    }
    return {};
  }

  // Stores an element much as the seed gives it: apart from key and name, no member is checked.
  // Both of those are optional, and each must be unique within the kind only, so two kinds may use
  // the same key.
  Result<> GenericElement(const std::string& kind, const Place& place) {
    if (!place.value.is_object()) return place.Error("must be a mapping");
    // Stays empty when the seed gives no key, which leaves the choice to Add. An earlier item
    // without a key may thus already hold the number that a later one asks for, and the later one
    // is refused.
    std::optional<long long> key;
    if (!place.Member("key").missing()) {
      // The fallback of 0 cannot come back here, because the member is known to be present; the
      // minimum makes 1 the smallest key.
      auto given = Integer(place.Member("key"), 0, 1);
      if (!given) return std::unexpected(given.error());
      if (state_.Find(kind, *given) != nullptr) {
        return place.Member("key").Error("key " + std::to_string(*given) + " is taken");
      }
      key = *given;
    }
    if (!place.Member("name").missing()) {
      auto name = Text(place.Member("name"));
      if (!name) return std::unexpected(name.error());
      if (state_.FindByName(kind, *name) != nullptr) {
        return place.Member("name").Error("\"" + *name + "\" is used by another " + kind);
      }
    }
    // A copy, so that the seed itself stays unchanged. The key reaches Add as its own argument,
    // and a link in the seed is dropped, so neither goes in with the value.
    Json value = place.value;
    value.erase("key");
    value.erase("link");
    state_.Add(kind, std::move(value), key);
    return {};
  }

  Result<> Admins(const Place& root) {
    auto admins = List(root.Member("admins"));
    if (!admins) return std::unexpected(admins.error());
    for (const auto& place : *admins) {
      if (!place.value.is_object()) return place.Error("must be a mapping");
      // The shortcuts rewrite this copy into the members that NormalizeAdmin is given, so both
      // have to run before it. `place` still shows the seed as written and serves for the
      // messages.
      Json body = place.value;
      if (auto ok = RolesShortcut(place, body); !ok) return ok;
      if (auto ok = LdapUserShortcut(place, body); !ok) return ok;
      auto stored = NormalizeAdmin(body, nullptr, version_);
      if (!stored) return place.Error(stored.error().message);
      const std::string name = (*stored)["name"].get<std::string>();
      // Checked on the normalized record, so the name compared is the one that will be stored.
      if (state_.FindByName(kAdminKind, name) != nullptr) {
        return place.Member("name").Error("\"" + name + "\" is used by another administrator");
      }
      state_.Add(kAdminKind, std::move(*stored));
    }
    return {};
  }

  // "roles": [names] grants each role in the Shared Domain on all elements.
  Result<> RolesShortcut(const Place& place, Json& body) {
    const Place roles_place = place.Member("roles");
    if (roles_place.missing()) return {};
    // Both would fill the same member, so giving the two together is an error and neither silently
    // wins.
    if (body.contains("permissions")) {
      return roles_place.Error("give either \"roles\" or \"permissions\"");
    }
    auto roles = UniqueNames(roles_place, {});
    if (!roles) return std::unexpected(roles.error());
    Json permission = Json::array();
    for (const auto& role_name : *roles) {
      const Element* role = state_.FindByName(kRoleKind, role_name);
      if (role == nullptr) return roles_place.Error("\"" + role_name + "\" is no role");
      // One entry for each role. With the default roles, [Viewer, Editor] gives two entries that
      // differ only in role_ref, pointing at the second and third role.
      permission.push_back(
          {{"granted_domain_ref",
            Urls::StoredElementRef(version_, kAdminDomainKind, kSharedDomainKey)},
           {"granted_elements", Json::array({Urls::StoredElementRef(
                                    version_, kAccessControlListKind, kAllElementsKey)})},
           {"role_ref", Urls::StoredElementRef(version_, kRoleKind, role->key)}});
    }
    // The shortcut's own member is removed once it has been translated, so only "permissions" goes
    // on to NormalizeAdmin.
    body.erase("roles");
    body["permissions"] = {{"permission", std::move(permission)}};
    return {};
  }

  // "ldap_user": {"domain", "name"} points the administrator at that LDAP user and, unless it
  // says otherwise, at LDAP authentication.
  Result<> LdapUserShortcut(const Place& place, Json& body) {
    const Place ldap_place = place.Member("ldap_user");
    // Only a mapping is the shortcut. Any other value, such as a reference written as text, stays
    // in the body as it is and is left to NormalizeAdmin.
    if (!ldap_place.value.is_object()) return {};
    if (auto ok = OnlyMembers(ldap_place, {"domain", "name"}); !ok) return ok;
    auto domain_name = Text(ldap_place.Member("domain"));
    if (!domain_name) return std::unexpected(domain_name.error());
    auto user_name = Text(ldap_place.Member("name"));
    if (!user_name) return std::unexpected(user_name.error());
    const Element* domain = state_.FindByName(kDomainKind, *domain_name);
    if (domain == nullptr) return ldap_place.Error("\"" + *domain_name + "\" is no LDAP domain");
    // Searched in the named domain only, because user names are unique per domain and the same
    // name may occur in another.
    const LdapUser* user = state_.Directory(domain->key)->FindUser(*user_name);
    if (user == nullptr) {
      return ldap_place.Error("\"" + *user_name + "\" is no user of \"" + *domain_name + "\"");
    }
    // Replaces the mapping with a reference built from the user's unique_id, not from the name.
    body["ldap_user"] = Urls::StoredLdapUserRef(version_, domain->key, user->unique_id);
    // An auth_method given in the seed is kept, whatever it is.
    if (!body.contains("auth_method")) body["auth_method"] = ldap_auth_ref_;
    return {};
  }

  // Adds no elements. A kind listed twice is not refused, as the names are read with TextList and
  // not with UniqueNames.
  Result<> Kinds(const Place& root) {
    auto kinds = TextList(root.Member("kinds"));
    if (!kinds) return std::unexpected(kinds.error());
    for (const auto& kind : *kinds) {
      if (!IsValidKindName(kind)) {
        return root.Member("kinds").Error("\"" + kind +
                                          "\": a kind is lower-case letters, digits and \"_\"");
      }
      state_.DeclareKind(kind);
    }
    return {};
  }

  // A copy of the text, so the Seeder does not depend on how long the caller's view lives.
  std::string version_;
  State state_;
  std::string ldap_auth_ref_;  // stored reference to "LDAP Authentication", when there is one
};

}  // namespace

Result<Json> YamlToJson(std::string_view text) {
  try {
    return platform::yaml::ToJson(YAML::Load(std::string(text)),
                                  platform::yaml::Numbers::kCoreSchema);
  } catch (const YAML::Exception& error) {
    return Fail("line " + std::to_string(error.mark.line + 1) + ", column " +
                std::to_string(error.mark.column + 1) + ": " + error.msg);
  }
}

// For callers that already hold parsed Json. Each call uses a new Seeder, so nothing carries over
// from one seed to the next.
Result<State> SeedFromJson(const Json& seed, std::string_view api_version) {
  return Seeder(api_version).Run(seed);
}

// Syntax errors of either parser come back as an error result instead of an exception. Text that
// parses but is no mapping gets through here and is refused by Run.
Result<State> SeedFromText(std::string_view text, std::string_view api_version, SeedFormat format) {
  Json seed;
  if (format == SeedFormat::kJson) {
    try {
      seed = Json::parse(text);
    } catch (const Json::exception& error) {
      return Fail(error.what());
    }
  } else {
    auto converted = YamlToJson(text);
    if (!converted) return std::unexpected(converted.error());
    seed = std::move(*converted);
  }
  return SeedFromJson(seed, api_version);
}

Result<State> LoadSeedFile(const std::string& path, std::string_view api_version) {
  std::ifstream file(path, std::ios::binary);
  // errno is read straight after the failed open, before another call can overwrite it.
  if (!file) return Fail("cannot read seed file " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return Fail("cannot read seed file " + path);
  // Only the ending decides, and letter case counts: "seed.JSON" is read as YAML.
  const SeedFormat format = path.ends_with(".json") ? SeedFormat::kJson : SeedFormat::kYaml;
  auto state = SeedFromText(text.str(), api_version, format);
  // Errors from within the seed know only their place in it, so the path of the file is added
  // here.
  if (!state) return std::unexpected(platform::Wrap("seed file " + path, state.error()));
  return state;
}

// The text is a literal, so the returned view stays valid for the whole run. Defaults, such as the
// role names, are repeated in it by hand and have to be changed together with the code above.
std::string_view SeedFormatHelp() {
  return R"(Seed file (YAML, or JSON when the name ends in .json); every member but access_keys is optional:
  access_keys: [KEY, ...]            keys that POST login accepts (required, at least one)
  admin_domains: [NAME, ...]         admin_domain elements, keys 1.. (default ["Shared Domain"]);
                                     login's "domain" must name one of them (or be absent)
  authentication_services: [NAME, ...]   default ["LDAP Authentication"]
  roles: [NAME, ...]                 role elements, keys 1.. in this order (default: Superuser,
                                     Viewer, Editor, Operator, Owner, Monitor, Logs Viewer,
                                     Reports Manager, NSX Role)
  ldap_domains:                      external LDAP user domains with their directory tree
    - name: NAME
      isdefault: false
      units:                         organisational units, e.g. "AADDC Users"
        - name: NAME
          users:
            - {name: NAME, display_name: TEXT, unique_id: ID, days_left: 0}
              # unique_id (letters, digits, . _ ~ -) is the last segment of the user's URL;
              # default "user-<key>"; names and ids are unique within a domain
          groups:
            - {name: NAME, members: [USER NAME, ...]}   # members: users of the same domain
  admins:                            administrators, as POST admin_user takes them, plus:
    - name: NAME                       roles: [ROLE NAME, ...]  permissions on those roles
      superuser: true                  ldap_user: {domain: NAME, name: USER}  backed by that
      can_use_api: true                  LDAP user, with LDAP authentication
  elements:                          other element kinds: {KIND: [{name: ..., key: N, ...}]}
                                     (default access_control_list 7 "All Elements")
  kinds: [KIND, ...]                 element kinds that have an entry point while still empty
Names are compared exactly (letter case counts). Quote texts that YAML would read otherwise.
)";
}

}  // namespace vorn_simulator
