/*
 * Names the operation behind a request from its method and URL. OperationOf tries the paths under
 * the fixed base first, then the logout entry point, then telling path endings and fragments, and
 * last the table of kinds; the first match wins and the rest is "other". The views it returns
 * point to string literals, so they stay valid after the arguments are gone.
 */
#include "vornlib/observer.hpp"

#include <array>

namespace vornlib {
namespace {

// The entry points whose elements the library reads and writes, with the short name the
// operations use. Every name an operation can have is spelled out here, so that no URL ever
// becomes one.
struct Kind {
  std::string_view entry_point;
  std::string_view list, create, read, update, remove;
};
// Each entry_point has to equal a key of the entry_points map given to OperationOf; a kind without
// such a key is skipped.
constexpr std::array<Kind, 5> kKinds = {{
    {"admin_user", "list_admin", "create_admin", "read_admin", "update_admin", "delete_admin"},
    {"role", "list_role", "create_role", "read_role", "update_role", "delete_role"},
    {"authentication_service", "list_authentication_service", "create_authentication_service",
     "read_authentication_service", "update_authentication_service",
     "delete_authentication_service"},
    {"external_ldap_user_domain", "list_ldap_domain", "create_ldap_domain", "read_ldap_domain",
     "update_ldap_domain", "delete_ldap_domain"},
    {"active_directory_server", "list_directory_server", "create_directory_server",
     "read_directory_server", "update_directory_server", "delete_directory_server"},
}};

constexpr std::string_view kOther = "other";

}  // namespace

std::string_view OperationOf(std::string_view method, std::string_view url,
                             std::string_view fixed_base,
                             const std::map<std::string, std::string>& entry_points) {
  // Without a '?' find returns npos and the whole URL is the path.
  const std::string_view path = url.substr(0, url.find('?'));
  if (url.starts_with(fixed_base)) {
    // Here the query is kept: "login" matches only without one, while "elements?" needs the
    // question mark.
    const std::string_view rest = url.substr(fixed_base.size());
    if (rest == "login") return "login";
    if (rest == "api") return "entry_points";
    if (rest.starts_with("elements?")) return "find_element";
  }
  if (const auto logout = entry_points.find("logout");
      logout != entry_points.end() && url == logout->second) {
    return "logout";
  }
  // Tested before the table, since such a URL can lie below a kind's collection: a PUT to the
  // admin_user URL plus "/5/enable_disable" would otherwise be named update_admin.
  if (path.ends_with("/enable_disable")) return "enable_disable";
  if (path.ends_with("/browse")) return "browse";
  // An LDAP user's or group's own URL, as a browse lists it.
  if (method == "GET" && path.find("/external_ldap_user/") != std::string_view::npos) {
    return "read_ldap_user";
  }
  // No clash with the test above: its fragment has a slash right after "user", where this one has
  // "_group".
  if (method == "GET" && path.find("/external_ldap_user_group/") != std::string_view::npos) {
    return "read_ldap_group";
  }
  for (const Kind& kind : kKinds) {
    const auto entry = entry_points.find(std::string(kind.entry_point));
    // An empty URL must be skipped, because each path starts with it and one beginning with '/'
    // would pass as an element of this kind.
    if (entry == entry_points.end() || entry->second.empty()) continue;
    const std::string& collection = entry->second;
    if (path == collection) {
      if (method == "GET") return kind.list;
      if (method == "POST") return kind.create;
      return kOther;
    }
    // The slash keeps a collection ending in "/role" from claiming "/role_x/3", and the size test
    // keeps the index within the path.
    if (path.starts_with(collection) && path.size() > collection.size() &&
        path[collection.size()] == '/') {
      if (method == "GET") return kind.read;
      if (method == "PUT") return kind.update;
      if (method == "DELETE") return kind.remove;
      return kOther;
    }
  }
  return kOther;
}

}  // namespace vornlib
