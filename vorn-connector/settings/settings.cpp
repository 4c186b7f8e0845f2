#include "settings/settings.hpp"

#include "platform/config.hpp"
#include "platform/http_server.hpp"

namespace connector::settings {

void RegisterDefaults(platform::ConfigStore& store) {
  using platform::json::Json;
  store.SetDefault(kConnectorHostname, Json("localhost"));
  store.SetDefault(kConnectorPort, Json(8085));
  store.SetDefault(kConnectorSocket, Json(""));
  store.SetDefault(kVornIpAddress, Json(""));
  store.SetDefault(kVornPort, Json("8082"));
  store.SetDefault(kVornApiVersion, Json("6.7"));
  store.SetDefault(kVornRequestTimeout, Json(kDefaultVornRequestTimeoutSeconds));
  store.SetDefault(kVornKey, Json(""));
  store.SetDefault(kVornName, Json("vorn"));
  store.SetDefault(kLdapDomain, Json(""));
  store.SetDefault(kAppName, Json(""));
  store.SetDefault(kAzureAdminLoginName, Json(""));
  store.SetDefault(kAzureAdminLoginPassword, Json(""));
  store.SetDefault(kAzureGraphUrl, Json(kDefaultAzureGraphUrl));
  store.SetDefault(kAzureTenantId, Json(""));
  store.SetDefault(kMaxDeletionsPerPass, Json(kDefaultMaxDeletionsPerPass));
  store.SetDefault(kRolesUpdateTimeInMinutes, Json(3));
  store.SetDefault(kLogFormatJson, Json(false));
  store.SetDefault(kHealthCheckSeconds, Json(kDefaultHealthCheckSeconds));
  store.SetDefault(kConsoleSuperUser, Json(false));
  store.SetDefault(kPermissionSuperUser, Json(false));
  store.SetDefault(kAllowSudo, Json(false));
  store.SetDefault(kAllowToLogInShared, Json(true));
  store.SetDefault(kCanUseApi, Json(false));
  store.SetDefault(kPermissionViewer, Json(true));
  store.SetDefault(kPermissionLogsViewer, Json(false));
  store.SetDefault(kPermissionReportsManager, Json(false));
  store.SetDefault(kPermissionOwner, Json(false));
  store.SetDefault(kPermissionOperator, Json(false));
  store.SetDefault(kPermissionMonitor, Json(false));
  store.SetDefault(kPermissionEditor, Json(false));
  store.SetDefault(kPermissionNsxRole, Json(false));
  platform::http::RegisterServerSettingDefaults(store);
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
