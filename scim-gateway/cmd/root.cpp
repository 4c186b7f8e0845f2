#include "cmd/root.hpp"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

#include "cmd/check.hpp"
#include "cmd/run.hpp"
#include "elements/connector.hpp"
#include "elements/public_url.hpp"
#include "elements/signing_key.hpp"
#include "platform/clock.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"

namespace cmd {
namespace {

using platform::json::Json;

constexpr const char* kRunLongHelp =
    "the run command reads the configs and runs the SCIM service. For example:\n"
    "scim run --config <path_to_config_file> --key <access_key_of_velmora_product>";

std::mutex configs_mutex;
config::Configurations configs;

// Decodes the store's settings and keeps them. The settings are read under the lock too, so that
// of the start and a reload of the watched file the one that read last is the one kept.
platform::Result<> DecodeConfigs(const platform::ConfigStore& store) {
  std::lock_guard lock(configs_mutex);
  auto decoded = config::Decode(store.AllSettings());
  if (!decoded) return std::unexpected(decoded.error());
  configs = std::move(*decoded);
  return {};
}

void ApplyLogFormat(const platform::ConfigStore& store) {
  platform::log::Logger::Global().SetFormat(store.GetBool("LOGGER_JSON_FORMAT")
                                                ? platform::log::Format::kJson
                                                : platform::log::Format::kText);
}

int Keygen() {
  auto key = elements::GenerateSigningKey();
  if (!key) {
    std::cout << key.error().message << std::endl;
    return 1;
  }
  std::cout << *key << std::endl;
  return 0;
}

}  // namespace

void RegisterDefaults(platform::ConfigStore& store) {
  store.SetDefault("SCIM.HOSTNAME", Json("localhost"));
  store.SetDefault("SCIM.PORT", Json("8080"));
  store.SetDefault("CONNECTOR.HOSTNAME", Json("localhost"));
  store.SetDefault("CONNECTOR.PORT", Json("8085"));
  store.SetDefault("LOGGER_JSON_FORMAT", Json(false));
  store.SetDefault(kStartDelaySetting, Json(5));
  store.SetDefault(elements::kPublicUrlSetting, Json(""));
}

config::Configurations Configs() {
  std::lock_guard lock(configs_mutex);
  return configs;
}

void initConfig(const std::string& cfg_file) {
  platform::ConfigStore& store = platform::ConfigStore::Global();
  RegisterDefaults(store);

  // A file that cannot be read leaves defaults and environment, silently, and nothing watched.
  const auto loaded = platform::LoadConfigFile(
      store, cfg_file, platform::HomeDirectory(),
      platform::ConfigWatch{OnConfigChange, [](const std::string& problem) {
                              platform::log::Logger::Global().Error(
                                  "the changed configuration file is not used: " + problem);
                            }});
  if (!loaded) {
    if (loaded.error() == platform::ConfigLoadFailure::kNamedFileMissing) {
      platform::log::PlainFatal("the given config file does not exist");
    }
    std::cout << "the home directory of the current user cannot be determined" << std::endl;
    std::exit(1);
  }
  if (loaded->read()) {
    // A refused value ends the process at once (no exit handlers run), watcher thread and all.
    if (auto decoded = DecodeConfigs(store); !decoded) {
      platform::log::PlainFatal(decoded.error().message);
    }
    if (loaded->watch_error) {
      platform::log::Logger::Global().Error("the configuration file is not watched: " +
                                            loaded->watch_error->message);
    }
  }
  ApplyLogFormat(store);
}

void OnConfigChange() {
  platform::ConfigStore& store = platform::ConfigStore::Global();
  if (auto decoded = DecodeConfigs(store); !decoded) {
    platform::log::Logger::Global().Error("the changed configuration is not used: " +
                                          decoded.error().message);
  }
  ApplyLogFormat(store);
  // A failure keeps the entry points loaded before, and is logged.
  (void)elements::ProductConnector().GetEntryPoints(elements::OnFailure::kKeepPrevious);
}

int Execute(int argc, char** argv) {
  CLI::App app{"Provide support for SCIm v2 protocol", "scim"};
  app.failure_message(CLI::FailureMessage::help);
  app.fallthrough();  // --config is accepted after the subcommand too
  std::string cfg_file;
  app.add_option("--config", cfg_file, "path to your config file.");

  CLI::App* run = app.add_subcommand("run", "Run SCIM service");
  run->footer(kRunLongHelp);
  std::vector<std::string> ignored_arguments;
  run->add_option("arguments", ignored_arguments)->group("");  // accepted and not used

  CLI::App* keygen = app.add_subcommand(
      "keygen", "Print a new random TOKEN_SIGNING_KEY (512 characters of A-Z and 0-9)");

  CLI::App* check = app.add_subcommand(
      "check",
      "Check the set-up once: configuration, signing key, public URL, the connector and its "
      "health; one line per step, exit status 0 when every step passes");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);  // help on standard output, or error and usage on stderr
    if (status == 0) return 0;
    std::cout << error.what() << std::endl;
    return 1;
  }

  if (*keygen) return Keygen();
  if (*check) return CheckAction(cfg_file);
  if (*run) {
    initConfig(cfg_file);
    RunAction(platform::DefaultSleeper());
  }
  std::cout << app.help();
  return 0;
}

}  // namespace cmd
