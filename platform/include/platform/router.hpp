#pragma once
// Request router. Rows are tried in the order they were added; the first whose method and pattern
// match serves the request. Methods compare in upper case ("Delete" serves DELETE). "{name}" in a
// pattern matches one non-empty segment. A path that differs from a pattern only by a trailing
// slash, and an unclean path (doubled slashes, "." or ".." segments), get 301 to the right form
// (query kept). A path matched by a pattern but not by its method gets 405 with an empty body; no
// match gets 404 "404 page not found\n". Neither is logged.
#include <string>
#include <vector>

#include "platform/http.hpp"

namespace platform::http {

class Router {
 public:
  Router& Add(std::string method, std::string pattern, Handler handler);
  void Serve(Response& response, Request& request) const;
  // The router as one handler for the server.
  Handler AsHandler() const;

  // The cleaned form of a path, as the router redirects to.
  static std::string CleanPath(std::string_view path);

 private:
  struct Row {
    std::string method;  // upper case
    std::string pattern;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Row> rows_;
};

}  // namespace platform::http
