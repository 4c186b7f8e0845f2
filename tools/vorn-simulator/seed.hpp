#pragma once
// Seed files: the state the simulator starts from (and returns to on reset), in YAML or JSON.
// The format is described by SeedFormatHelp(); tools/vorn-simulator/examples/demo-seed.yaml is a
// complete example.
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "state.hpp"

namespace vorn_simulator {

enum class SeedFormat { kYaml, kJson };

// Reads a seed file; a name ending in ".json" is read as JSON, anything else as YAML. Errors say
// which file and which member, e.g. "seed file s.yaml: ldap_domains[0].name: must be text".
platform::Result<State> LoadSeedFile(const std::string& path, std::string_view api_version);
platform::Result<State> SeedFromText(std::string_view text, std::string_view api_version,
                                     SeedFormat format = SeedFormat::kYaml);
platform::Result<State> SeedFromJson(const Json& seed, std::string_view api_version);

// The YAML text as a JSON value (platform::yaml::ToJson): quoted and !!str-tagged scalars are
// texts; plain ones are read by the YAML core schema (true/false, null/~, integers, decimals),
// everything else is text.
platform::Result<Json> YamlToJson(std::string_view text);

// The seed format, for --help.
std::string_view SeedFormatHelp();

}  // namespace vorn_simulator
