#pragma once
// Form fields of a request: an application/x-www-form-urlencoded or multipart/form-data body,
// then the query string. The first value of a field wins, body before query.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"

namespace platform::http {

struct Form {
  std::map<std::string, std::vector<std::string>> fields;  // body values first, then query values
  std::optional<std::string> Value(const std::string& name) const;  // first value
};

// Bad multipart input (no boundary, truncated part, ...) is an error value.
Result<Form> ParseForm(const Request& request);

}  // namespace platform::http
