#pragma once
// Request router. Rows are tried in the order they were added; the first whose method and pattern
// match serves the request. Methods compare in upper case ("Delete" serves DELETE). "{name}" in a
// pattern matches one non-empty segment. A path that differs from a pattern only by a trailing
// slash, and an unclean path (doubled slashes, "." or ".." segments), get 301 to the right form
// (query kept). A path matched by a pattern but not by its method gets 405 with an empty body; no
// match gets 404 "404 page not found\n". Neither is logged.
//
// A program declares its routes as a table of Route rows and registers it whole with AddTable,
// which refuses a table whose rows repeat a name or a (method, pattern) pair, so that a mistake in
// the table stops the program at start instead of leaving a row that never serves.
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"

namespace platform::http {

struct Route {
  std::string name;     // unique among the router's rows; programs may publish it
  std::string method;   // any letter case: rows serve the upper-case method
  std::string pattern;  // "{id}" stands for one path segment
  Handler handler;
};

class Router {
 public:
  Router& Add(std::string method, std::string pattern, Handler handler);
  // Adds the rows in table order, or none of them when a row repeats the name of an earlier row
  // of the table, or the (method, pattern) of an earlier row of the table or of the router. Two
  // patterns are the same when they match the same paths: they differ at most in the names of
  // their variables or a trailing slash. The error names both rows.
  Result<> AddTable(std::vector<Route> table);
  void Serve(Response& response, Request& request) const;
  // The router as one handler for the server.
  Handler AsHandler() const;

  // The cleaned form of a path, as the router redirects to.
  static std::string CleanPath(std::string_view path);

 private:
  struct Row {
    std::string name;    // empty for rows added one by one
    std::string method;  // upper case
    std::string pattern;
    std::vector<std::string> segments;
    Handler handler;
  };
  static Row MakeRow(std::string name, std::string method, std::string pattern, Handler handler);
  // The requests a row serves, as one text: equal for rows that serve the same requests.
  static std::string Served(const Row& row);
  std::vector<Row> rows_;
};

}  // namespace platform::http
