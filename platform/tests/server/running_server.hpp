#pragma once
// What the server's tests share: a server on a free loopback port, and many idle keep-alive
// connections to it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/http_server.hpp"
#include "wire_client.hpp"

namespace platform::http {

// A server with `options` on a free loopback port, stopped and joined at the end of the test.
class RunningServer {
 public:
  explicit RunningServer(Handler handler, ServerOptions options = {})
      : RunningServer(Service{std::move(handler), {}}, options) {}
  explicit RunningServer(Service service, ServerOptions options = {})
      : server_(std::move(service), options) {
    const auto started = server_.Start("127.0.0.1", "0");
    EXPECT_TRUE(started.has_value()) << started.error().message;
  }
  uint16_t port() const { return server_.port(); }
  Server& server() { return server_; }

 private:
  Server server_;
};

// Connections one process can hold as both client and server (two descriptors each, with room
// for the rest of the test), up to `wanted`, after raising the soft descriptor limit to the hard
// one, as a service manager may leave it at 1,024.
inline int ConnectionsThisProcessCanHold(int wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) (void)getrlimit(RLIMIT_NOFILE, &limit);
  }
  constexpr rlim_t kReserve = 64;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 2 * rlim_t(wanted) + kReserve) {
    return wanted;
  }
  return limit.rlim_cur > kReserve ? static_cast<int>((limit.rlim_cur - kReserve) / 2) : 0;
}

// Opens `count` connections to a server that answers with the request's path, sends one request
// on each and keeps them alive in `idle`; then checks that a new connection is still served.
// Fails the test (check with ASSERT_NO_FATAL_FAILURE) when any of it does not hold.
inline void OpenIdleConnections(uint16_t port, int count, std::vector<wire::WireConnection>& idle) {
  idle.reserve(idle.size() + count);
  for (int i = 0; i < count; ++i) {
    idle.emplace_back(port);
    ASSERT_TRUE(idle.back().connected()) << i;
    const auto response = idle.back().RoundTrip("GET", "/idle");
    ASSERT_TRUE(response.has_value()) << i;
    ASSERT_FALSE(response->Header("Connection").has_value()) << i;  // kept alive
  }
  const auto fresh = wire::Fetch(port, "GET", "/fresh");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->body, "/fresh");
}

// The first and the last of `idle` are still open and served.
inline void ExpectStillServed(std::vector<wire::WireConnection>& idle) {
  ASSERT_FALSE(idle.empty());
  EXPECT_EQ(idle.front().RoundTrip("GET", "/first")->body, "/first");
  EXPECT_EQ(idle.back().RoundTrip("GET", "/last")->body, "/last");
}

}  // namespace platform::http
