#pragma once
// Which client a request comes from, for the failed-token limiter. X-Forwarded-For is believed
// only from a trusted proxy (TRUSTED_PROXIES: addresses and ranges, by default this host's
// loopback, where the TLS proxy of deploy/ runs), and only when its last element, the one that
// proxy appended, is an IP address; otherwise the peer's own address counts. An IPv6 client is
// counted by its /64, the block one host is usually given.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"

namespace gateway::auth {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address in the first four
};

// An address as written ("198.51.100.7", "2001:db8::1"); an IPv4 address seen through IPv6
// ("::ffff:198.51.100.7") is the IPv4 one. None for anything else (ports, brackets, names).
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// One address or range ("127.0.0.0/8", "::1", "2001:db8::/32").
struct IpNetwork {
  IpAddress base;
  int prefix = 0;  // bits that must match
  bool Contains(const IpAddress& address) const;
};

// The ranges of a TRUSTED_PROXIES value: entries separated by commas or blanks; an empty value
// trusts nobody. An error names the first entry that is no address or range.
platform::Result<std::vector<IpNetwork>> ParseTrustedProxies(std::string_view text);

// The key the limiter counts `address` under: the address itself for IPv4, "<prefix>::/64" for
// IPv6.
std::string ClientKey(const IpAddress& address);

// The key of the client `request` comes from, with `trusted` the trusted proxies. A peer that is
// no IP address (a Unix socket) is keyed by its text.
std::string ClientAddress(const platform::http::Request& request,
                          const std::vector<IpNetwork>& trusted);

}  // namespace gateway::auth
