// A server with one trivial route, GET /ping answering "pong", for load measurements.
// Usage: trivial_server [port]   (default 0: a free port). Prints "listening on 127.0.0.1:PORT".
#include <cstdio>
#include <string>

#include "platform/http_server.hpp"
#include "platform/router.hpp"

int main(int argc, char** argv) {
  using platform::http::Request;
  using platform::http::Response;
  platform::http::Router router;
  router.Add("GET", "/ping", [](Response& response, Request&) { response.body = "pong"; });
  platform::http::Server server(router.AsHandler());
  if (auto listening = server.Listen("127.0.0.1", argc > 1 ? argv[1] : "0"); !listening) {
    std::fprintf(stderr, "%s\n", listening.error().message.c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  if (auto served = server.Serve(); !served) {
    std::fprintf(stderr, "%s\n", served.error().message.c_str());
    return 1;
  }
  return 0;
}
