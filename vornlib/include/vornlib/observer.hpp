#pragma once
// What the client tells whoever counts its work (the connector's metrics), without depending on
// how it is counted. The calls come from the threads of the sessions' units and must return at
// once; the operation names come from a fixed list, never from a URL, an id or a name.
#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace vornlib {

class Observer {
 public:
  virtual ~Observer() = default;
  // One request to the management center ended after `took`: answered with `status`, or 0 when
  // no answer came. `operation` is one of OperationOf's names.
  virtual void RequestDone(std::string_view operation, int status,
                           std::chrono::duration<double> took) = 0;
  // A unit of work got its turn at the session after `waited`, or gave up waiting (`served`
  // false) after the turn limit.
  virtual void TurnWaited(std::chrono::duration<double> waited, bool served) = 0;
};

// What a request is, from its method and URL: "login", "entry_points", "logout",
// "find_element", "enable_disable", "browse", "read_ldap_user", "read_ldap_group", "list_<kind>",
// "create_<kind>", "read_<kind>", "update_<kind>", "delete_<kind>" for the kinds "admin",
// "role", "authentication_service", "ldap_domain", "directory_server", and "other" for anything
// else. `fixed_base` is "http://host:port/<version>/"; `entry_points` the session's.
std::string_view OperationOf(std::string_view method, std::string_view url,
                             std::string_view fixed_base,
                             const std::map<std::string, std::string>& entry_points);

}  // namespace vornlib
