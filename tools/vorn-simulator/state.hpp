#pragma once
// The management center's data as the simulator keeps it: elements of every kind with their keys
// and ETags, and the LDAP directory tree behind each external LDAP user domain. A plain value with
// no lock: the simulator serialises all access to it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace vorn_simulator {

using Json = platform::json::Json;

inline constexpr std::string_view kAdminKind = "admin_user";
inline constexpr std::string_view kRoleKind = "role";
inline constexpr std::string_view kAuthServiceKind = "authentication_service";
inline constexpr std::string_view kDomainKind = "external_ldap_user_domain";
inline constexpr std::string_view kActiveDirectoryKind = "active_directory_server";
inline constexpr std::string_view kAdminDomainKind = "admin_domain";
inline constexpr std::string_view kAccessControlListKind = "access_control_list";
// Types of the entries of the LDAP tree; units are browsed like groups.
inline constexpr std::string_view kLdapGroupType = "external_ldap_user_group";
inline constexpr std::string_view kLdapUserType = "external_ldap_user";

struct Element {
  long long key = 0;
  Json value;  // the stored members, without "key" and "link" (those are rendered)
  std::string etag;
};

// All elements of one kind, in key order. Sub-element kinds are named "<kind>/<key>/<sub>".
struct ElementKind {
  std::map<long long, Element> elements;
  long long next_key = 1;
};

struct LdapUser {
  long long key = 0;
  std::string name;
  std::string display_name;
  std::string unique_id;  // the last segment of the user's URL
  long long days_left = 0;
};

struct LdapGroup {
  long long key = 0;
  std::string name;
  std::vector<std::string> members;  // user names of the same domain
};

struct LdapUnit {
  long long key = 0;
  std::string name;
  std::vector<LdapUser> users;
  std::vector<LdapGroup> groups;
};

// Names are unique within one domain (case counts): user names, group names, unit names, ids.
struct LdapDirectory {
  std::vector<LdapUnit> units;

  LdapUnit* FindUnit(std::string_view name);
  LdapUnit* FindUnitByKey(long long key);
  LdapGroup* FindGroup(std::string_view name);
  LdapGroup* FindGroupByKey(long long key);
  const LdapUser* FindUser(std::string_view name) const;
  const LdapUser* FindUserById(std::string_view unique_id) const;
  // Removes the user from its unit and from every group; false when there is no such user.
  bool RemoveUser(std::string_view name);
  bool RemoveGroup(std::string_view name);
};

// "letters, digits, '.', '_', '~', '-'": an id that is a URL path segment as it stands.
bool IsValidLdapId(std::string_view id);
// Kind and sub-kind names: lower-case letters, digits and '_', at most 64 characters.
bool IsValidKindName(std::string_view kind);

class State {
 public:
  State();

  // Elements.
  const std::map<std::string, ElementKind, std::less<>>& kinds() const { return kinds_; }
  Element* Find(std::string_view kind, long long key);
  const Element* Find(std::string_view kind, long long key) const;
  // The element of that exact name, if any.
  const Element* FindByName(std::string_view kind, std::string_view name) const;
  // Adds an element under `key` (or the next free key) with a fresh ETag. A taken key is an error
  // of the caller; seeding checks it first.
  Element& Add(std::string_view kind, Json value, std::optional<long long> key = std::nullopt);
  // Gives the element a fresh ETag; called after every write.
  void Touch(Element& element);
  // Removes the element, its sub-elements and, for a domain, its directory.
  bool Remove(std::string_view kind, long long key);
  // Makes the kind exist (it then has an entry point) even while it has no element.
  void DeclareKind(std::string_view kind);

  // Directories, by the key of their external LDAP user domain element.
  LdapDirectory* Directory(long long domain_key);
  const std::map<long long, LdapDirectory>& directories() const { return directories_; }
  long long NextLdapKey() { return next_ldap_key_++; }

  // Access keys accepted at login.
  std::vector<std::string> access_keys;

  // ETags keep rising over a reset to the seed, so that no ETag read before it can match after.
  std::uint64_t etag_serial() const { return etag_serial_; }
  void RaiseEtagSerial(std::uint64_t at_least);

 private:
  std::string NextEtag();

  std::map<std::string, ElementKind, std::less<>> kinds_;
  std::map<long long, LdapDirectory> directories_;
  long long next_ldap_key_ = 1;
  std::uint64_t etag_serial_ = 0;
  std::uint32_t etag_salt_ = 0;
};

}  // namespace vorn_simulator
