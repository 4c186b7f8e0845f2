#pragma once
// The command line of vorn-connector: root command "vorn-connector", subcommands "run" and "check",
// and the persistent flag --config; the set-up of configuration and logging that precedes every
// action.
#include <string>

#include "platform/config.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"

namespace connector::cli {

// Registers the defaults and loads the configuration file into `store` by the rules of
// platform::LoadConfigFile: the file named by `cfg_file`, or else the first one found in the home
// or working directory; with `watch`, watches a file that was read and re-applies the log format
// to `log` after every reload. An error when `cfg_file` names nothing readable as a file, or when
// no home directory is known.
platform::Result<platform::LoadedConfig> LoadConfiguration(
    platform::ConfigStore& store, const std::string& cfg_file, bool watch,
    platform::log::Logger* log = nullptr);

// Loads the configuration as LoadConfiguration does, watching the file, and sets up logging.
// Ends the process with status 1 when `cfg_file` names nothing readable as a file.
platform::LoadedConfig initConfig(platform::ConfigStore& store, platform::log::Logger& log,
                                  const std::string& cfg_file);

// Runs the command line over the process arguments and gives the exit status. A command-line error
// is printed as one line on standard output and gives 1.
int Execute(int argc, char** argv);

}  // namespace connector::cli
