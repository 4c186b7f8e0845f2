#pragma once
// The JSON text of a value that a decoder gave, for the round-trip checks; none when a text in it
// is not UTF-8 (written as U+FFFD, it could not read back the same).
#include <exception>
#include <optional>
#include <string>

#include "platform/json.hpp"

namespace fuzz {

inline std::optional<std::string> JsonText(const platform::json::Json& node) {
  try {
    return node.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace fuzz
