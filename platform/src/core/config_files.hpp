#pragma once
// Reading configuration files into one nested object, whatever their format.
#include <filesystem>
#include <string_view>

#include "platform/error.hpp"
#include "platform/json.hpp"

namespace platform::config_files {

// Parses `text` as the format named by `extension` (json, yaml, yml, toml, properties, props,
// prop; any letter case). The result is an object whose member names are lower case at every
// level, with dotted names ("scim.port") expanded into sections, so a dotted lower-case key
// walks it directly.
Result<json::Json> Parse(std::string_view text, std::string_view extension);

// Reads and parses the file; its format follows its extension.
Result<json::Json> Load(const std::filesystem::path& file);

}  // namespace platform::config_files
