#pragma once
// Small text helpers shared by both programs.
#include <span>
#include <string>
#include <string_view>

namespace platform {

std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Orders keys without regard to letter case (ASCII); for header and configuration maps.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// White space as the C locale's isspace sees it.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// The blanks HTTP allows around a header field's value and between its parts.
inline constexpr std::string_view kHttpBlanks = " \t";

// `text` without the leading and trailing characters that are in `characters`. The result views
// `text`, so it lives no longer than what `text` views.
std::string_view Trim(std::string_view text, std::string_view characters = kAsciiSpace);
// The same, at the front only.
std::string_view TrimLeft(std::string_view text, std::string_view characters = kAsciiSpace);

// The words with `separator` between every two of them; no words give "".
std::string Join(std::span<const std::string> words, std::string_view separator);
std::string Join(std::span<const std::string_view> words, std::string_view separator);

}  // namespace platform
