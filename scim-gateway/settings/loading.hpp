#pragma once
// Loading the configuration: the defaults, the file (watched for changes) and the record decoded
// from it.
#include <string>

#include "platform/config.hpp"
#include "settings/configurations.hpp"

namespace gateway::settings {

// The defaults of every setting the gateway reads (TOKEN_SIGNING_KEY has none).
void RegisterDefaults(platform::ConfigStore& store);

// Registers the defaults, finds and reads the configuration file (platform::LoadConfigFile),
// starts watching it and sets up the logger. Ends the process when `cfg_file` is given but does
// not exist, when no home directory is known to search, or when a file that was read holds values
// the gateway refuses.
void initConfig(const std::string& cfg_file);

// Runs after every change of the watched configuration file: decodes it again, applies the log
// format and reloads the connector's entry points (keeping the previous ones on failure).
void OnConfigChange();

}  // namespace gateway::settings
