/*
 * Reads the proxy variables into a plain struct and picks the proxy for one request from it. The
 * loopback test comes before the scheme is looked at, and a scheme other than http or https gets
 * no proxy.
 */
#include "proxy_environment.hpp"

#include <arpa/inet.h>

#include <cstdlib>

#include "platform/strings.hpp"

namespace platform::http {
namespace {

std::string FirstSetVariable(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    // A variable set to empty text counts as unset, so the lower-case name still gets its turn.
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

bool IsLoopback(std::string_view host) {
  // An IPv6 host may come in its URL form "[::1]", which inet_pton does not accept.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (EqualsIgnoreCase(host, "localhost")) return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::FromEnvironment() {
  return ProxyEnvironment{
      .http_proxy = FirstSetVariable("HTTP_PROXY", "http_proxy"),
      .https_proxy = FirstSetVariable("HTTPS_PROXY", "https_proxy"),
      .no_proxy = FirstSetVariable("NO_PROXY", "no_proxy"),
  };
}

std::string ProxyEnvironment::ProxyFor(std::string_view scheme, std::string_view host) const {
  if (IsLoopback(host)) return "";
  if (EqualsIgnoreCase(scheme, "https")) return https_proxy;
  if (EqualsIgnoreCase(scheme, "http")) return http_proxy;
  return "";
}

}  // namespace platform::http
