#pragma once
// Seeds of vorn-simulator written from a few values, for the tests and benchmarks whose management
// center keeps its LDAP users in the unit "AADDC Users" of the domain "corp", as the connector
// expects them (the format: SeedFormatHelp() in tools/vorn-simulator/seed.hpp).
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct SeedUser {
  std::string name;
  std::string unique_id;  // empty: "uid-<name>"
};

// The head of a seed: `access_keys: [<access_key>]`, then the domain "corp" whose unit
// "AADDC Users" holds `users`, one line each. The rest of the seed (groups of that unit, more units
// and domains, `admins:`) is the caller's text, appended as it stands.
std::string CorpSeed(std::string_view access_key, const std::vector<SeedUser>& users);

struct SeedAdmin {
  std::string name;
  bool enabled = true;
  // Backed by the LDAP user `ldap_name` (empty: the administrator's name) of this domain; an
  // empty domain: an administrator made by hand, with no LDAP user.
  std::string ldap_domain = "corp";
  std::string ldap_name;
  std::vector<std::string> roles;  // role names
};

// The seed's `admins:`: first "api-admin", a superuser made by hand that may use the API (the
// one that asks the gateway for tokens), then `admins`, one line each.
std::string SeedAdmins(const std::vector<SeedAdmin>& admins);

}  // namespace testsupport
