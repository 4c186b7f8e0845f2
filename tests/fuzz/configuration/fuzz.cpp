// A configuration file and an environment value. The first byte picks the file's format (json,
// yaml, toml, properties); the rest, up to a "~~~" line, is the file; after it, an environment
// value read as a boolean and as an integer. Properties:
//  - what parses is an object whose member names are lower case and hold no "." at every level
//    (a dotted key walks it directly);
//  - that object, written as JSON and parsed as a JSON file, is the same;
//  - an integer read from a text reads back the same from its decimal form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config_files.hpp"
#include "fuzz_input.hpp"
#include "platform/config.hpp"
#include "platform/json.hpp"
#include "platform/strings.hpp"

namespace {

using platform::json::Json;

void CheckNames(const Json& node) {
  if (node.is_array()) {
    for (const Json& item : node) CheckNames(item);
  }
  if (!node.is_object()) return;
  for (const auto& [name, value] : node.items()) {
    FUZZ_CHECK(platform::ToLower(name) == name);
    FUZZ_CHECK(name.find('.') == std::string::npos);
    CheckNames(value);
  }
}

// The JSON text of `node`; none when a text in it is not UTF-8 (YAML and TOML pass bytes on).
std::optional<std::string> JsonText(const Json& node) {
  try {
    return node.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kFormats[] = {"json", "yaml", "toml", "properties"};
  const auto parts = fuzz::Parts(fuzz::AsText(data, size), 2);
  const std::string_view format = kFormats[fuzz::Choice(parts[0]) % 4];
  const std::string_view file = parts[0].empty() ? parts[0] : parts[0].substr(1);

  if (auto parsed = platform::config_files::Parse(file, format)) {
    FUZZ_CHECK(parsed->is_object());
    CheckNames(*parsed);
    if (auto text = JsonText(*parsed)) {
      auto again = platform::config_files::Parse(*text, "json");
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(JsonText(*again) == text);
    }
  }

  const std::string_view value = parts[1];
  (void)platform::TextToBool(value);
  const long long number = platform::TextToInt(value);
  FUZZ_CHECK(platform::TextToInt(std::to_string(number)) == number);
  return 0;
}
