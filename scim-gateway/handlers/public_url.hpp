#pragma once
// The gateway's address as its clients see it, for Location headers and meta.location: the
// setting SCIM.PUBLIC_URL, or else the request's Host header. Behind the TLS proxy the gateway
// hears plain http from loopback; the proxy says "https" in X-Forwarded-Proto.
#include <optional>
#include <string>
#include <string_view>

#include "platform/config.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"

namespace gateway::handlers {

// SCIM.PUBLIC_URL without its trailing "/": "" when unset; an error (naming the setting and what
// it must be) when it is not an http or https URL of a host without blanks or control characters.
platform::Result<std::string> ConfiguredPublicUrl(const platform::ConfigStore& config);

// host[:port] as a Host header may carry it: a name or address of letters, digits, ".", "-",
// "_", or an IPv6 address in brackets, and an optional decimal port. Nothing else, so that a
// URL built from it never carries a path, a user or odd bytes from a client.
bool IsPlausibleHost(std::string_view host);

// Whether `remote_address` ("ip:port", "[ipv6]:port") is a loopback address.
bool IsLoopbackPeer(std::string_view remote_address);

// The base URL of this request ("https://scim.example.com", no trailing "/"): SCIM.PUBLIC_URL
// when set, or else "<scheme>://<Host>" where the scheme is X-Forwarded-Proto ("http"/"https")
// when the peer is on loopback, else "http". nullopt when neither gives a usable base (the
// setting malformed, no Host, or an implausible one).
std::optional<std::string> PublicBase(const platform::ConfigStore& config,
                                      const platform::http::Request& request);

}  // namespace gateway::handlers
