#pragma once
// What of a request may go into a log: the target with its secrets hidden and its length bounded.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::http {

// The longest target a log entry keeps, in bytes; a longer one is cut and marked.
inline constexpr std::size_t kLoggedTargetLimit = 2048;
inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::string_view kCutMark = "...[cut]";

// `target` as a log may show it: the value of every query parameter whose name (decoded, in any
// letter case) contains "token", "password", "key" or "secret" becomes "[redacted]"; then a text
// longer than kLoggedTargetLimit keeps its first kLoggedTargetLimit bytes followed by "...[cut]".
std::string LoggedTarget(std::string_view target);

}  // namespace platform::http
