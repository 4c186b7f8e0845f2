#pragma once
// Plain HTTP/1.1 server with keep-alive. Every connection is served on a task of its own, so a
// handler that blocks for minutes never stops other connections from being accepted and answered.
// No time-outs. A handler that writes a body without "Content-Type" gets
// "text/plain; charset=utf-8". An exception escaping a handler becomes a 500 answer and an error
// entry on the global logger.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/http.hpp"

namespace platform::http {

class Server {
 public:
  explicit Server(Handler handler);
  ~Server();  // stops and joins
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on host:port ("0" picks a free port). Error text on failure, e.g.
  // "listen tcp 127.0.0.1:8080: bind: address already in use".
  Result<> Listen(const std::string& host, const std::string& port);
  uint16_t port() const;
  // Serves until Stop(); returns an error only when serving fails.
  Result<> Serve();
  // Listen + Serve on a background thread; for tests and tools.
  Result<> Start(const std::string& host, const std::string& port);
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
