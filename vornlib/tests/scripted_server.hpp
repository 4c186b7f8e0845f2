#pragma once
// A tiny HTTP server for the answers the simulator never gives (redirect chains, odd entry-point
// lists): serves a scripted handler on a free loopback port and records every request.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_server.hpp"

namespace vornlib_test {

class ScriptedServer {
 public:
  explicit ScriptedServer(platform::http::Handler handler)
      : handler_(std::move(handler)),
        server_([this](platform::http::Response& response, platform::http::Request& request) {
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
          }
          handler_(response, request);
        }) {
    started_ = server_.Start("127.0.0.1", "0").has_value();
  }

  bool started() const { return started_; }
  std::string port() const { return std::to_string(server_.port()); }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + port() + std::string(path);
  }
  std::vector<platform::http::Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  platform::http::Handler handler_;
  mutable std::mutex mutex_;
  std::vector<platform::http::Request> requests_;
  platform::http::Server server_;  // last: stopped before the members it uses go
  bool started_ = false;
};

// A loopback port where nothing listens (it listened a moment ago).
inline std::string ClosedPort() {
  platform::http::Server server([](auto&, auto&) {});
  if (!server.Listen("127.0.0.1", "0")) return "1";
  return std::to_string(server.port());
}

}  // namespace vornlib_test
