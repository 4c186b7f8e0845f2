/*
 * Converts records between structs and JSON, driven by tables that pair each member's JSON name
 * with its field. WriteMembers and ReadMembers walk a table, and overload resolution on the
 * field's type picks the Write or Read that handles it. Reading goes on after a member of the
 * wrong type and returns the first error at the end, so a record can be partly filled when
 * decoding fails. WithRoles takes another path: it edits the JSON text of a record directly, so
 * members that no table lists are kept.
 */
#include "vornlib/records.hpp"

#include <iterator>
#include <tuple>
#include <utility>

#include "platform/strings.hpp"

namespace vornlib {
namespace {

using platform::json::Json;
using LinkList = std::optional<std::vector<std::map<std::string, std::string>>>;

// One member of a record: its name in the body and the field that holds it. A record's members
// are listed once (the tables below) and that one list drives both writing and reading, so the
// two cannot drift apart. (nlohmann's NLOHMANN_DEFINE_TYPE macros would not do: they match names
// exactly, stop at the first error and know nothing of null leaving a field as it is.)
template <class Record, class Field>
struct Member {
  std::string_view name;
  // A pointer to member, so one table serves every object of the type; it is applied with .* when
  // a record is read or written.
  Field Record::*field;
};
// Said outright for compilers without aggregate deduction (clang 16, which runs clang-tidy).
template <class Record, class Field>
Member(std::string_view, Field Record::*) -> Member<Record, Field>;

// --- Writing, one overload per field type ---

Json Write(const std::string& text) { return text; }
Json Write(bool flag) { return flag; }
// An int argument would be ambiguous between this overload and the bool one, so declare number
// fields as long long.
Json Write(long long number) { return number; }

// Absent and empty stay distinct: no list is written as null, an empty list as [].
Json Write(const StringList& list) {
  if (!list) return Json(nullptr);
  Json array = Json::array();
  for (const auto& item : *list) array.push_back(item);
  return array;
}

Json Write(const platform::json::Any& any) { return any.present() ? any.ToJson() : Json(nullptr); }

// Null can appear at two levels: an absent map is null as a whole, and a key whose list is absent
// has null as its value. A key with an empty list gets [] instead.
Json Write(const std::optional<PermissionMap>& permissions) {
  if (!permissions) return Json(nullptr);
  Json object = Json::object();
  for (const auto& [key, list] : *permissions) {  // std::map: keys in byte order
    Json value = nullptr;
    if (list) {
      value = Json::array();
      for (const auto& permission : *list) value.push_back(ToJson(permission));
    }
    object[key] = std::move(value);
  }
  return object;
}

// The comma fold runs from left to right, so members are added in table order, and none is left
// out: absent values are written as null. The Write overloads have to stand above this template,
// because argument-dependent lookup finds nothing for built-in types such as bool and long long.
template <class Record, class... Fields>
Json WriteMembers(const Record& record, const std::tuple<Fields...>& members) {
  Json object = Json::object();
  std::apply(
      [&](const auto&... member) {
        ((object[std::string(member.name)] = Write(record.*member.field)), ...);
      },
      members);
  return object;
}

// --- Reading, one overload per field type ---

// Keeps the first error of a decoding that goes on after it.
class FirstError {
 public:
  // Takes every result, good or bad, so callers can pass each one on without testing it; once an
  // error is kept, later ones are dropped.
  void Note(const platform::Result<>& result) {
    if (!result && !error_) error_ = result.error();
  }
  platform::Result<> Get() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  std::optional<platform::Error> error_;
};

platform::Result<> WrongType(std::string_view member, const Json& value, std::string_view want) {
  return platform::Fail("cannot decode " + std::string(value.type_name()) + " in \"" +
                        std::string(member) + "\" into " + std::string(want));
}

// Null passes like an object, so a null document is not an error here. Any other type is, as in
// "cannot decode array into UserData".
platform::Result<> RequireObject(const Json& document, std::string_view record) {
  if (document.is_object() || document.is_null()) return {};
  return platform::Fail("cannot decode " + std::string(document.type_name()) + " into " +
                        std::string(record));
}

// The type of out selects the overload, so the tables need no type tags. As with Write, new
// overloads belong above ReadMembers, which could not find those for built-in types further down.
platform::Result<> Read(const Json& object, std::string_view name, std::string& out) {
  return platform::json::ReadString(object, name, out);
}
platform::Result<> Read(const Json& object, std::string_view name, bool& out) {
  return platform::json::ReadBool(object, name, out);
}
platform::Result<> Read(const Json& object, std::string_view name, long long& out) {
  return platform::json::ReadInt(object, name, out);
}
platform::Result<> Read(const Json& object, std::string_view name, StringList& out) {
  return platform::json::ReadStringList(object, name, out);
}

platform::Result<> Read(const Json& object, std::string_view name, platform::json::Any& out) {
  out.ReadFrom(object, name);  // any JSON value will do
  return {};
}

// Merges into out: keys in the body replace those already there, and other keys stay. A missing or
// null member changes nothing, while {} turns an absent map into an empty one.
platform::Result<> Read(const Json& object, std::string_view name,
                        std::optional<PermissionMap>& out) {
  const Json* member = platform::json::FindMember(object, name);
  if (member == nullptr || member->is_null()) return {};
  if (!member->is_object()) return WrongType(name, *member, "a map");
  if (!out) out.emplace();
  FirstError first;
  for (const auto& [key, list] : member->items()) {
    if (list.is_null()) {
      (*out)[key] = std::nullopt;
      continue;
    }
    if (!list.is_array()) {
      // The offending key is skipped, so an earlier entry of that name in out stays, and the
      // remaining keys are still read.
      first.Note(WrongType(std::string(name) + "." + key, list, "a list"));
      continue;
    }
    std::vector<Permission> permissions;
    for (const Json& item : list) {
      Permission permission;
      // The permission is added even when its decoding fails, holding whatever members could be
      // read, so the list keeps its length and order.
      first.Note(FromJson(item, permission));
      permissions.push_back(std::move(permission));
    }
    (*out)[key] = std::move(permissions);
  }
  return first.Get();
}

// Replaces the whole list, unlike the permission map above, which is merged. A value of the wrong
// type is left out of its map and an item of the wrong type leaves an empty map: [{"a": "b", "n":
// 1}, 5] gives {"a": "b"} and {}, and the error is the one about "n". LinkList has no matching
// Write, so a table with such a field serves for reading only.
platform::Result<> Read(const Json& object, std::string_view name, LinkList& out) {
  const Json* member = platform::json::FindMember(object, name);
  if (member == nullptr || member->is_null()) return {};
  if (!member->is_array()) return WrongType(name, *member, "a list");
  FirstError first;
  std::vector<std::map<std::string, std::string>> links;
  for (const Json& item : *member) {
    std::map<std::string, std::string> link;
    if (item.is_object()) {
      for (const auto& [key, value] : item.items()) {
        if (value.is_string()) {
          link[key] = value.get<std::string>();
        } else if (value.is_null()) {
          link[key] = "";
        } else {
          first.Note(WrongType(std::string(name) + "." + key, value, "a string"));
        }
      }
    } else if (!item.is_null()) {
      first.Note(WrongType(name, item, "a map"));
    }
    links.push_back(std::move(link));
  }
  out = std::move(links);
  return first.Get();
}

// Reads every member in table order; the error is the first one met.
template <class Record, class... Fields>
platform::Result<> ReadMembers(const Json& document, std::string_view record_name,
                               const std::tuple<Fields...>& members, Record& out) {
  // A document of the wrong type is refused before any field is touched; after this point an error
  // no longer means that out is unchanged.
  if (auto object = RequireObject(document, record_name); !object) return object;
  FirstError first;
  std::apply(
      [&](const auto&... member) {
        (first.Note(Read(document, member.name, out.*member.field)), ...);
      },
      members);
  return first.Get();
}

// A body that does not parse leaves out untouched. The type of out decides which FromJson runs, so
// a record needs one of its own before it can be decoded here.
template <class Record>
platform::Result<> DecodeBody(std::string_view body, Record& out) {
  auto document = platform::json::DecodeFirst(body);
  if (!document) return std::unexpected(document.error());
  return FromJson(*document, out);
}

// --- The records' members, in the order they are written ---

constexpr std::tuple kPermissionMembers{
    Member{"granted_domain_ref", &Permission::GrantedDomainRef},
    Member{"granted_elements", &Permission::GrantedElements},
    Member{"role_ref", &Permission::RoleRef},
};

// What an administrator's creation body and its element both start with.
constexpr std::tuple kUserFieldsMembers{
    Member{"name", &UserFields::Name},
    Member{"enabled", &UserFields::Enabled},
    Member{"allow_sudo", &UserFields::AllowSudo},
    Member{"console_superuser", &UserFields::ConsoleSuperuser},
    Member{"allowed_to_login_in_shared", &UserFields::AllowedToLoginInShared},
    Member{"engine_target", &UserFields::EngineTarget},
    Member{"local_admin", &UserFields::LocalAdmin},
    Member{"superuser", &UserFields::Superuser},
    Member{"can_use_api", &UserFields::CanUseApi},
    Member{"comment", &UserFields::Comment},
    Member{"auth_method", &UserFields::AuthMethod},
    Member{"ldap_user", &UserFields::LdapUser},
};

// What only the creation body has after them.
constexpr std::tuple kUserCreationOwnMembers{
    Member{"permissions", &UserCreation::Permissions},
};
// The shared entries point to members of UserFields, which works on a UserCreation only while that
// type derives from UserFields. Concatenating in this order writes the shared members first.
constexpr auto kUserCreationMembers = std::tuple_cat(kUserFieldsMembers, kUserCreationOwnMembers);

// What only the element has after them.
constexpr std::tuple kUserDataOwnMembers{
    Member{"is_user_locked", &UserData::IsUserLocked},
    Member{"key", &UserData::Key},
    Member{"permissions", &UserData::Permissions},
    Member{"read_only", &UserData::ReadOnly},
    Member{"system", &UserData::System},
    Member{"system_key", &UserData::SystemKey},
};
// Depends on UserData deriving from UserFields in the same way. This table serves both ToJson and
// FromJson, so a change to a name here alters what is sent and what is understood.
constexpr auto kUserDataMembers = std::tuple_cat(kUserFieldsMembers, kUserDataOwnMembers);

// Used by FromJson alone; its order decides which error is reported when several members are
// wrong.
constexpr std::tuple kLdapUserMembers{
    Member{"days_left", &LDAPUser::DaysLeft},
    Member{"display_name", &LDAPUser::DisplayName},
    Member{"key", &LDAPUser::Key},
    Member{"link", &LDAPUser::Link},
    Member{"name", &LDAPUser::Name},
    Member{"ready_only", &LDAPUser::ReadyOnly},
    Member{"system", &LDAPUser::System},
    Member{"unique_id", &LDAPUser::UniqueId},
};

// Used by ToJson alone, as is the table below, so a name changed here affects only what is
// written.
constexpr std::tuple kExternalLdapUserMembers{
    Member{"auth_method", &ExternalLDAPUser::AuthMethod},
    Member{"isdefault", &ExternalLDAPUser::IsDefault},
    Member{"ldap_server", &ExternalLDAPUser::LdapServer},
    Member{"name", &ExternalLDAPUser::Name},
    Member{"read_only", &ExternalLDAPUser::ReadOnly},
    Member{"system", &ExternalLDAPUser::System},
};

// The JSON made from this table includes bind_password, so handle the result with the same care as
// the password.
constexpr std::tuple kActiveDirectoryMembers{
    Member{"address", &ActiveDirectoryLDAPS::Address},
    Member{"base_dn", &ActiveDirectoryLDAPS::BaseDn},
    Member{"bind_password", &ActiveDirectoryLDAPS::BindPassword},
    Member{"bind_user_id", &ActiveDirectoryLDAPS::BindUserId},
    Member{"name", &ActiveDirectoryLDAPS::Name},
    Member{"protocol", &ActiveDirectoryLDAPS::Protocol},
    Member{"port", &ActiveDirectoryLDAPS::Port},
    Member{"timeout", &ActiveDirectoryLDAPS::Timeout},
    Member{"retries", &ActiveDirectoryLDAPS::Retries},
    Member{"auth_port", &ActiveDirectoryLDAPS::AuthPort},
    Member{"client_cert_based_user_search", &ActiveDirectoryLDAPS::ClientCertBasedUserSearch},
    Member{"group_object_class", &ActiveDirectoryLDAPS::GroupObjectClass},
    Member{"page_size", &ActiveDirectoryLDAPS::PageSize},
    Member{"user_object_class", &ActiveDirectoryLDAPS::UserObjectClass},
};

}  // namespace

// Also called by Write for each item of a permission map, which is how permissions end up nested
// inside a user's JSON.
Json ToJson(const Permission& permission) { return WriteMembers(permission, kPermissionMembers); }
Json ToJson(const UserCreation& user) { return WriteMembers(user, kUserCreationMembers); }
Json ToJson(const UserData& user) { return WriteMembers(user, kUserDataMembers); }
Json ToJson(const ExternalLDAPUser& domain) {
  return WriteMembers(domain, kExternalLdapUserMembers);
}
Json ToJson(const ActiveDirectoryLDAPS& server) {
  return WriteMembers(server, kActiveDirectoryMembers);
}

// Also called by the permission map's Read for each list item. The name passed on is used only in
// the error for a document that is not an object.
platform::Result<> FromJson(const Json& document, Permission& out) {
  return ReadMembers(document, "Permission", kPermissionMembers, out);
}
platform::Result<> FromJson(const Json& document, UserData& out) {
  return ReadMembers(document, "UserData", kUserDataMembers, out);
}
platform::Result<> FromJson(const Json& document, LDAPUser& out) {
  return ReadMembers(document, "LDAPUser", kLdapUserMembers, out);
}

platform::Result<> Decode(std::string_view body, UserData& out) { return DecodeBody(body, out); }
platform::Result<> Decode(std::string_view body, LDAPUser& out) { return DecodeBody(body, out); }

// Returns the record's text with permissions and superuser replaced and the other members' values
// kept. For {"name": "a", "Superuser": true, "x": 1} with superuser false, the result has "name",
// then "superuser" as false in the old member's place, then "x", and last the permissions that
// were missing.
platform::Result<std::string> WithRoles(std::string_view record,
                                        const std::vector<Permission>& permissions,
                                        bool superuser) {
  auto document = platform::json::DecodeFirst(record);
  if (!document) return std::unexpected(document.error());
  // Stricter than FromJson, which lets null pass: there would be no record to edit.
  if (!document->is_object()) return platform::Fail("an administrator record is a JSON object");
  Json granted = Json::array();
  for (const Permission& permission : permissions) granted.push_back(ToJson(permission));
  // The keys must be in lower case, since the loop below looks them up by the lowered name. Both
  // are always set: an empty permissions vector gives {"permission": []}, which replaces the old
  // grants instead of keeping them.
  const Json owned = Json::object(
      {{"permissions", Json::object({{"permission", std::move(granted)}})},
       {"superuser", superuser}});
  // In the record's own order. Members are read without regard to letter case: a member of
  // either name in another case would be read for it, so it is replaced too.
  Json edited = Json::object();
  for (const auto& [name, value] : document->items()) {
    const std::string lower = platform::ToLower(name);
    if (owned.contains(lower)) {
      // The first spelling met fixes the position and later ones are dropped, so a record with
      // both "Superuser" and "superuser" ends up with one member.
      if (!edited.contains(lower)) edited[lower] = owned[lower];
    } else {
      edited[name] = value;
    }
  }
  // Adds, at the end, whichever of the two the record did not have in any spelling.
  for (const auto& [name, value] : owned.items()) {
    if (!edited.contains(name)) edited[name] = value;
  }
  return platform::json::Encode(edited);
}

}  // namespace vornlib
