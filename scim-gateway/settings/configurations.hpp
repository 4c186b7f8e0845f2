#pragma once
// The Configurations record: filled from the configuration at start and at every reload. Nothing
// else reads it; a configuration that does not decode into it is refused.
#include <string>

#include "platform/error.hpp"
#include "platform/json.hpp"

namespace gateway::settings {

struct ServerConfiguration {
  std::string host_name;  // key "hostname"
  std::string port;       // key "port"
};

struct Configurations {
  ServerConfiguration server;  // section "server"
  std::string example_var;     // key "EXAMPLE_VAR"
  std::string example_path;    // key "EXAMPLE_PATH"
};

// Decodes the merged settings (keys matched without regard to case). Texts, numbers and booleans
// are taken as text; a list or object where a text belongs, or a "server" that is not a section,
// is an error.
platform::Result<Configurations> Decode(const platform::json::Json& settings);

}  // namespace gateway::settings
