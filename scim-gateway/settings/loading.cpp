#include "settings/loading.hpp"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "platform/http_server.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "settings/keys.hpp"

namespace gateway::settings {
namespace {

// Decodes the store's settings: values the gateway refuses are an error. The parts read each
// setting from the store at use.
platform::Result<> DecodeConfigs(const platform::ConfigStore& store) {
  auto decoded = Decode(store.AllSettings());
  if (!decoded) return std::unexpected(decoded.error());
  return {};
}

void ApplyLogFormat(const platform::ConfigStore& store, platform::log::Logger& logger) {
  logger.SetFormat(store.GetBool(kLoggerJsonFormatSetting) ? platform::log::Format::kJson
                                                           : platform::log::Format::kText);
}

}  // namespace

void RegisterDefaults(platform::ConfigStore& store) {
  platform::RegisterDefaults(store, kSettings);
  platform::http::RegisterServerSettingDefaults(store);
  platform::metrics::RegisterMetricsSettingDefaults(store);
}

void initConfig(platform::ConfigStore& store, platform::log::Logger& logger,
                const std::string& cfg_file, std::function<void()> after_change) {
  RegisterDefaults(store);

  // A file that cannot be read leaves defaults and environment, silently, and nothing watched.
  platform::ConfigWatch watch{
      [&store, &logger, after_change = std::move(after_change)] {
        OnConfigChange(store, logger);
        if (after_change) after_change();
      },
      [&logger](const std::string& problem) {
        logger.Error("the changed configuration file is not used: " + problem);
      },
      &logger};
  const auto loaded =
      platform::LoadConfigFile(store, cfg_file, platform::HomeDirectory(), std::move(watch));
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
      logger.Error("the configuration file is not watched: " + loaded->watch_error->message);
    }
  }
  ApplyLogFormat(store, logger);
}

void OnConfigChange(const platform::ConfigStore& store, platform::log::Logger& logger) {
  if (auto decoded = DecodeConfigs(store); !decoded) {
    logger.Error("the changed configuration is not used: " + decoded.error().message);
  }
  ApplyLogFormat(store, logger);
}

}  // namespace gateway::settings
