#pragma once
// The URLs the simulator hands out. Every href is absolute and built from the origin the client
// used (its Host header), so a client reached through any address gets URLs it can call back.
// References that clients store in elements (an administrator's "ldap_user", "auth_method",
// "role_ref", ...) are kept without that origin and rendered with the origin of whoever reads them.
#include <string>
#include <string_view>

namespace vorn_simulator {

class Urls {
 public:
  // `origin` is "http://host:port" (or https, behind a TLS proxy); `version` the API version.
  Urls(std::string origin, std::string version);

  const std::string& origin() const { return origin_; }
  std::string Api() const;                            // origin/version
  std::string Path(std::string_view relative) const;  // origin/version/relative
  std::string Kind(std::string_view kind) const;      // .../elements/<kind>
  std::string Element(std::string_view kind, long long key) const;
  std::string LdapGroup(long long domain_key, long long key) const;
  std::string LdapUser(long long domain_key, std::string_view unique_id) const;

  // The stored form of a reference: "http(s)://any-host/<version>/elements/..." loses its origin;
  // everything else is kept as given.
  static std::string StoreRef(std::string_view url, std::string_view version);
  // The stored form of a reference to one of the simulator's own elements.
  static std::string StoredElementRef(std::string_view version, std::string_view kind,
                                      long long key);
  static std::string StoredLdapUserRef(std::string_view version, long long domain_key,
                                       std::string_view unique_id);
  // A stored reference as this client sees it.
  std::string RenderRef(std::string_view stored) const;

 private:
  std::string origin_;
  std::string version_;
};

}  // namespace vorn_simulator
