// The client a request comes from. Parts ("~~~" lines between them): TRUSTED_PROXIES, the peer's
// IP address (the server writes it "ip:port" or "[ipv6]:port"; anything else is taken as the
// server's text as it stands), then the X-Forwarded-For fields, one a line. Properties:
//  - X-Forwarded-For counts only from a trusted peer: from any other peer the key is the peer's;
//  - an IPv4 address reads back the same from the key written for it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/client_address.hpp"
#include "fuzz_input.hpp"
#include "platform/http.hpp"

namespace {

namespace auth = gateway::auth;

bool Trusted(const std::vector<auth::IpNetwork>& trusted, const auth::IpAddress& address) {
  for (const auth::IpNetwork& network : trusted) {
    if (network.Contains(address)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::Parts(fuzz::AsText(data, size), 3);
  auto trusted = auth::ParseTrustedProxies(parts[0]);
  if (!trusted) return 0;
  platform::http::Request request;
  const auto peer = auth::ParseIpAddress(parts[1]);
  request.remote_address = std::string(parts[1]);
  if (peer) {
    request.remote_address =
        (peer->v6 ? "[" + request.remote_address + "]" : request.remote_address) + ":443";
  }
  std::string_view fields = parts[2];
  while (!fields.empty()) {
    const std::size_t end = fields.find('\n');
    request.headers.emplace("X-Forwarded-For", std::string(fields.substr(0, end)));
    fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 1);
  }

  const std::string key = auth::ClientAddress(request, *trusted);
  if (peer && !Trusted(*trusted, *peer)) FUZZ_CHECK(key == auth::ClientKey(*peer));
  // Without the forwarded fields, the peer alone decides.
  platform::http::Request direct = request;
  direct.headers.clear();
  const std::string direct_key = auth::ClientAddress(direct, *trusted);
  if (peer) FUZZ_CHECK(direct_key == auth::ClientKey(*peer));

  for (const std::string_view text : parts) {
    const auto address = auth::ParseIpAddress(text);
    if (!address || address->v6) continue;
    const auto again = auth::ParseIpAddress(auth::ClientKey(*address));
    FUZZ_CHECK(again.has_value() && !again->v6 && again->bytes == address->bytes);
  }
  return 0;
}
