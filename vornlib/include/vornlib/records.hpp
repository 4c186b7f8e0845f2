#pragma once
// The records that travel in the management center's bodies.
//
// Writing (ToJson, then platform::json::Encode): members in field order, every member always
// present: "" for empty text, false, 0, null for an absent list, map or comment, [] for an empty
// list; map members in byte order of their keys. Reading (Decode): members match fields by name
// without regard to letter case; unknown members are ignored; a missing or null member leaves the
// field as it is; a member of the wrong JSON type is an error, and the other fields are filled all
// the same.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json.hpp"

namespace vornlib {

using StringList = std::optional<std::vector<std::string>>;  // none is written as null

// One granted right of an administrator.
struct Permission {
  std::string GrantedDomainRef;  // "granted_domain_ref"
  StringList GrantedElements;    // "granted_elements"
  std::string RoleRef;           // "role_ref"

  bool operator==(const Permission&) const = default;
};

using PermissionList = std::optional<std::vector<Permission>>;
// Granted rights by key; the management center uses the one key "permission".
using PermissionMap = std::map<std::string, PermissionList>;

// The members that an administrator has both in the body that creates it and as an element read
// back, in the order they are written; both records start with them.
struct UserFields {
  std::string Name;                     // "name"
  bool Enabled = false;                 // "enabled"
  bool AllowSudo = false;               // "allow_sudo"
  bool ConsoleSuperuser = false;        // "console_superuser"
  bool AllowedToLoginInShared = false;  // "allowed_to_login_in_shared"
  StringList EngineTarget;              // "engine_target"
  bool LocalAdmin = false;              // "local_admin"
  bool Superuser = false;               // "superuser"
  bool CanUseApi = false;               // "can_use_api"
  platform::json::Any Comment;          // "comment", any JSON value
  std::string AuthMethod;               // "auth_method": authentication service URL
  std::string LdapUser;                 // "ldap_user": external LDAP user URL

  bool operator==(const UserFields&) const = default;
};

// Body that creates an administrator.
struct UserCreation : UserFields {
  std::optional<PermissionMap> Permissions;  // "permissions"
};

// An administrator element as read, and as written back on update. Members it does not name (the
// element's "link" among them) are not kept, so they are never written back.
struct UserData : UserFields {
  bool IsUserLocked = false;                 // "is_user_locked"
  long long Key = 0;                         // "key": last segment of the element's URL
  std::optional<PermissionMap> Permissions;  // "permissions"
  bool ReadOnly = false;                     // "read_only"
  bool System = false;                       // "system"
  long long SystemKey = 0;                   // "system_key"

  bool operator==(const UserData&) const = default;
};

// An external LDAP user as the management center returns it (only read).
struct LDAPUser {
  long long DaysLeft = 0;   // "days_left"
  std::string DisplayName;  // "display_name"
  long long Key = 0;        // "key"
  // "link": each with "rel" and "href"; "rel" "self" gives the element's own URL.
  std::optional<std::vector<std::map<std::string, std::string>>> Link;
  std::string Name;        // "name"
  bool ReadyOnly = false;  // "ready_only"
  bool System = false;     // "system"
  std::string UniqueId;    // "unique_id"
};

// Body that creates an external LDAP user domain.
struct ExternalLDAPUser {
  std::string AuthMethod;  // "auth_method"
  bool IsDefault = false;  // "isdefault"
  StringList LdapServer;   // "ldap_server"
  std::string Name;        // "name"
  bool ReadOnly = false;   // "read_only"
  bool System = false;     // "system"
};

// Body that creates an Active Directory server element.
struct ActiveDirectoryLDAPS {
  std::string Address;                    // "address"
  std::string BaseDn;                     // "base_dn"
  std::string BindPassword;               // "bind_password"
  std::string BindUserId;                 // "bind_user_id"
  std::string Name;                       // "name"
  std::string Protocol;                   // "protocol"
  long long Port = 0;                     // "port"
  long long Timeout = 0;                  // "timeout"
  long long Retries = 0;                  // "retries"
  long long AuthPort = 0;                 // "auth_port"
  std::string ClientCertBasedUserSearch;  // "client_cert_based_user_search"
  StringList GroupObjectClass;            // "group_object_class"
  long long PageSize = 0;                 // "page_size"
  StringList UserObjectClass;             // "user_object_class"
};

platform::json::Json ToJson(const Permission& permission);
platform::json::Json ToJson(const UserCreation& user);
platform::json::Json ToJson(const UserData& user);
platform::json::Json ToJson(const ExternalLDAPUser& domain);
platform::json::Json ToJson(const ActiveDirectoryLDAPS& server);

// `record`, an administrator's body as read, with only its "permissions" (the one key
// "permission") and "superuser" replaced: every other member, those no field above names among
// them, stays as read. An error when `record` is not a JSON object.
platform::Result<std::string> WithRoles(std::string_view record,
                                        const std::vector<Permission>& permissions, bool superuser);

// Decoding fills `out` as far as the document allows and returns the first error met.
platform::Result<> FromJson(const platform::json::Json& document, Permission& out);
platform::Result<> FromJson(const platform::json::Json& document, UserData& out);
platform::Result<> FromJson(const platform::json::Json& document, LDAPUser& out);
// Reads the first JSON document of `body` into `out`.
platform::Result<> Decode(std::string_view body, UserData& out);
platform::Result<> Decode(std::string_view body, LDAPUser& out);

}  // namespace vornlib
