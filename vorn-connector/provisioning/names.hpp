#pragma once
// How names meet: an administrator's name, the LDAP user it stands for, a login name's part before
// its "@" and an Azure AD mail nickname are names of one user in a directory that compares them
// without regard to letter case. Wherever two of them are compared, SameName decides, and sets or
// maps of them order with NameOrder, so that "Bob" and "bob" are one name.
#include <set>
#include <string>
#include <string_view>

#include "platform/strings.hpp"

namespace connector::provisioning {

// Whether `a` and `b` name the same user: equal but for letter case (ASCII, as the directory's
// names are).
inline bool SameName(std::string_view a, std::string_view b) {
  return platform::EqualsIgnoreCase(a, b);
}

// The order of names in which names that SameName takes for one are one key.
using NameOrder = platform::CaseInsensitiveLess;
using NameSet = std::set<std::string, NameOrder>;

}  // namespace connector::provisioning
