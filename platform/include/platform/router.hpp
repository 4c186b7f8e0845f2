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
//
// A row marked quick answers at once from memory (see QuickTest); the router tells the server
// which requests go to such a row, and the server runs them on its I/O thread.
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"

namespace platform::http {

struct Route {
  std::string name;     // unique among the router's rows; programs may publish it
  std::string method;   // any letter case: rows serve the upper-case method
  std::string pattern;  // "{id}" stands for one path segment
  Handler handler;
  // The handler never waits: no I/O, no lock that can be held long, no remote call.
  bool quick = false;
};

class Router {
 public:
  Router& Add(std::string_view method, std::string pattern, Handler handler);
  // Adds the rows in table order, or none of them when a row repeats the name of an earlier row
  // of the table, or the (method, pattern) of an earlier row of the table or of the router. Two
  // patterns are the same when they match the same paths: they differ at most in the names of
  // their variables or a trailing slash. The error names both rows.
  Result<> AddTable(std::vector<Route> table);
  void Serve(Response& response, Request& request) const;
  // Whether Serve would hand `request` to the handler of a quick row. Redirects, 404 and 405
  // answers are not: the handler a program wraps around the router may do more with them.
  bool AnswersAtOnce(const Request& request) const;
  // The name of the row whose handler Serve would call for `request`; "" when none would (a
  // redirect, 404 or 405) or the row has no name. For metrics and logs: a fixed set of values.
  std::string_view RouteName(const Request& request) const;
  // The methods of the rows, each once, in upper case.
  std::vector<std::string> Methods() const;
  // The router as one handler for the server.
  Handler AsHandler() const;
  // The router as the server's handler and quick test, sharing one copy of the table.
  Service AsService() const;

  // The cleaned form of a path, as the router redirects to.
  static std::string CleanPath(std::string_view path);

 private:
  struct Row {
    std::string name;    // empty for rows added one by one
    std::string method;  // upper case
    std::string pattern;
    std::vector<std::string> segments;
    Handler handler;
    bool quick = false;
  };
  static Row MakeRow(std::string name, std::string_view method, std::string pattern,
                     Handler handler, bool quick = false);
  // The first row whose pattern matches the decoded `segments` of a clean path and whose method
  // is `method`; null when none. `allowed`, when given, collects the methods of the rows whose
  // pattern matched but whose method did not, each once.
  const Row* RowFor(std::string_view method, const std::vector<std::string>& segments,
                    std::vector<std::string_view>* allowed) const;
  // The requests a row serves, as one text: equal for rows that serve the same requests.
  static std::string Served(const Row& row);
  std::vector<Row> rows_;
};

}  // namespace platform::http
