/*
 * Works out the base URL under which clients reach the gateway. PublicBase takes the configured
 * setting first and turns to the request only when that setting is empty; a malformed setting ends
 * the search rather than falling back to the Host header. IsPlausibleHost checks the host in both
 * cases, and the forwarded scheme counts only for a loopback peer. No state is kept, so the
 * setting is read again on each call.
 */
#include "handlers/public_url.hpp"

#include <arpa/inet.h>

#include <array>
#include <cctype>

#include "platform/strings.hpp"
#include "settings/keys.hpp"

namespace gateway::handlers {
namespace {

// The cast matters: isalnum is undefined for negative values, which a plain char above 0x7f may
// be.
bool IsHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

// One to five decimal digits; the empty port of "host:" fails.
bool IsPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

}  // namespace

platform::Result<std::string> ConfiguredPublicUrl(const platform::ConfigStore& config) {
  std::string url = config.GetString(settings::kPublicUrlSetting);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // A setting made only of slashes is empty by now too and counts as unset.
  if (url.empty()) return url;
  auto malformed = [] {
    return platform::Fail(std::string(settings::kPublicUrlSetting) +
                          " is malformed: it must be the gateway's address as its clients call "
                          "it, like https://scim.example.com");
  };
  const std::string lower = platform::ToLower(url);
  std::size_t rest = 0;
  if (lower.starts_with("https://")) {
    rest = 8;
  } else if (lower.starts_with("http://")) {
    rest = 7;
  } else {
    return malformed();
  }
  const std::string_view after_scheme = std::string_view(url).substr(rest);
  const std::string_view authority = after_scheme.substr(0, after_scheme.find('/'));
  if (!IsPlausibleHost(authority)) return malformed();
  // A path may follow the host, but "?" or "#" would turn anything appended to the base into a
  // query or fragment.
  for (char c : after_scheme) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '?' || c == '#') return malformed();
  }
  return url;
}

bool IsPlausibleHost(std::string_view host) {
  if (host.empty() || host.size() > 261) return false;
  std::string_view port;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1)) {
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != ':' && c != '.') return false;
    }
    const std::string_view after = host.substr(close + 1);
    if (after.empty()) return true;
    if (after.front() != ':') return false;
    port = after.substr(1);
  } else {
    const std::size_t colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    if (name.empty()) return false;
    for (char c : name) {
      if (!IsHostCharacter(c)) return false;
    }
    if (colon == std::string_view::npos) return true;
    // Split at the first colon, "a:1:2" leaves "1:2", which IsPort refuses; an IPv6 address
    // therefore needs its brackets.
    port = host.substr(colon + 1);
  }
  return IsPort(port);
}

bool IsLoopbackPeer(std::string_view remote_address) {
  std::string ip;
  if (remote_address.starts_with('[')) {
    const std::size_t close = remote_address.find(']');
    if (close == std::string_view::npos) return false;
    ip = remote_address.substr(1, close - 1);
  } else {
    ip = remote_address.substr(0, remote_address.rfind(':'));
  }
  std::array<unsigned char, 16> bytes{};
  // IPv4 fills only the first four bytes; all of 127.x.y.z counts as loopback.
  if (inet_pton(AF_INET, ip.c_str(), bytes.data()) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, ip.c_str(), bytes.data()) != 1) return false;
  constexpr std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
  if (bytes == kLoopback6) return true;
  // An IPv4 address seen through an IPv6 socket: ::ffff:127.x.y.z.
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff && bytes[12] == 127;
}

std::optional<std::string> PublicBase(const platform::ConfigStore& config,
                                      const platform::http::Request& request) {
  auto configured = ConfiguredPublicUrl(config);
  if (!configured) return std::nullopt;
  if (!configured->empty()) return *configured;

  const std::optional<std::string> host = request.Header("Host");
  if (!host || !IsPlausibleHost(*host)) return std::nullopt;
  std::string scheme = "http";
  if (IsLoopbackPeer(request.remote_address)) {
    const std::string forwarded =
        platform::ToLower(request.Header("X-Forwarded-Proto").value_or(""));
    // Any other value, a list such as "https, http" included, leaves the scheme at "http".
    if (forwarded == "https" || forwarded == "http") scheme = forwarded;
  }
  return scheme + "://" + *host;
}

}  // namespace gateway::handlers
