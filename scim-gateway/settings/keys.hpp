#pragma once
// The settings the gateway reads (environment, configuration file or defaults), each with its
// default.
#include <string_view>

#include "platform/setting.hpp"

namespace gateway::settings {

using platform::Setting;

// Where the SCIM service listens; read once at start.
inline constexpr Setting kScimHostnameSetting{"SCIM.HOSTNAME", "localhost"};
inline constexpr Setting kScimPortSetting{"SCIM.PORT", "8080"};
// Where vorn-connector listens; read for every call.
inline constexpr Setting kConnectorHostnameSetting{"CONNECTOR.HOSTNAME", "localhost"};
inline constexpr Setting kConnectorPortSetting{"CONNECTOR.PORT", "8085"};
// A path: vorn-connector listens on this Unix socket, and every call goes there (the host and
// port above then only name the Host header); empty: TCP. Read for every call.
inline constexpr Setting kConnectorSocketSetting{"CONNECTOR.SOCKET", ""};
// The longest a call of vorn-connector may take, in seconds, read for every call; under Azure
// AD's 60 s, so that a stalled connector becomes an error answer Azure AD retries.
inline constexpr long long kDefaultConnectorRequestTimeoutSeconds = 50;
inline constexpr Setting kConnectorRequestTimeoutSetting{"CONNECTOR.REQUEST_TIMEOUT_SECONDS",
                                                         kDefaultConnectorRequestTimeoutSeconds};
// The key shared with vorn-connector that signs every call and proves every answer (see
// platform/api_signature.hpp); read at every call; no default: the gateway refuses to start
// without a valid one. No dots, so that a systemd environment file can hold it.
inline constexpr Setting kConnectorApiKeySetting{"CONNECTOR_API_KEY"};
inline constexpr Setting kLoggerJsonFormatSetting{"LOGGER_JSON_FORMAT", false};
// Seconds to wait before loading the entry points, giving vorn-connector time to start
// (default 5; 0 when both programs are started in order, as tests and supervisors do).
inline constexpr Setting kStartDelaySetting{"SCIM.START_DELAY_SECONDS", 5};
// The gateway's address as its clients call it (see handlers/public_url.hpp).
inline constexpr Setting kPublicUrlSetting{"SCIM.PUBLIC_URL", ""};
// The HMAC key of the bearer tokens (see auth/signing_key.hpp); it has no default.
inline constexpr Setting kTokenSigningKeySetting{"TOKEN_SIGNING_KEY"};
// The proxies whose X-Forwarded-For names the client of a token request (see
// auth/client_address.hpp); read at every token request, checked at start.
inline constexpr Setting kTrustedProxiesSetting{"TRUSTED_PROXIES", "127.0.0.0/8, ::1"};

// Logs every SCIM request and answer with its headers and body, secrets redacted (see
// scim/trace.hpp); read at every request.
inline constexpr Setting kScimTraceSetting{"SCIM_TRACE", false};

// Every setting above; RegisterDefaults registers their defaults.
inline constexpr const Setting* kSettings[] = {
    &kScimHostnameSetting,    &kScimPortSetting,         &kConnectorHostnameSetting,
    &kConnectorPortSetting,   &kConnectorSocketSetting,  &kConnectorRequestTimeoutSetting,
    &kConnectorApiKeySetting, &kLoggerJsonFormatSetting, &kStartDelaySetting,
    &kPublicUrlSetting,       &kTokenSigningKeySetting,  &kTrustedProxiesSetting,
    &kScimTraceSetting};

}  // namespace gateway::settings
