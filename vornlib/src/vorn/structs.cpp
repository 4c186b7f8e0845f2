/*
 * Turns administrator and LDAP records into JSON and reads some of them back. Writing builds one
 * object per record, with an unset list, map or comment as null so that its key stays in the
 * output. Reading starts in Decode, which parses the text through DecodeBody and hands the
 * document to the FromJson of the record; permissions and links have readers of their own.
 * FromJson fills the caller's record in place and goes on past a bad member, so a failed decode
 * can leave the record partly changed and reports the first error noted.
 */
#include "vornlib/vorn/structs.hpp"

#include <utility>

namespace vorn {
namespace {

using platform::json::Json;

// Keeps unset and empty apart: no list gives null, while a list that is set but has no items gives
// [].
Json ListJson(const StringList& list) {
  if (!list) return Json(nullptr);
  // Starts as an explicit array, because a default Json is null and would stay null when the loop
  // adds nothing.
  Json array = Json::array();
  for (const auto& item : *list) array.push_back(item);
  return array;
}

// A value that is not present becomes null, so the caller can assign the result without a test and
// the key is still written.
Json AnyJson(const platform::json::Any& any) {
  return any.present() ? any.ToJson() : Json(nullptr);
}

// Three states survive the conversion: no map at all gives null, a key without a list gives null
// under that key, and a key with an empty list gives []. A map of "a" without a list and "b" with
// an empty one becomes {"a":null,"b":[]}.
Json PermissionsJson(const std::optional<PermissionMap>& permissions) {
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

// Keeps the first error of a decoding that goes on after it.
class FirstError {
 public:
  // Success changes nothing, and a failure after the first is dropped, so the order of the Note
  // calls decides which error the caller sees.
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

// Builds the error for a member of the wrong JSON type. A number under the key "x" of permissions
// gives: cannot decode number in "permissions.x" into a list.
platform::Result<> WrongType(std::string_view member, const Json& value, std::string_view want) {
  return platform::Fail("cannot decode " + std::string(value.type_name()) + " in \"" +
                        std::string(member) + "\" into " + std::string(want));
}

// Null passes as well as an object, so a null document is no error here and the caller goes on to
// its member reads. A list, string, number or boolean stops the decoding before the record is
// touched.
platform::Result<> RequireObject(const Json& document, std::string_view record) {
  if (document.is_object() || document.is_null()) return {};
  return platform::Fail("cannot decode " + std::string(document.type_name()) + " into " +
                        std::string(record));
}

// An absent or null member leaves out as it was. Otherwise the keys are merged into it, and a bad
// entry is noted while the remaining keys are still read.
platform::Result<> ReadPermissions(const Json& object, std::optional<PermissionMap>& out) {
  const Json* member = platform::json::FindMember(object, "permissions");
  if (member == nullptr || member->is_null()) return {};
  if (!member->is_object()) return WrongType("permissions", *member, "a map");
  // A map that is already there is kept: keys in the document replace their entries and other keys
  // stay. Decoding into a used record therefore adds to its old permissions.
  if (!out) out.emplace();
  FirstError first;
  for (const auto& [key, list] : member->items()) {
    // Null under a key is stored as a key without a list, the same state that PermissionsJson
    // writes as null.
    if (list.is_null()) {
      (*out)[key] = std::nullopt;
      continue;
    }
    if (!list.is_array()) {
      // The key is skipped and not stored, so an entry it already had in out stays as it was.
      first.Note(WrongType("permissions." + key, list, "a list"));
      continue;
    }
    std::vector<Permission> permissions;
    for (const Json& item : list) {
      Permission permission;
      // The item is appended even when its decoding fails, with whatever could be read, so the
      // list keeps its length and its positions.
      first.Note(FromJson(item, permission));
      permissions.push_back(std::move(permission));
    }
    (*out)[key] = std::move(permissions);
  }
  return first.Get();
}

// Unlike ReadPermissions, this replaces the old value as a whole when the member is a list. An
// absent, null or wrongly typed member leaves out untouched.
platform::Result<> ReadLinks(const Json& object,
                             std::optional<std::vector<std::map<std::string, std::string>>>& out) {
  const Json* member = platform::json::FindMember(object, "link");
  if (member == nullptr || member->is_null()) return {};
  if (!member->is_array()) return WrongType("link", *member, "a list");
  FirstError first;
  std::vector<std::map<std::string, std::string>> links;
  for (const Json& item : *member) {
    std::map<std::string, std::string> link;
    if (item.is_object()) {
      for (const auto& [name, value] : item.items()) {
        if (value.is_string()) {
          link[name] = value.get<std::string>();
        } else if (value.is_null()) {
          // A null value keeps its name with an empty string, so looking the name up still finds
          // an entry. A value of another type is noted and its name is left out.
          link[name] = "";
        } else {
          first.Note(WrongType("link." + name, value, "a string"));
        }
      }
    } else if (!item.is_null()) {
      // An item that is no object still adds an empty map below, and a null item does so without
      // an error. The list [null, 5] gives two empty maps and one error, for the 5.
      first.Note(WrongType("link", item, "a map"));
    }
    links.push_back(std::move(link));
  }
  // Stored even when an error was noted, so the links that could be read reach the caller along
  // with the failure.
  out = std::move(links);
  return first.Get();
}

// A body that does not parse returns the parser's error with out untouched; from then on the rules
// of the record's FromJson hold.
template <class Record>
platform::Result<> DecodeBody(std::string_view body, Record& out) {
  auto document = platform::json::DecodeFirst(body);
  if (!document) return std::unexpected(document.error());
  return FromJson(*document, out);
}

}  // namespace

Json ToJson(const Permission& permission) {
  Json object = Json::object();
  object["granted_domain_ref"] = permission.GrantedDomainRef;
  object["granted_elements"] = ListJson(permission.GrantedElements);
  object["role_ref"] = permission.RoleRef;
  return object;
}

// The order of the assignments is the order of the members in the request body, which the
// administrator tests compare as text. Moving a line changes what is sent.
Json ToJson(const UserCreation& user) {
  Json object = Json::object();
  object["name"] = user.Name;
  object["enabled"] = user.Enabled;
  object["allow_sudo"] = user.AllowSudo;
  object["console_superuser"] = user.ConsoleSuperuser;
  object["allowed_to_login_in_shared"] = user.AllowedToLoginInShared;
  object["engine_target"] = ListJson(user.EngineTarget);
  object["local_admin"] = user.LocalAdmin;
  object["superuser"] = user.Superuser;
  object["can_use_api"] = user.CanUseApi;
  object["comment"] = AnyJson(user.Comment);
  object["auth_method"] = user.AuthMethod;
  object["ldap_user"] = user.LdapUser;
  object["permissions"] = PermissionsJson(user.Permissions);
  return object;
}

// Has the members of the UserCreation form plus the lock state, keys and flags of a stored
// administrator.
Json ToJson(const UserData& user) {
  Json object = Json::object();
  object["name"] = user.Name;
  object["enabled"] = user.Enabled;
  object["allow_sudo"] = user.AllowSudo;
  object["console_superuser"] = user.ConsoleSuperuser;
  object["allowed_to_login_in_shared"] = user.AllowedToLoginInShared;
  object["engine_target"] = ListJson(user.EngineTarget);
  object["local_admin"] = user.LocalAdmin;
  object["superuser"] = user.Superuser;
  object["can_use_api"] = user.CanUseApi;
  object["comment"] = AnyJson(user.Comment);
  object["auth_method"] = user.AuthMethod;
  object["ldap_user"] = user.LdapUser;
  object["is_user_locked"] = user.IsUserLocked;
  object["key"] = user.Key;
  object["permissions"] = PermissionsJson(user.Permissions);
  object["read_only"] = user.ReadOnly;
  object["system"] = user.System;
  object["system_key"] = user.SystemKey;
  return object;
}

Json ToJson(const ExternalLDAPUser& domain) {
  Json object = Json::object();
  object["auth_method"] = domain.AuthMethod;
  object["isdefault"] = domain.IsDefault;
  object["ldap_server"] = ListJson(domain.LdapServer);
  object["name"] = domain.Name;
  object["read_only"] = domain.ReadOnly;
  object["system"] = domain.System;
  return object;
}

// The bind password goes into the object as it is, so text encoded from it has to be handled as a
// secret.
Json ToJson(const ActiveDirectoryLDAPS& server) {
  Json object = Json::object();
  object["address"] = server.Address;
  object["base_dn"] = server.BaseDn;
  object["bind_password"] = server.BindPassword;
  object["bind_user_id"] = server.BindUserId;
  object["name"] = server.Name;
  object["protocol"] = server.Protocol;
  object["port"] = server.Port;
  object["timeout"] = server.Timeout;
  object["retries"] = server.Retries;
  object["auth_port"] = server.AuthPort;
  object["client_cert_based_user_search"] = server.ClientCertBasedUserSearch;
  object["group_object_class"] = ListJson(server.GroupObjectClass);
  object["page_size"] = server.PageSize;
  object["user_object_class"] = ListJson(server.UserObjectClass);
  return object;
}

platform::Result<> FromJson(const Json& document, Permission& out) {
  if (auto object = RequireObject(document, "Permission"); !object) return object;
  FirstError first;
  first.Note(platform::json::ReadString(document, "granted_domain_ref", out.GrantedDomainRef));
  first.Note(platform::json::ReadStringList(document, "granted_elements", out.GrantedElements));
  first.Note(platform::json::ReadString(document, "role_ref", out.RoleRef));
  return first.Get();
}

platform::Result<> FromJson(const Json& document, UserData& out) {
  if (auto object = RequireObject(document, "UserData"); !object) return object;
  using namespace platform::json;
  FirstError first;
  first.Note(ReadString(document, "name", out.Name));
  first.Note(ReadBool(document, "enabled", out.Enabled));
  first.Note(ReadBool(document, "allow_sudo", out.AllowSudo));
  first.Note(ReadBool(document, "console_superuser", out.ConsoleSuperuser));
  first.Note(ReadBool(document, "allowed_to_login_in_shared", out.AllowedToLoginInShared));
  first.Note(ReadStringList(document, "engine_target", out.EngineTarget));
  first.Note(ReadBool(document, "local_admin", out.LocalAdmin));
  first.Note(ReadBool(document, "superuser", out.Superuser));
  first.Note(ReadBool(document, "can_use_api", out.CanUseApi));
  // Nothing is noted here, so comment never adds an error to the result, whatever the document
  // holds for it.
  out.Comment.ReadFrom(document, "comment");
  first.Note(ReadString(document, "auth_method", out.AuthMethod));
  first.Note(ReadString(document, "ldap_user", out.LdapUser));
  first.Note(ReadBool(document, "is_user_locked", out.IsUserLocked));
  first.Note(ReadInt(document, "key", out.Key));
  first.Note(ReadPermissions(document, out.Permissions));
  first.Note(ReadBool(document, "read_only", out.ReadOnly));
  first.Note(ReadBool(document, "system", out.System));
  first.Note(ReadInt(document, "system_key", out.SystemKey));
  return first.Get();
}

// Members are read in this order whatever their order in the text. With
// {"name":"partial","key":"seven"} the key fails first, yet name is still filled in and the error
// about key is returned.
platform::Result<> FromJson(const Json& document, LDAPUser& out) {
  if (auto object = RequireObject(document, "LDAPUser"); !object) return object;
  using namespace platform::json;
  FirstError first;
  first.Note(ReadInt(document, "days_left", out.DaysLeft));
  first.Note(ReadString(document, "display_name", out.DisplayName));
  first.Note(ReadInt(document, "key", out.Key));
  first.Note(ReadLinks(document, out.Link));
  first.Note(ReadString(document, "name", out.Name));
  first.Note(ReadBool(document, "ready_only", out.ReadyOnly));
  first.Note(ReadBool(document, "system", out.System));
  first.Note(ReadString(document, "unique_id", out.UniqueId));
  return first.Get();
}

platform::Result<> Decode(std::string_view body, UserData& out) { return DecodeBody(body, out); }
platform::Result<> Decode(std::string_view body, LDAPUser& out) { return DecodeBody(body, out); }

}  // namespace vorn
