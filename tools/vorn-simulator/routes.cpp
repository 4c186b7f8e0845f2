/*
 * Turns a method and the decoded path segments into one ApiRoute, without looking at the state:
 * whether an element or its parent exists is not decided here. ClassifyApiRequest recognises the
 * shape of the path, mostly by its number of segments, and lets Match choose the operation. A
 * known path with a wrong method therefore ends as kMethodNotAllowed, while an unrecognised path
 * stays kUnknown. Route names carry placeholders instead of keys, so requests for different
 * elements of a kind share a name.
 */
#include "routes.hpp"

#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/strings.hpp"
#include "state.hpp"

namespace vorn_simulator {
namespace {

using MethodOps = std::initializer_list<std::pair<std::string_view, Op>>;

// Picks the operation for `method` among those the path takes; the route name is always the
// method and the pattern, so that a refused method is counted too.
ApiRoute Match(std::string_view method, const std::string& pattern, MethodOps ops) {
  ApiRoute route;
  route.name = std::string(method) + " " + pattern;
  // Stands unless a listed method matches below. The comparison is exact, so "get" is refused
  // where "GET" is taken.
  route.op = Op::kMethodNotAllowed;
  std::vector<std::string_view> allowed;
  for (const auto& [allowed_method, op] : ops) {
    allowed.push_back(allowed_method);
    if (method == allowed_method) route.op = op;
  }
  if (route.op == Op::kMethodNotAllowed) route.allow = platform::Join(allowed, ", ");
  return route;
}

// Leaves the op at kUnknown and needs_session at true, the defaults of ApiRoute.
ApiRoute Unknown(std::string_view method) {
  ApiRoute route;
  route.name = std::string(method) + " unknown";
  return route;
}

// Serves both top-level kinds and lists of sub-elements. The caller fills in kind and parent, as
// the pattern holds only placeholders.
ApiRoute CollectionRoute(std::string_view method, const std::string& pattern) {
  return Match(method, pattern, {{"GET", Op::kList}, {"POST", Op::kCreate}});
}

ApiRoute ElementRoute(std::string_view method, const std::string& pattern) {
  return Match(method, pattern,
               {{"GET", Op::kRead}, {"PUT", Op::kUpdate}, {"DELETE", Op::kDelete}});
}

// external_ldap_user_domain/<key>/...: the domain's directory, read-only.
ApiRoute DirectoryRoute(std::string_view method, const std::vector<std::string>& s,
                        long long domain_key) {
  // Remains the answer when no branch matches; the final else returns it before the domain's kind
  // and key are filled in. The caller has made sure that s[3] exists.
  ApiRoute route = Unknown(method);
  const std::string group_type(kLdapGroupType);
  const std::string user_type(kLdapUserType);
  if (s.size() == 4 && s[3] == "browse") {
    route = Match(method, std::string(kDomainKind) + "/{key}/browse", {{"GET", Op::kDomainBrowse}});
  } else if (s.size() == 5 && s[3] == group_type && ParseKey(s[4]) > 0) {
    route = Match(method, group_type + "/{key}", {{"GET", Op::kLdapGroupRead}});
    route.ldap_key = ParseKey(s[4]);
  } else if (s.size() == 6 && s[3] == group_type && ParseKey(s[4]) > 0 && s[5] == "browse") {
    route = Match(method, group_type + "/{key}/browse", {{"GET", Op::kLdapGroupBrowse}});
    route.ldap_key = ParseKey(s[4]);
  } else if (s.size() == 5 && s[3] == user_type && IsValidLdapId(s[4])) {
    // A user is addressed by a textual id and not by a number, so the segment goes into ldap_id
    // and ldap_key stays 0.
    route = Match(method, user_type + "/{id}", {{"GET", Op::kLdapUserRead}});
    route.ldap_id = s[4];
  } else {
    return route;
  }
  route.kind = std::string(kDomainKind);
  route.key = domain_key;
  return route;
}

}  // namespace

long long ParseKey(std::string_view text) {
  // Eighteen digits always fit in a long long, so the loop needs no overflow check. A leading zero
  // is refused to leave each key one spelling: "42" goes through 4 to 42, while "042" gives 0.
  if (text.empty() || text.size() > 18 || text[0] == '0') return 0;
  long long key = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    key = key * 10 + (c - '0');
  }
  return key;
}

ApiRoute ClassifyApiRequest(std::string_view method, const std::vector<std::string>& s) {
  if (s.size() == 1) {
    ApiRoute route = Unknown(method);
    if (s[0] == "login") {
      route = Match(method, "login", {{"POST", Op::kLogin}});
      // Match returns a fresh route that asks for a session, so this has to be cleared after the
      // assignment.
      route.needs_session = false;
    } else if (s[0] == "api") {
      route = Match(method, "api", {{"GET", Op::kEntryPoints}});
      route.needs_session = false;
    } else if (s[0] == "logout") {
      route = Match(method, "logout", {{"PUT", Op::kLogout}});
    } else if (s[0] == "elements") {
      route = Match(method, "elements", {{"GET", Op::kFilter}});
    }
    return route;
  }
  // An empty path arrives here as well, so the size is tested before s[0] and s[1] are read.
  if (s.size() < 2 || s[0] != "elements" || !IsValidKindName(s[1])) return Unknown(method);
  const std::string& kind = s[1];
  if (s.size() == 2) {
    ApiRoute route = CollectionRoute(method, kind);
    route.kind = kind;
    return route;
  }
  const long long key = ParseKey(s[2]);
  if (key == 0) return Unknown(method);
  if (s.size() == 3) {
    ApiRoute route = ElementRoute(method, kind + "/{key}");
    route.kind = kind;
    route.key = key;
    return route;
  }
  if (kind == kAdminKind && s.size() == 4 && s[3] == "enable_disable") {
    ApiRoute route = Match(method, kind + "/{key}/enable_disable", {{"PUT", Op::kEnableDisable}});
    route.kind = kind;
    route.key = key;
    return route;
  }
  // Comes before the general sub-element case, which could otherwise take these names for kinds of
  // sub-elements. Other names under a domain still go there.
  if (kind == kDomainKind &&
      (s[3] == "browse" || s[3] == kLdapGroupType || s[3] == kLdapUserType)) {
    return DirectoryRoute(method, s, key);
  }
  // Sub-elements: <kind>/<key>/<sub>[/<sub key>].
  const std::string& sub = s[3];
  if (!IsValidKindName(sub) || s.size() > 5) return Unknown(method);
  ApiRoute route;
  if (s.size() == 4) {
    route = CollectionRoute(method, kind + "/{key}/" + sub);
  } else {
    const long long sub_key = ParseKey(s[4]);
    if (sub_key == 0) return Unknown(method);
    route = ElementRoute(method, kind + "/{key}/" + sub + "/{key}");
    route.key = sub_key;
  }
  // For host/3/interface/7 this gives the kind "host/3/interface" with key 7, the parent "host"
  // with key 3, and a GET is counted as "GET host/{key}/interface/{key}".
  route.kind = kind + "/" + std::to_string(key) + "/" + sub;
  route.parent_kind = kind;
  route.parent_key = key;
  return route;
}

}  // namespace vorn_simulator
