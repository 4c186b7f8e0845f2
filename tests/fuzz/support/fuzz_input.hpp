#pragma once
// What every fuzz target shares: its input split into parts, so that a seed stays readable (a
// request, then a line "~~~", then the next part), and a property check that stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline constexpr std::string_view kSeparator = "\n~~~\n";

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The parts of `text` between separators; always at least `least` of them (missing ones empty).
inline std::vector<std::string_view> Parts(std::string_view text, std::size_t least = 1) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(kSeparator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + kSeparator.size());
  }
  while (parts.size() < least) parts.emplace_back();
  return parts;
}

// A number taken from the first byte of `part` (0 for an empty part): a choice among options.
inline unsigned Choice(std::string_view part) {
  return part.empty() ? 0U : static_cast<unsigned char>(part.front());
}

[[noreturn]] inline void PropertyFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

// Stops the run as a crash when a property of the parser does not hold for this input.
#define FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::fuzz::PropertyFailed(#condition, __FILE__, __LINE__))
