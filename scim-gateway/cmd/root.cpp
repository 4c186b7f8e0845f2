#include "cmd/root.hpp"

#include <pwd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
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

void StoreConfigs(config::Configurations decoded) {
  std::lock_guard lock(configs_mutex);
  configs = std::move(decoded);
}

}  // namespace

std::optional<std::filesystem::path> HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return std::nullopt;
}

namespace {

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

  std::optional<std::filesystem::path> file;
  if (!cfg_file.empty()) {
    if (!platform::FileExists(cfg_file)) {
      platform::log::PlainFatal("the given config file does not exist");
    }
    file = cfg_file;
  } else {
    auto home = HomeDirectory();
    if (!home) {
      std::cout << "the home directory of the current user cannot be determined" << std::endl;
      std::exit(1);
    }
    file = platform::ConfigStore::FindConfigFile({*home, "."});
  }

  // A file that cannot be read leaves defaults and environment, silently, and nothing watched.
  if (file) {
    store.SetConfigFile(*file);
    if (store.ReadInConfig()) {
      auto decoded = config::Decode(store.AllSettings());
      if (!decoded) platform::log::PlainFatal(decoded.error().message);
      StoreConfigs(std::move(*decoded));
      auto watching = store.WatchConfig(OnConfigChange, [](const std::string& problem) {
        platform::log::Logger::Global().Error("the changed configuration file is not used: " +
                                              problem);
      });
      if (!watching) {
        platform::log::Logger::Global().Error("the configuration file is not watched: " +
                                              watching.error().message);
      }
    }
  }
  ApplyLogFormat(store);
}

void OnConfigChange() {
  platform::ConfigStore& store = platform::ConfigStore::Global();
  if (auto decoded = config::Decode(store.AllSettings()); decoded) {
    StoreConfigs(std::move(*decoded));
  } else {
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
