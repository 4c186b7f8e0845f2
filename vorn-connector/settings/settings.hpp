#pragma once
// The connector's configuration keys and their defaults. Values live in the configuration store
// that the program builds at start; keys marked "at use" are read from the store each time they
// are needed, so that a change of the watched file applies at the next use.
#include <chrono>
#include <string_view>

#include "vornlib/client.hpp"

namespace platform {
class ConfigStore;
}

namespace connector::settings {

// Listening address; also the host and port of the published entry points (at use).
inline constexpr std::string_view kConnectorHostname = "CONNECTOR.HOSTNAME";
inline constexpr std::string_view kConnectorPort = "CONNECTOR.PORT";
// A path: the API listens on this Unix socket (mode 0660) instead of TCP, so that only the
// service's user and group can call it or take its place; empty: TCP. Read at start.
inline constexpr std::string_view kConnectorSocket = "CONNECTOR.SOCKET";
// The management center; read once at start into the client's endpoint.
inline constexpr std::string_view kVornIpAddress = "VORN.IP_ADDRESS";
inline constexpr std::string_view kVornPort = "VORN.PORT";
inline constexpr std::string_view kVornApiVersion = "VORN.API_VERSION";
// The longest one management-center request may take, in seconds (read once at start): a stalled
// management center fails the request, and the next one, instead of holding the session.
inline constexpr std::string_view kVornRequestTimeout = "VORN.REQUEST_TIMEOUT_SECONDS";
inline constexpr long long kDefaultVornRequestTimeoutSeconds = 20;
// The API access key: session key at start, token-permission password at use.
inline constexpr std::string_view kVornKey = "VORN.KEY";
inline constexpr std::string_view kVornName = "VORN.NAME";
inline constexpr std::string_view kLdapDomain = "LDAP_DOMAIN";
inline constexpr std::string_view kAppName = "APP_NAME";
inline constexpr std::string_view kAzureAdminLoginName = "AZURE_ADMIN_LOGIN_NAME";
inline constexpr std::string_view kAzureAdminLoginPassword = "AZURE_ADMIN_LOGIN_PASSWORD";
// When set, the Azure login is the service principal AZURE_ADMIN_LOGIN_NAME of this tenant.
inline constexpr std::string_view kAzureTenantId = "AZURE_TENANT_ID";
// The Microsoft Graph service's scheme and host, before "/v1.0/...".
inline constexpr std::string_view kAzureGraphUrl = "AZURE.GRAPH_URL";
inline constexpr std::string_view kDefaultAzureGraphUrl = "https://graph.microsoft.com";
inline constexpr std::string_view kRolesUpdateTimeInMinutes = "ROLES_UPDATE_TIME_IN_MINUTES";
// A deleted-user pass that would delete more administrators than this deletes none (negative: no
// limit). Read at each pass.
inline constexpr std::string_view kMaxDeletionsPerPass = "MAX_DELETIONS_PER_PASS";
inline constexpr long long kDefaultMaxDeletionsPerPass = 10;
inline constexpr std::string_view kLogFormatJson = "LOG_FORMAT_JSON";
// Seconds for which GET /api/v1/health answers from its last management-center and LDAP check
// (0: every request checks). Read at each health request.
inline constexpr std::string_view kHealthCheckSeconds = "HEALTH_CHECK_SECONDS";
inline constexpr long long kDefaultHealthCheckSeconds = 30;
// Flags and role permissions of new administrators.
inline constexpr std::string_view kConsoleSuperUser = "ROLES.CONSOLE_SUPPER_USER";
inline constexpr std::string_view kPermissionSuperUser = "ROLES.PERMISSIONS.SUPPERUSER";
inline constexpr std::string_view kAllowSudo = "ROLES.ALLOW_SUDO";
inline constexpr std::string_view kAllowToLogInShared = "ROLES.ALLOW_TO_LOGS_IN_SHARED";
inline constexpr std::string_view kCanUseApi = "ROLES.CAN_USE_API";
inline constexpr std::string_view kPermissionViewer = "ROLES.PERMISSIONS.VIEWER";
inline constexpr std::string_view kPermissionLogsViewer = "ROLES.PERMISSIONS.LOGS_VIEWER";
inline constexpr std::string_view kPermissionReportsManager = "ROLES.PERMISSIONS.REPORTS_MANAGER";
inline constexpr std::string_view kPermissionOwner = "ROLES.PERMISSIONS.OWNER";
inline constexpr std::string_view kPermissionOperator = "ROLES.PERMISSIONS.OPERATOR";
inline constexpr std::string_view kPermissionMonitor = "ROLES.PERMISSIONS.MONITOR";
inline constexpr std::string_view kPermissionEditor = "ROLES.PERMISSIONS.EDITOR";
inline constexpr std::string_view kPermissionNsxRole = "ROLES.PERMISSIONS.NSX_ROLE";

// VORN.REQUEST_TIMEOUT_SECONDS; anything but a positive number of seconds is the default, so
// that no request goes without a limit.
std::chrono::seconds VornRequestTimeout(const platform::ConfigStore& store);

// A role granted to new administrators when its setting is true, in the order they are granted.
struct RoleSetting {
  std::string_view key;
  std::string_view role;  // the name under which the management center lists the role
};
inline constexpr RoleSetting kRoleSettings[] = {
    {kPermissionViewer, "Viewer"},
    {kPermissionLogsViewer, "Logs Viewer"},
    {kPermissionReportsManager, "Reports Manager"},
    {kPermissionOwner, "Owner"},
    {kPermissionOperator, "Operator"},
    {kPermissionMonitor, "Monitor"},
    {kPermissionEditor, "Editor"},
    {kPermissionNsxRole, "NSX Role"},
};
inline constexpr std::string_view kSuperuserRole = "Superuser";

// Registers the default of every key.
void RegisterDefaults(platform::ConfigStore& store);

// The management center's address and access key, as configured now.
vornlib::Endpoint VornEndpoint(const platform::ConfigStore& store);

}  // namespace connector::settings
