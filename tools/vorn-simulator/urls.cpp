/*
 * Builds absolute URLs from an origin and a version, and converts references between the form kept
 * in elements and the form a client sees. StoreRef cuts the origin off and RenderRef puts the
 * reader's origin on, and both recognise a reference by the same version prefix.
 */
#include "urls.hpp"

#include <utility>

#include "state.hpp"

namespace vorn_simulator {
namespace {

// The closing slash matters: with "/6.7/elements/" as prefix, a path such as "/6.7/elementsX" does
// not match.
std::string ElementsPrefix(std::string_view version) {
  return "/" + std::string(version) + "/elements/";
}

}  // namespace

Urls::Urls(std::string origin, std::string version)
    : origin_(std::move(origin)), version_(std::move(version)) {}

std::string Urls::Api() const { return origin_ + "/" + version_; }

std::string Urls::Path(std::string_view relative) const {
  return Api() + "/" + std::string(relative);
}

std::string Urls::Kind(std::string_view kind) const {
  return Api() + "/elements/" + std::string(kind);
}

std::string Urls::Element(std::string_view kind, long long key) const {
  return Kind(kind) + "/" + std::to_string(key);
}

std::string Urls::LdapGroup(long long domain_key, long long key) const {
  return Element(kDomainKind, domain_key) + "/" + std::string(kLdapGroupType) + "/" +
         std::to_string(key);
}

std::string Urls::LdapUser(long long domain_key, std::string_view unique_id) const {
  // Built from the stored form, so the href and the stored reference cannot drift apart.
  return origin_ + StoredLdapUserRef(version_, domain_key, unique_id);
}

std::string Urls::StoreRef(std::string_view url, std::string_view version) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!url.starts_with(scheme)) continue;
    // The search starts behind the scheme, whose own slashes would otherwise be found first.
    const auto path_start = url.find('/', scheme.size());
    if (path_start == std::string_view::npos) return std::string(url);
    const std::string_view path = url.substr(path_start);
    if (path.starts_with(ElementsPrefix(version))) return std::string(path);
  }
  return std::string(url);
}

std::string Urls::StoredElementRef(std::string_view version, std::string_view kind, long long key) {
  return ElementsPrefix(version) + std::string(kind) + "/" + std::to_string(key);
}

std::string Urls::StoredLdapUserRef(std::string_view version, long long domain_key,
                                    std::string_view unique_id) {
  return StoredElementRef(version, kDomainKind, domain_key) + "/" + std::string(kLdapUserType) +
         "/" + std::string(unique_id);
}

std::string Urls::RenderRef(std::string_view stored) const {
  if (stored.starts_with(ElementsPrefix(version_))) return origin_ + std::string(stored);
  return std::string(stored);
}

}  // namespace vorn_simulator
