#pragma once
// Plain HTTP/1.1 server with keep-alive. A small pool of I/O threads reads and writes every
// connection without blocking; complete requests go to a bounded pool of handler threads, so a
// handler that blocks for minutes never stops other requests while one handler thread is free
// (when all are busy, requests queue). An idle connection costs a socket and a small buffer, no
// thread. A request that the service's quick test says answers at once from memory runs on the
// I/O thread that read it, which spares it two thread switches; such handlers must never wait.
// Every read and write has a time limit (ServerOptions). A handler that writes a body
// without "Content-Type" gets "text/plain; charset=utf-8". An exception escaping a handler
// becomes a 500 answer and an error entry on the logger of the server's options.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/error.hpp"
#include "platform/http.hpp"

namespace platform {
class ConfigStore;
}
namespace platform::log {
class Logger;
}

namespace platform::http {

struct ServerOptions {
  // The request line and header must arrive within this, counted from the request's first byte
  // (for a new connection: from the connection).
  std::chrono::seconds header_timeout{30};
  // The body must arrive within this; an answer must be taken by the client within it too.
  std::chrono::seconds body_timeout{60};
  // A kept-alive connection with no next request is closed after this.
  std::chrono::seconds idle_timeout{75};
  // Beyond this many open connections, accepting pauses until one closes.
  std::size_t max_connections = 10'000;
  // A larger body is answered 413; when Content-Length says so, before the body is read.
  std::uint64_t max_body_bytes = std::uint64_t{1} << 20;
  // Requests whose handlers run at the same time; more wait in a queue.
  std::size_t handler_threads = 32;
  // Threads that read and write the connections.
  std::size_t io_threads = 2;
  // At a stop, how long requests in flight get to finish (Server::Shutdown's grace).
  std::chrono::seconds stop_timeout{20};
  // Where the server writes what fails outside a handler's answer (a handler's exception, an
  // accept error, a thread that cannot start, the stop time-out); it must outlive the server.
  // None: a text logger of the server's own, on standard error.
  log::Logger* logger = nullptr;
};

// The settings both programs read at start to build their ServerOptions.
inline constexpr std::string_view kHttpHeaderTimeoutSetting = "HTTP_HEADER_TIMEOUT_SECONDS";
inline constexpr std::string_view kHttpBodyTimeoutSetting = "HTTP_BODY_TIMEOUT_SECONDS";
inline constexpr std::string_view kHttpIdleTimeoutSetting = "HTTP_IDLE_TIMEOUT_SECONDS";
inline constexpr std::string_view kHttpMaxConnectionsSetting = "HTTP_MAX_CONNECTIONS";
inline constexpr std::string_view kHttpMaxBodyBytesSetting = "HTTP_MAX_BODY_BYTES";
inline constexpr std::string_view kHttpHandlerThreadsSetting = "HTTP_HANDLER_THREADS";
inline constexpr std::string_view kStopTimeoutSetting = "STOP_TIMEOUT_SECONDS";

// Registers the defaults of the settings above (those of ServerOptions).
void RegisterServerSettingDefaults(ConfigStore& store);
// Reads the settings above. A value that is not a whole number in its range is an error whose
// message names the key and the range.
Result<ServerOptions> ServerOptionsFromSettings(const ConfigStore& store);

class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});
  explicit Server(Service service, ServerOptions options = {});
  ~Server();  // stops, and waits for the handlers still running
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on host:port ("0" picks a free port). Error text on failure, e.g.
  // "listen tcp 127.0.0.1:8080: bind: address already in use".
  Result<> Listen(const std::string& host, const std::string& port);
  // Listens on a Unix-domain socket at `path` as well (or instead). The socket is made with
  // `mode` (e.g. 0660) in a private folder beside `path` and then renamed onto it, so it is never
  // reachable with other permissions; a socket file left there by an earlier run (a connect to it
  // is refused) is replaced, anything else is left alone and refused. Handlers see the remote
  // address "unix".
  Result<> ListenUnix(const std::string& path, mode_t mode);
  uint16_t port() const;  // the TCP port; 0 when not listening on TCP
  // Serves until Stop(); returns an error only when serving fails.
  Result<> Serve();
  // Listen + Serve on a background thread; for tests and tools.
  Result<> Start(const std::string& host, const std::string& port);
  // Closes every connection now; Serve returns.
  void Stop();
  // A graceful stop; returns at once, from any thread. Nothing new is accepted, connections that
  // wait for a request close, and every other one closes after its answer ("Connection: close").
  // Requests still running after `grace` are answered 503 and their connections closed (their
  // handlers run on; what they answer is dropped). Serve returns once every connection is closed.
  void Shutdown(std::chrono::milliseconds grace);

 private:
  void AnswerStillOpen();  // at the end of Shutdown's grace

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
