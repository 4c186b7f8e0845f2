/*
 * Builds YAML seed text by joining strings: one function for an access key and the users of a
 * `corp` domain, the other for admins. Values go in without quoting, so they must be plain YAML
 * scalars.
 */
#include "testsupport/seed_text.hpp"

namespace testsupport {

std::string CorpSeed(std::string_view access_key, const std::vector<SeedUser>& users) {
  std::string seed = "access_keys: [" + std::string(access_key) + "]\n" +
                     "ldap_domains:\n"
                     "  - name: corp\n"
                     "    units:\n"
                     "      - name: AADDC Users\n"
                     "        users:\n";
  for (const SeedUser& user : users) {
    // A user `ann` without an id gets `uid-ann`.
    const std::string id = user.unique_id.empty() ? "uid-" + user.name : user.unique_id;
    seed += "          - {name: " + user.name + ", unique_id: " + id + "}\n";
  }
  return seed;
}

std::string SeedAdmins(const std::vector<SeedAdmin>& admins) {
  // This entry is there even when `admins` is empty.
  std::string seed =
      "admins:\n"
      "  - {name: api-admin, enabled: true, superuser: true, can_use_api: true}\n";
  for (const SeedAdmin& admin : admins) {
    seed += "  - {name: " + admin.name + ", enabled: " + (admin.enabled ? "true" : "false");
    if (!admin.ldap_domain.empty()) {
      // The link is written only when a domain is set; an empty ldap_name falls back to the
      // admin's own name.
      seed += ", ldap_user: {domain: " + admin.ldap_domain +
              ", name: " + (admin.ldap_name.empty() ? admin.name : admin.ldap_name) + "}";
    }
    if (!admin.roles.empty()) {
      seed += ", roles: [";
      for (std::size_t i = 0; i < admin.roles.size(); ++i) {
        seed += (i == 0 ? "" : ", ") + admin.roles[i];
      }
      seed += "]";
    }
    seed += "}\n";
  }
  return seed;
}

}  // namespace testsupport
