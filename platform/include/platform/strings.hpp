#pragma once
// Small text helpers shared by both programs.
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

}  // namespace platform
