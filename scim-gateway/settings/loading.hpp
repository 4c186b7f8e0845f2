#pragma once
// Loading the configuration: the defaults, the file (watched for changes) and the record decoded
// from it.
#include <functional>
#include <string>

#include "platform/config.hpp"
#include "platform/log.hpp"
#include "settings/configurations.hpp"

namespace gateway::settings {

// The defaults of every setting the gateway reads (TOKEN_SIGNING_KEY has none).
void RegisterDefaults(platform::ConfigStore& store);

// Registers the defaults in `store`, finds and reads the configuration file
// (platform::LoadConfigFile), starts watching it and sets up `logger`'s format. After every
// change of the watched file, OnConfigChange runs, then `after_change` (the program reloads the
// connector's entry points there). Ends the process when `cfg_file` is given but does not exist,
// when no home directory is known to search, or when a file that was read holds values the
// gateway refuses. `store` and `logger` must outlive the watch.
void initConfig(platform::ConfigStore& store, platform::log::Logger& logger,
                const std::string& cfg_file, std::function<void()> after_change);

// What every change of the watched configuration file does in the settings: decodes it again
// (logging a value the gateway refuses) and applies the log format.
void OnConfigChange(const platform::ConfigStore& store, platform::log::Logger& logger);

}  // namespace gateway::settings
