/*
 * Small helpers that keep no state between calls; of them only the login-name split can report an
 * error, and the others answer yes or no.
 */
#include "lib/utils.hpp"

#include <algorithm>

#include "platform/config.hpp"

namespace lib {

bool FileExists(const std::string& filename) { return platform::FileExists(filename); }

bool StringInSlice(std::string_view a, const std::vector<std::string>& list) {
  return std::ranges::find(list, a) != list.end();
}

bool CompareRoles(const std::vector<vorn::Permission>& p1,
                  const std::vector<vorn::Permission>& p2) {
  if (p1.empty() && p2.size() == 1) {
    const std::string_view role = p2.front().RoleRef;
    const auto slash = role.rfind('/');
    // A reference without "/" is compared whole, so "1" and "x/roles/1" both match while
    // "x/roles/11" does not.
    if ((slash == std::string_view::npos ? role : role.substr(slash + 1)) == "1") return true;
  }
  if (p1.size() != p2.size()) return false;
  return std::ranges::all_of(p1, [&](const vorn::Permission& held) {
    return std::ranges::any_of(
        p2, [&](const vorn::Permission& wanted) { return wanted.RoleRef == held.RoleRef; });
  });
}

platform::Result<std::string> ExtractName(std::string_view email) {
  const auto at = email.find('@');
  // The second search starts just past the first "@": "a@b@c" is refused, and "ann@b" gives "ann".
  if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) {
    return platform::Fail("user loginName is not an email address: " + std::string(email));
  }
  return std::string(email.substr(0, at));
}

}  // namespace lib
