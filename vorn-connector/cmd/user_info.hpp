#pragma once
// An administrator element as the management center describes it. Only ever decoded from the
// management center's JSON; members these records do not name are ignored.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json.hpp"

namespace cmd {

struct Permission {
  std::string GrantedDomainRef;              // "granted_domain_ref"
  std::vector<std::string> GrantedElements;  // "granted_elements"
  std::string RoleRef;                       // "role_ref"
};

struct UserInfo {
  std::string AuthMethod;                                      // "auth_method"
  bool Enable = false;                                         // "enabled"
  bool IsUserLocked = false;                                   // "is_user_locked"
  std::string LdapUser;                                        // "ldap_user"
  std::vector<std::map<std::string, std::string>> Link;        // "link"
  std::string Name;                                            // "name"
  bool SuperUser = false;                                      // "superuser"
  std::map<std::string, std::vector<Permission>> Permissions;  // "permissions"
};

// Decodes one administrator element. A member of the wrong JSON type is an error.
platform::Result<UserInfo> UserInfoFromJson(const platform::json::Json& element);
platform::Result<UserInfo> DecodeUserInfo(std::string_view body);

// The user id of an administrator: the last "/"-separated segment of its LDAP user's URL; empty
// when the administrator has no LDAP user.
std::string UserIdOf(std::string_view ldap_user);

}  // namespace cmd
