#pragma once
// A minimal HTTP/1.1 client over a real loopback socket, for tests that must see exactly what the
// server puts on the wire (redirects are not followed, connections are under the test's control).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.hpp"

namespace platform::http::wire {

struct WireResponse {
  int status = 0;
  Headers headers;
  std::string body;
  std::optional<std::string> Header(std::string_view name) const {
    return FirstHeader(headers, name);
  }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class WireConnection {
 public:
  explicit WireConnection(std::uint16_t port);  // 127.0.0.1:port
  ~WireConnection();
  WireConnection(WireConnection&&) noexcept;
  WireConnection& operator=(WireConnection&&) noexcept;

  bool connected() const;
  std::uint16_t local_port() const;
  bool Send(std::string_view bytes);
  // Reads one response (an interim 1xx one included); nullopt when the connection ended first.
  std::optional<WireResponse> Read(bool head_request = false);
  // Sends a request with Host and Content-Length added, then reads the answer.
  std::optional<WireResponse> RoundTrip(std::string_view method, std::string_view target,
                                        std::string_view body = "", const HeaderList& headers = {});
  // True when the server closes the connection without sending anything.
  bool ClosedByServer();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a connection of its own.
std::optional<WireResponse> Fetch(std::uint16_t port, std::string_view method,
                                  std::string_view target, std::string_view body = "",
                                  const HeaderList& headers = {});

std::string BuildRequest(std::string_view method, std::string_view target, std::string_view body,
                         const HeaderList& headers);

}  // namespace platform::http::wire
