#pragma once
// The command line: `scim` (help), `scim run`, `scim keygen`, `scim check`, and the persistent
// `--config`.
#include <string>

#include "config/configuration.hpp"
#include "platform/config.hpp"

namespace cmd {

// Parses the command line and runs the chosen command; gives the process exit status. `run`
// does not return.
int Execute(int argc, char** argv);

// The defaults of every setting the gateway reads (TOKEN_SIGNING_KEY has none).
void RegisterDefaults(platform::ConfigStore& store);

// Registers the defaults, finds and reads the configuration file (platform::LoadConfigFile),
// starts watching it and sets up the logger. Ends the process when `cfg_file` is given but does
// not exist, when no home directory is known to search, or when a file that was read holds values
// the gateway refuses.
void initConfig(const std::string& cfg_file);

// Runs after every change of the watched configuration file.
void OnConfigChange();

// The configuration as last decoded (process-wide).
config::Configurations Configs();

}  // namespace cmd
