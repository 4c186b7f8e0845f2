/*
 * Decodes a management center administrator element from JSON into plain records. UserInfoFromJson
 * is the core: it runs the member readers over one object, and DecodeUserInfo puts text parsing in
 * front of it. A member that is absent or null leaves its default in the nested list and
 * permission readers here, while a wrong type ends the decoding with an error and no record.
 * UserIdOf stands apart and works on a URL already read.
 */
#include "cmd/user_info.hpp"

namespace cmd {
namespace {

using platform::json::Json;

// Leaves `out` as it was when the member is absent or null. On an error it may already hold the
// entries read so far, so the caller has to drop it.
platform::Result<> ReadStringMapList(const Json& object, std::string_view name,
                                     std::vector<std::map<std::string, std::string>>& out) {
  const Json* list = platform::json::FindMember(object, name);
  if (list == nullptr || list->is_null()) return {};
  if (!list->is_array()) return platform::Fail("json: \"" + std::string(name) + "\" is not a list");
  out.clear();
  for (const Json& item : *list) {
    std::map<std::string, std::string> entry;
    if (item.is_object()) {
      for (const auto& [key, value] : item.items()) {
        if (value.is_null()) {
          entry[key] = "";
        } else if (value.is_string()) {
          entry[key] = value.get<std::string>();
        } else {
          return platform::Fail("json: member \"" + key + "\" of \"" + std::string(name) +
                                "\" is not a string");
        }
      }
    } else if (!item.is_null()) {
      return platform::Fail("json: an element of \"" + std::string(name) + "\" is not an object");
    }
    // A null element arrives here as an empty map, so the positions in `out` match those in the
    // JSON list.
    out.push_back(std::move(entry));
  }
  return {};
}

platform::Result<Permission> DecodePermission(const Json& item) {
  Permission permission;
  if (item.is_null()) return permission;
  if (!item.is_object()) return platform::Fail("json: a permission is not an object");
  if (auto r = platform::json::ReadString(item, "granted_domain_ref", permission.GrantedDomainRef);
      !r) {
    return std::unexpected(r.error());
  }
  // The optional tells an absent list from one that was read, so GrantedElements is replaced only
  // in the second case.
  std::optional<std::vector<std::string>> elements;
  if (auto r = platform::json::ReadStringList(item, "granted_elements", elements); !r) {
    return std::unexpected(r.error());
  }
  if (elements) permission.GrantedElements = std::move(*elements);
  if (auto r = platform::json::ReadString(item, "role_ref", permission.RoleRef); !r) {
    return std::unexpected(r.error());
  }
  return permission;
}

platform::Result<> ReadPermissions(const Json& object,
                                   std::map<std::string, std::vector<Permission>>& out) {
  const Json* permissions = platform::json::FindMember(object, "permissions");
  if (permissions == nullptr || permissions->is_null()) return {};
  if (!permissions->is_object()) return platform::Fail("json: \"permissions\" is not an object");
  for (const auto& [key, list] : permissions->items()) {
    std::vector<Permission> decoded;
    if (!list.is_null() && !list.is_array()) {
      return platform::Fail("json: permissions \"" + key + "\" is not a list");
    }
    if (list.is_array()) {
      for (const Json& item : list) {
        auto permission = DecodePermission(item);
        if (!permission) return std::unexpected(permission.error());
        decoded.push_back(std::move(*permission));
      }
    }
    // A null list still records its key, with no permissions under it.
    out[key] = std::move(decoded);
  }
  return {};
}

}  // namespace

platform::Result<UserInfo> UserInfoFromJson(const Json& element) {
  UserInfo info;
  if (element.is_null()) return info;
  if (!element.is_object())
    return platform::Fail("json: an administrator element is not an object");
  // The braced list runs every reader, left to right, before the loop looks at the first result.
  // With two bad members, say "enabled" and "name", the error for "enabled" is the one returned.
  for (auto read : {
           platform::json::ReadString(element, "auth_method", info.AuthMethod),
           platform::json::ReadBool(element, "enabled", info.Enable),
           platform::json::ReadBool(element, "is_user_locked", info.IsUserLocked),
           platform::json::ReadString(element, "ldap_user", info.LdapUser),
           ReadStringMapList(element, "link", info.Link),
           platform::json::ReadString(element, "name", info.Name),
           platform::json::ReadBool(element, "superuser", info.SuperUser),
           ReadPermissions(element, info.Permissions),
       }) {
    if (!read) return std::unexpected(read.error());
  }
  return info;
}

platform::Result<UserInfo> DecodeUserInfo(std::string_view body) {
  auto element = platform::json::DecodeFirst(body);
  if (!element) return std::unexpected(element.error());
  return UserInfoFromJson(*element);
}

// For "elements/user/42" the last slash is at 13 and the id is "42". Text without a slash comes
// back whole, and text ending in a slash gives an empty id.
std::string UserIdOf(std::string_view ldap_user) {
  const auto slash = ldap_user.rfind('/');
  return std::string(slash == std::string_view::npos ? ldap_user : ldap_user.substr(slash + 1));
}

}  // namespace cmd
