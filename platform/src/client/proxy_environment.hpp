#pragma once
// Proxy settings taken from the environment once, when a client is made.
#include <string>
#include <string_view>

namespace platform::http {

struct ProxyEnvironment {
  std::string http_proxy;   // HTTP_PROXY, else http_proxy
  std::string https_proxy;  // HTTPS_PROXY, else https_proxy
  std::string no_proxy;     // NO_PROXY, else no_proxy: hosts, domains and networks reached directly

  static ProxyEnvironment FromEnvironment();

  // The proxy for a request to `host` over `scheme`, or "" to connect directly. Loopback hosts are
  // always reached directly, so a proxy meant for outside traffic never sits between the local
  // services. `no_proxy` is applied by the transport on top of this choice.
  std::string ProxyFor(std::string_view scheme, std::string_view host) const;
};

}  // namespace platform::http
