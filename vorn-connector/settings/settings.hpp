#pragma once
// The connector's configuration keys and their defaults. Values live in the configuration store
// that the program builds at start; keys marked "at use" are read from the store each time they
// are needed, so that a change of the watched file applies at the next use.
#include <chrono>
#include <memory>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/setting.hpp"
#include "vornlib/client.hpp"

namespace connector::settings {

using platform::Setting;

// Listening address; also the host and port of the published entry points (at use).
inline constexpr Setting kConnectorHostname{"CONNECTOR.HOSTNAME", "localhost"};
inline constexpr Setting kConnectorPort{"CONNECTOR.PORT", 8085};
// A path: the API listens on this Unix socket (mode 0660) instead of TCP, so that only the
// service's user and group can call it or take its place; empty: TCP. Read at start.
inline constexpr Setting kConnectorSocket{"CONNECTOR.SOCKET", ""};
// The management center; read once at start into the client's endpoint.
inline constexpr Setting kVornIpAddress{"VORN.IP_ADDRESS", ""};
inline constexpr Setting kVornPort{"VORN.PORT", "8082"};
inline constexpr Setting kVornApiVersion{"VORN.API_VERSION", "6.7"};
// "http" or "https"; with https the management center's certificate and host name are verified
// against the system's CA store, or only the CA certificates in VORN.CA_FILE (PEM) when set.
inline constexpr Setting kVornProtocol{"VORN.PROTOCOL", "http"};
inline constexpr Setting kVornCaFile{"VORN.CA_FILE", ""};
// The longest one management-center request may take, in seconds (read once at start): a stalled
// management center fails the request, and the next one, instead of holding the session.
inline constexpr long long kDefaultVornRequestTimeoutSeconds = 20;
inline constexpr Setting kVornRequestTimeout{"VORN.REQUEST_TIMEOUT_SECONDS",
                                             kDefaultVornRequestTimeoutSeconds};
// Seconds a management-center login is kept open after the last unit of work that used it, so
// that the next one sends no login (read at use); 0 or less: the last unit of a burst logs out.
inline constexpr long long kDefaultSessionIdleSeconds = 5;
inline constexpr Setting kSessionIdleSeconds{"SESSION_IDLE_SECONDS", kDefaultSessionIdleSeconds};
// The API access key: session key at start, token-permission password at use.
inline constexpr Setting kVornKey{"VORN.KEY", ""};
inline constexpr Setting kVornName{"VORN.NAME", "vorn"};
inline constexpr Setting kLdapDomain{"LDAP_DOMAIN", ""};
inline constexpr Setting kAppName{"APP_NAME", ""};
inline constexpr Setting kAzureAdminLoginName{"AZURE_ADMIN_LOGIN_NAME", ""};
inline constexpr Setting kAzureAdminLoginPassword{"AZURE_ADMIN_LOGIN_PASSWORD", ""};
// When set, the Azure login is the service principal AZURE_ADMIN_LOGIN_NAME of this tenant.
inline constexpr Setting kAzureTenantId{"AZURE_TENANT_ID", ""};
// When set, that service principal logs in with this certificate file (PEM, private key
// included) instead of a secret: nothing secret goes on the command line.
inline constexpr Setting kAzureCertificatePath{"AZURE_CERTIFICATE_PATH", ""};
// The Microsoft Graph service's scheme and host, before "/v1.0/...".
inline constexpr std::string_view kDefaultAzureGraphUrl = "https://graph.microsoft.com";
inline constexpr Setting kAzureGraphUrl{"AZURE.GRAPH_URL", kDefaultAzureGraphUrl};
inline constexpr Setting kRolesUpdateTimeInMinutes{"ROLES_UPDATE_TIME_IN_MINUTES", 3};
// A deleted-user pass that would delete more administrators than this deletes none (negative: no
// limit). Read at each pass.
inline constexpr long long kDefaultMaxDeletionsPerPass = 10;
inline constexpr Setting kMaxDeletionsPerPass{"MAX_DELETIONS_PER_PASS",
                                              kDefaultMaxDeletionsPerPass};
inline constexpr Setting kLogFormatJson{"LOG_FORMAT_JSON", false};
// Seconds for which GET /api/v1/health answers from its last management-center and LDAP check
// (0: every request checks). Read at each health request.
inline constexpr long long kDefaultHealthCheckSeconds = 30;
inline constexpr Setting kHealthCheckSeconds{"HEALTH_CHECK_SECONDS", kDefaultHealthCheckSeconds};
// Flags and role permissions of new administrators.
inline constexpr Setting kConsoleSuperUser{"ROLES.CONSOLE_SUPPER_USER", false};
inline constexpr Setting kPermissionSuperUser{"ROLES.PERMISSIONS.SUPPERUSER", false};
inline constexpr Setting kAllowSudo{"ROLES.ALLOW_SUDO", false};
inline constexpr Setting kAllowToLogInShared{"ROLES.ALLOW_TO_LOGS_IN_SHARED", true};
inline constexpr Setting kCanUseApi{"ROLES.CAN_USE_API", false};
inline constexpr Setting kPermissionViewer{"ROLES.PERMISSIONS.VIEWER", true};
inline constexpr Setting kPermissionLogsViewer{"ROLES.PERMISSIONS.LOGS_VIEWER", false};
inline constexpr Setting kPermissionReportsManager{"ROLES.PERMISSIONS.REPORTS_MANAGER", false};
inline constexpr Setting kPermissionOwner{"ROLES.PERMISSIONS.OWNER", false};
inline constexpr Setting kPermissionOperator{"ROLES.PERMISSIONS.OPERATOR", false};
inline constexpr Setting kPermissionMonitor{"ROLES.PERMISSIONS.MONITOR", false};
inline constexpr Setting kPermissionEditor{"ROLES.PERMISSIONS.EDITOR", false};
inline constexpr Setting kPermissionNsxRole{"ROLES.PERMISSIONS.NSX_ROLE", false};

// VORN.REQUEST_TIMEOUT_SECONDS; anything but a positive number of seconds is the default, so
// that no request goes without a limit.
std::chrono::seconds VornRequestTimeout(const platform::ConfigStore& store);

// SESSION_IDLE_SECONDS as a duration (a negative value is none).
std::chrono::milliseconds SessionIdleTime(const platform::ConfigStore& store);
// The HTTP client the management center is reached through: limited to VORN.REQUEST_TIMEOUT_SECONDS
// a request, trusting VORN.CA_FILE's CAs with https when that is set. An error says which setting
// is wrong: VORN.PROTOCOL that is neither http nor https, VORN.CA_FILE that cannot be read.
platform::Result<std::unique_ptr<platform::http::Client>> VornHttpClient(
    const platform::ConfigStore& store);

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

// Every setting above; RegisterDefaults registers their defaults.
inline constexpr const Setting* kSettings[] = {
    &kConnectorHostname,
    &kConnectorPort,
    &kConnectorSocket,
    &kVornIpAddress,
    &kVornPort,
    &kVornApiVersion,
    &kVornProtocol,
    &kVornCaFile,
    &kVornRequestTimeout,
    &kSessionIdleSeconds,
    &kVornKey,
    &kVornName,
    &kLdapDomain,
    &kAppName,
    &kAzureAdminLoginName,
    &kAzureAdminLoginPassword,
    &kAzureTenantId,
    &kAzureCertificatePath,
    &kAzureGraphUrl,
    &kRolesUpdateTimeInMinutes,
    &kMaxDeletionsPerPass,
    &kLogFormatJson,
    &kHealthCheckSeconds,
    &kConsoleSuperUser,
    &kPermissionSuperUser,
    &kAllowSudo,
    &kAllowToLogInShared,
    &kCanUseApi,
    &kPermissionViewer,
    &kPermissionLogsViewer,
    &kPermissionReportsManager,
    &kPermissionOwner,
    &kPermissionOperator,
    &kPermissionMonitor,
    &kPermissionEditor,
    &kPermissionNsxRole,
};

// Registers the default of every key.
void RegisterDefaults(platform::ConfigStore& store);

// The management center's address and access key, as configured now.
vornlib::Endpoint VornEndpoint(const platform::ConfigStore& store);

}  // namespace connector::settings
