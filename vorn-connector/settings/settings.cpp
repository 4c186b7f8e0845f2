#include "settings/settings.hpp"

#include "platform/config.hpp"
#include "platform/http_server.hpp"
#include "platform/metrics.hpp"

namespace connector::settings {

void RegisterDefaults(platform::ConfigStore& store) {
  platform::RegisterDefaults(store, kSettings);
  platform::http::RegisterServerSettingDefaults(store);
  platform::metrics::RegisterMetricsSettingDefaults(store);
}

std::chrono::seconds VornRequestTimeout(const platform::ConfigStore& store) {
  const long long seconds = store.GetInt(kVornRequestTimeout);
  return std::chrono::seconds(seconds > 0 ? seconds : kDefaultVornRequestTimeoutSeconds);
}

vornlib::Endpoint VornEndpoint(const platform::ConfigStore& store) {
  return vornlib::Endpoint{
      .APIVersion = store.GetString(kVornApiVersion),
      .Hostname = store.GetString(kVornIpAddress),
      .Port = store.GetString(kVornPort),
      .AccessKey = store.GetString(kVornKey),
  };
}

}  // namespace connector::settings
