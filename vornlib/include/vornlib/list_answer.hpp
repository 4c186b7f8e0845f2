#pragma once
// Decoding of the management center's list-shaped answers, e.g.
// {"result": [{"name": "admin", "href": "http://..."}]}.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornlib::utils {

// One element of a list answer: member name to text (null members read as "").
using Record = std::map<std::string, std::string>;
// Member name of the answer to its list of elements.
using ResponseMap = std::map<std::string, std::vector<Record>>;

// The body must be a JSON object whose members are lists of objects (a null member is an empty
// list) whose member values are strings or null. Any other shape is an error and gives no map;
// the JSON null gives an empty map.
platform::Result<ResponseMap> ResponseToMap(std::string_view body);

}  // namespace vornlib::utils
