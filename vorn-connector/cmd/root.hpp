#pragma once
// The command line of vorn-connector: root command "vornconnector", subcommands "run" and "check",
// and the persistent flag --config; the set-up of configuration and logging that precedes every
// action.
#include <string>

#include "platform/config.hpp"
#include "platform/error.hpp"

namespace cmd {

// Registers the defaults and loads the configuration file into the global store by the rules of
// platform::LoadConfigFile: the file named by `cfg_file`, or else the first one found in the home
// or working directory; with `watch`, watches a file that was read. An error when `cfg_file`
// names nothing readable as a file, or when no home directory is known.
platform::Result<platform::LoadedConfig> LoadConfiguration(const std::string& cfg_file, bool watch);

// Fills the session record (VornInstance) from the loaded configuration.
void FillSessionRecord();

// Runs the command line over the process arguments and gives the exit status. A command-line error
// is printed as one line on standard output and gives 1.
int Execute(int argc, char** argv);

// Loads the configuration (defaults, the file named by `cfg_file` or found in the home or working
// directory, the environment), watches the file, sets up logging and fills the session record.
// Ends the process with status 1 when `cfg_file` names nothing readable as a file.
void initConfig(const std::string& cfg_file);

// Runs after every reload of the watched file: re-applies the log format.
void OnConfigChange();

}  // namespace cmd
