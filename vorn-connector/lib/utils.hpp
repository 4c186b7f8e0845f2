#pragma once
// Small helpers of the connector.
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "vornlib/vorn/structs.hpp"

namespace lib {

// True when `filename` can be examined and is not a directory.
bool FileExists(const std::string& filename);

// True when some element of `list` equals `a` exactly.
bool StringInSlice(std::string_view a, const std::vector<std::string>& list);

// True when an administrator holding `p1` already has the permissions `p2` asks for. Only the
// role URLs count: p2 must hold a permission with the role of each of p1, at the same length. An
// administrator without permissions counts as holding the one role whose URL ends in "/1".
bool CompareRoles(const std::vector<vorn::Permission>& p1, const std::vector<vorn::Permission>& p2);

// The administrator name of a login name: the text before the "@" of "name@domain". A text without
// "@" or with more than one is refused.
platform::Result<std::string> ExtractName(std::string_view email);

}  // namespace lib
