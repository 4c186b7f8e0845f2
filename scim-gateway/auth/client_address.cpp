/*
 * Turns a request's peer address, and sometimes its X-Forwarded-For header, into the text key a
 * client is counted under. ClientAddress parses the peer, tests it against the networks that
 * ParseTrustedProxies produced, picks the peer or the forwarded address and hands it to ClientKey
 * for formatting. Both configured networks and request addresses go through ParseIpAddress, so an
 * IPv4 address seen through IPv6 compares equal to the plain one. Nothing here keeps state between
 * calls.
 */
#include "auth/client_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <iterator>

#include "platform/strings.hpp"

namespace gateway::auth {
namespace {

// The IP address of a peer written "ip:port" or "[ip]:port".
std::optional<IpAddress> PeerIp(std::string_view peer) {
  if (peer.starts_with('[')) {
    const std::size_t close = peer.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return ParseIpAddress(peer.substr(1, close - 1));
  }
  const std::size_t colon = peer.rfind(':');
  if (colon == std::string_view::npos) return ParseIpAddress(peer);
  return ParseIpAddress(peer.substr(0, colon));
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  // inet_pton wants a terminated string; no literal is longer than this.
  if (text.empty() || text.size() > 45) return std::nullopt;
  const std::string literal(text);
  IpAddress address;
  // inet_pton writes four bytes here; the other twelve keep their zeros and v6 stays false.
  if (inet_pton(AF_INET, literal.c_str(), address.bytes.data()) == 1) return address;
  if (inet_pton(AF_INET6, literal.c_str(), address.bytes.data()) != 1) return std::nullopt;
  constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // Folding the mapped form into IPv4 keeps one client from having two keys, and lets an IPv4
  // range match a peer that a dual-stack socket reports as IPv6.
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin())) {
    IpAddress v4;
    std::copy(address.bytes.begin() + 12, address.bytes.end(), v4.bytes.begin());
    return v4;
  }
  address.v6 = true;
  return address;
}

bool IpNetwork::Contains(const IpAddress& address) const {
  if (address.v6 != base.v6) return false;
  int bits = prefix;
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    // For prefix 12 the first byte is compared whole (0xff) and the second with 4 bits left: 0xff
    // << 4, cut to 0xf0. Prefix 0 never enters the loop, so it matches each address of the same
    // family.
    const auto mask = static_cast<std::uint8_t>(bits >= 8 ? 0xff : 0xff << (8 - bits));
    if ((address.bytes[i] & mask) != (base.bytes[i] & mask)) return false;
  }
  return true;
}

platform::Result<std::vector<IpNetwork>> ParseTrustedProxies(std::string_view text) {
  std::vector<IpNetwork> networks;
  std::size_t start = 0;
  // After the last entry start becomes size + 1, which ends the loop. A trailing separator leaves
  // start equal to size, which yields one empty entry that is skipped.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(", \t", start), text.size());
    const std::string_view entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    const std::size_t slash = entry.find('/');
    const auto address = ParseIpAddress(entry.substr(0, slash));
    IpNetwork network;
    bool valid = address.has_value();
    if (valid) {
      network.base = *address;
      // The limit follows the parsed family, so a range written with an IPv4-mapped address takes
      // at most 32 bits.
      const int most = address->v6 ? 128 : 32;
      network.prefix = most;
      if (slash != std::string_view::npos) {
        const std::string_view bits = entry.substr(slash + 1);
        const auto [end_of_bits, error] =
            std::from_chars(bits.data(), bits.data() + bits.size(), network.prefix);
        valid = !bits.empty() && error == std::errc() && end_of_bits == bits.data() + bits.size() &&
                network.prefix >= 0 && network.prefix <= most;
      }
    }
    if (!valid) {
      return platform::Fail("TRUSTED_PROXIES is malformed: \"" + std::string(entry) +
                            "\" is no IP address or range (such as 127.0.0.1 or 10.0.0.0/8)");
    }
    networks.push_back(network);
  }
  return networks;
}

std::string ClientKey(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!address.v6) {
    inet_ntop(AF_INET, address.bytes.data(), text, sizeof text);
    return text;
  }
  // The low eight bytes stay zero, so 2001:db8:1:2::5 and 2001:db8:1:2::9 both become
  // "2001:db8:1:2::/64".
  std::array<std::uint8_t, 16> block{};
  std::copy(address.bytes.begin(), address.bytes.begin() + 8, block.begin());
  inet_ntop(AF_INET6, block.data(), text, sizeof text);
  return std::string(text) + "/64";
}

std::string ClientAddress(const platform::http::Request& request,
                          const std::vector<IpNetwork>& trusted) {
  const auto peer = PeerIp(request.remote_address);
  if (!peer) return request.remote_address;
  bool from_proxy = false;
  for (const IpNetwork& network : trusted) from_proxy = from_proxy || network.Contains(*peer);
  if (from_proxy) {
    // The proxy appends to the last field; anything before it is what the client claimed.
    const auto [first, end] = request.headers.equal_range("X-Forwarded-For");
    if (first != end) {
      const std::string_view forwarded = std::prev(end)->second;
      const std::string_view last = platform::Trim(forwarded.substr(forwarded.rfind(',') + 1));
      if (const auto client = ParseIpAddress(last)) return ClientKey(*client);
    }
  }
  return ClientKey(*peer);
}

}  // namespace gateway::auth
