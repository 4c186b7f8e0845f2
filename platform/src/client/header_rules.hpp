#pragma once
// What may go on a request line or a header line, checked before anything is sent.
#include <string_view>

namespace platform::http {

// RFC 9110 token: a method or a header field name.
bool IsToken(std::string_view text);
// No control characters other than horizontal tab, so a value cannot end its header line early.
bool IsValidHeaderValue(std::string_view value);

}  // namespace platform::http
