#pragma once
// Strict percent-decoding shared by the query parser, the router and the server: malformed escapes
// are reported instead of passed through.
#include <optional>
#include <string>
#include <string_view>

namespace platform::http::internal {

// Decodes "%XX" escapes (and '+' as a blank when asked); nullopt when a '%' is not followed by two
// hex digits.
std::optional<std::string> StrictPercentDecode(std::string_view text, bool plus_as_space);

}  // namespace platform::http::internal
