#pragma once
// What a request says beyond its body: paging, the filter, the path id.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"

namespace gateway::handlers {

struct CountAndStartIndex {
  long long count = 20;
  long long start_index = 1;
};

// "count" (default 20) and "startIndex" (default 1), first values, exact names, as decimal
// integers with an optional sign. An unreadable value is an error of kind kInvalid whose text
// names the parameter:
// "Failed in reading count arg from request.args: parsing \"ten\": invalid syntax".
platform::Result<CountAndStartIndex> GetCountAndStartIndex(const platform::http::Query& query);

// The path variable "id" of a routed request ("" when the route has none).
std::string PathId(const platform::http::Request& request);

// The value of a filter of the form `attribute eq "value"` (the attribute is not looked at).
// `whole` requires the filter to be exactly that form, blanks around it aside; otherwise the
// form is searched anywhere in the text.
std::optional<std::string> FilterValue(std::string_view filter, bool whole);

// The one filter the User endpoint answers, as RFC 7644 writes it: `userName eq "value"`, the
// attribute bare or with the core User schema's URN in front, attribute and operator in any
// letter case, the value a JSON string (escapes allowed), blanks around the parts. The value;
// nullopt for any other filter.
std::optional<std::string> UserNameFilterValue(std::string_view filter);
// What the User endpoint's filters support, for the answer to one it does not.
inline constexpr std::string_view kSupportedUserFilter =
    "the only filter supported is userName eq \"<login name>\"";

// One page of a list (1-based start; a start below 1 counts as 1, a negative count as 0).
template <class T>
struct Page {
  std::vector<T> items;
  long long start_index = 1;
};

template <class T>
Page<T> PageOf(const std::vector<T>& all, CountAndStartIndex paging) {
  Page<T> page;
  page.start_index = std::max(paging.start_index, 1LL);
  const auto count = static_cast<unsigned long long>(std::max(paging.count, 0LL));
  const auto first = static_cast<unsigned long long>(page.start_index - 1);
  if (first >= all.size()) return page;
  const auto last = first + std::min<unsigned long long>(count, all.size() - first);
  page.items.assign(all.begin() + static_cast<std::ptrdiff_t>(first),
                    all.begin() + static_cast<std::ptrdiff_t>(last));
  return page;
}

}  // namespace gateway::handlers
