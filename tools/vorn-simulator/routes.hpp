#pragma once
// Which API operation a request asks for, and the route name it is counted and faulted under
// (the names are listed in sim_control.hpp).
#include <string>
#include <string_view>
#include <vector>

namespace vorn_simulator {

enum class Op {
  kLogin,
  kEntryPoints,
  kLogout,
  kFilter,  // elements?filter=...
  kList,
  kCreate,
  kRead,
  kUpdate,
  kDelete,
  kEnableDisable,
  kDomainBrowse,
  kLdapGroupRead,  // a unit or a group of a domain's directory
  kLdapGroupBrowse,
  kLdapUserRead,
  kMethodNotAllowed,
  kUnknown,
};

struct ApiRoute {
  std::string name;
  Op op = Op::kUnknown;
  bool needs_session = true;
  // Element operations: the kind ("role", or "host/3/interface" for sub-elements) and the key.
  std::string kind;
  long long key = 0;
  // Sub-element operations: the parent that must exist.
  std::string parent_kind;
  long long parent_key = 0;
  // Directory operations: `key` is the domain's key; the entry's key or user id.
  long long ldap_key = 0;
  std::string ldap_id;
  std::string allow;  // kMethodNotAllowed: the methods the path takes, e.g. "GET, POST"
};

// `segments` are the percent-decoded path segments after "/<version>/".
ApiRoute ClassifyApiRequest(std::string_view method, const std::vector<std::string>& segments);

// "123" -> 123; anything but a canonical positive decimal (at most 18 digits) -> 0.
long long ParseKey(std::string_view text);

}  // namespace vorn_simulator
