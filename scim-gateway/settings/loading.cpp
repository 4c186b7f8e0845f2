#include "settings/loading.hpp"

#include <cstdlib>
#include <iostream>

#include "connector_client/velmora_connector.hpp"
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

void ApplyLogFormat(const platform::ConfigStore& store) {
  platform::log::Logger::Global().SetFormat(store.GetBool(kLoggerJsonFormatSetting)
                                                ? platform::log::Format::kJson
                                                : platform::log::Format::kText);
}

}  // namespace

void RegisterDefaults(platform::ConfigStore& store) {
  platform::RegisterDefaults(store, kSettings);
  platform::http::RegisterServerSettingDefaults(store);
  platform::metrics::RegisterMetricsSettingDefaults(store);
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
  (void)connector_client::ProductConnector().GetEntryPoints(
      connector_client::OnFailure::kKeepPrevious);
}

}  // namespace gateway::settings
