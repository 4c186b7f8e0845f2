#include "settings/settings.hpp"

#include <algorithm>

#include "platform/config.hpp"
#include "platform/http_server.hpp"

namespace connector::settings {

void RegisterDefaults(platform::ConfigStore& store) {
  platform::RegisterDefaults(store, kSettings);
  platform::http::RegisterServerSettingDefaults(store);
}

std::chrono::seconds VornRequestTimeout(const platform::ConfigStore& store) {
  const long long seconds = store.GetInt(kVornRequestTimeout);
  return std::chrono::seconds(seconds > 0 ? seconds : kDefaultVornRequestTimeoutSeconds);
}

std::chrono::milliseconds SessionIdleTime(const platform::ConfigStore& store) {
  // A day at most: a huge value must not overflow into none.
  constexpr long long kLongest = 24 * 60 * 60;
  return std::chrono::seconds(std::clamp(store.GetInt(kSessionIdleSeconds), 0LL, kLongest));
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
