/*
 * Turns the program's arguments into one action and an exit status. Execute declares the options
 * and subcommands, parses, and then tests which subcommand was named. Keygen and CheckAction hand
 * back their status, while RunAction takes over the process and does not return.
 */
#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "auth/signing_key.hpp"
#include "cli/check.hpp"
#include "cli/run.hpp"
#include "platform/api_signature.hpp"
#include "platform/clock.hpp"
#include "platform/signals.hpp"

namespace gateway::cli {
namespace {

constexpr const char* kRunLongHelp =
    "the run command reads the configs and runs the SCIM service. For example:\n"
    "scim-gateway run --config <path_to_config_file>";

// An error goes to standard output as well, where the key would be, so a script that captures the
// output must look at the exit status to tell them apart.
int Keygen(bool api_key) {
  auto key = api_key ? platform::api_signature::NewKey() : auth::GenerateSigningKey();
  if (!key) {
    std::cout << key.error().message << std::endl;
    return 1;
  }
  std::cout << *key << std::endl;
  return 0;
}

}  // namespace

int Execute(int argc, char** argv) {
  CLI::App app{"Provide support for SCIM v2 protocol", "scim-gateway"};
  app.failure_message(CLI::FailureMessage::help);
  app.fallthrough();  // --config is accepted after the subcommand too
  std::string cfg_file;
  app.add_option("--config", cfg_file, "path to your config file.");
  app.set_version_flag("--version", std::string("scim-gateway ") + VVB_VERSION);

  CLI::App* run = app.add_subcommand("run", "Run SCIM service");
  run->footer(kRunLongHelp);
  std::vector<std::string> ignored_arguments;
  run->add_option("arguments", ignored_arguments)->group("");  // accepted and not used

  CLI::App* keygen = app.add_subcommand(
      "keygen", "Print a new random TOKEN_SIGNING_KEY (512 characters of A-Z and 0-9)");
  bool api_key = false;
  keygen->add_flag("--api-key", api_key,
                   "print a new random CONNECTOR_API_KEY instead (43 characters of base64url), "
                   "the key both programs share");

  CLI::App* check = app.add_subcommand(
      "check",
      "Check the set-up once: configuration, signing key, public URL, the connector and its "
      "health; one line per step, exit status 0 when every step passes");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);  // help on standard output, or error and usage on stderr
    // CLI11 reports --help and --version as exceptions too, with status 0. Its various nonzero
    // error codes are all reduced to 1 below.
    if (status == 0) return 0;
    std::cout << error.what() << std::endl;
    return 1;
  }

  if (*keygen) return Keygen(api_key);
  if (*check) return CheckAction(cfg_file);
  if (*run) {
    // Before any other thread exists (the configuration watcher): the run action takes them.
    platform::BlockStopSignals();
    RunAction(cfg_file, platform::DefaultSleeper());
  }
  // Reached when no subcommand was given, since the three branches above do not come back here.
  std::cout << app.help();
  return 0;
}

}  // namespace gateway::cli
