#pragma once
// The names of the settings the gateway reads (environment, configuration file or defaults).
#include <string_view>

namespace gateway::settings {

// Where the SCIM service listens; read once at start.
inline constexpr std::string_view kScimHostnameSetting = "SCIM.HOSTNAME";
inline constexpr std::string_view kScimPortSetting = "SCIM.PORT";
// Where vorn-connector listens; read for every call.
inline constexpr std::string_view kConnectorHostnameSetting = "CONNECTOR.HOSTNAME";
inline constexpr std::string_view kConnectorPortSetting = "CONNECTOR.PORT";
// A path: vorn-connector listens on this Unix socket, and every call goes there (the host and
// port above then only name the Host header); empty: TCP. Read for every call.
inline constexpr std::string_view kConnectorSocketSetting = "CONNECTOR.SOCKET";
// The longest a call of vorn-connector may take, in seconds, read for every call; under Azure
// AD's 60 s, so that a stalled connector becomes an error answer Azure AD retries.
inline constexpr std::string_view kConnectorRequestTimeoutSetting =
    "CONNECTOR.REQUEST_TIMEOUT_SECONDS";
inline constexpr long long kDefaultConnectorRequestTimeoutSeconds = 50;
// The key shared with vorn-connector that signs every call and proves every answer (see
// platform/api_signature.hpp); read at every call; no default: the gateway refuses to start
// without a valid one. No dots, so that a systemd environment file can hold it.
inline constexpr std::string_view kConnectorApiKeySetting = "CONNECTOR_API_KEY";
inline constexpr std::string_view kLoggerJsonFormatSetting = "LOGGER_JSON_FORMAT";
// Seconds to wait before loading the entry points, giving vorn-connector time to start
// (default 5; 0 when both programs are started in order, as tests and supervisors do).
inline constexpr std::string_view kStartDelaySetting = "SCIM.START_DELAY_SECONDS";
// The gateway's address as its clients call it (see scim/public_url.hpp).
inline constexpr std::string_view kPublicUrlSetting = "SCIM.PUBLIC_URL";
// The HMAC key of the bearer tokens (see auth/signing_key.hpp); it has no default.
inline constexpr std::string_view kTokenSigningKeySetting = "TOKEN_SIGNING_KEY";

}  // namespace gateway::settings
