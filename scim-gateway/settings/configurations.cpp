/*
 * Turns the merged settings into a typed record, one text field at a time. Decode stops at the
 * first value of the wrong kind and returns its error instead of a partly filled record.
 */
#include "settings/configurations.hpp"

namespace gateway::settings {
namespace {

using platform::json::Json;

// An absent or null key succeeds and leaves out as it was. Numbers and booleans are taken as their
// JSON text, so a port written as 8085 without quotes becomes "8085".
platform::Result<> ReadText(const Json& section, std::string_view key, std::string& out) {
  const Json* value = platform::json::FindMember(section, key);
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) {
    out = value->get<std::string>();
  } else if (value->is_boolean() || value->is_number()) {
    out = value->dump();
  } else {
    return platform::Fail("'" + std::string(key) + "' expected a text, got " +
                          std::string(value->type_name()));
  }
  return {};
}

}  // namespace

platform::Result<Configurations> Decode(const Json& settings) {
  Configurations configs;
  // Settings that are not an object give the record with its default values, not an error.
  if (!settings.is_object()) return configs;
  if (const Json* server = platform::json::FindMember(settings, "server");
      server != nullptr && !server->is_null()) {
    if (!server->is_object()) {
      return platform::Fail("'server' expected a map, got " + std::string(server->type_name()));
    }
    if (auto read = ReadText(*server, "hostname", configs.server.host_name); !read) {
      return std::unexpected(platform::Wrap("server", read.error()));
    }
    if (auto read = ReadText(*server, "port", configs.server.port); !read) {
      return std::unexpected(platform::Wrap("server", read.error()));
    }
  }
  if (auto read = ReadText(settings, "EXAMPLE_VAR", configs.example_var); !read) {
    return std::unexpected(read.error());
  }
  if (auto read = ReadText(settings, "EXAMPLE_PATH", configs.example_path); !read) {
    return std::unexpected(read.error());
  }
  return configs;
}

}  // namespace gateway::settings
