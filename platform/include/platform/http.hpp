#pragma once
// HTTP request and response as handlers see them. No socket code here: handlers are plain
// functions that tests call directly.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/strings.hpp"

namespace platform::http {

// Header fields: names compared without regard to case, every value kept in arrival order.
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
// Decoded query: name to its values, in order.
using Query = std::map<std::string, std::vector<std::string>>;

std::optional<std::string> FirstHeader(const Headers& headers, std::string_view name);
void SetHeader(Headers& headers, std::string_view name, std::string value);  // replaces all values

struct Request {
  std::string method;          // as sent, e.g. "GET"
  std::string target;          // the request target exactly as on the request line
  std::string path;            // the path part of the target, undecoded
  std::string raw_query;       // the query part of the target, without "?"
  Query query;                 // decoded query
  Headers headers;
  std::string body;
  std::map<std::string, std::string> vars;  // path variables set by the router, e.g. "id"
  std::string remote_address;  // "ip:port"

  std::optional<std::string> Header(std::string_view name) const { return FirstHeader(headers, name); }
  // First value of a query parameter, exact name.
  std::optional<std::string> QueryValue(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Set by the server when the connection must be closed without an answer (tests, faults).
  bool drop_connection = false;
};

using Handler = std::function<void(Response&, Request&)>;

// Whether a request goes to a handler that answers at once from memory: no I/O, no lock that can
// be held long, no remote call. The server runs such handlers on its I/O thread instead of
// handing them to a handler thread.
using QuickTest = std::function<bool(const Request&)>;

// A handler with the test the server asks before it dispatches a request; without a test every
// request goes to a handler thread.
struct Service {
  Handler handler;
  QuickTest answers_at_once;
};

// Whether a JSON answer says what it is.
enum class JsonType {
  kDeclared,    // "Content-Type: application/json"
  kUndeclared,  // no Content-Type of its own: the server sends "text/plain; charset=utf-8", as
                // some answers have always gone out and their clients expect
};

// Sets `status` and the body to `body` encoded by the JSON rules (json::Encode: one compact
// document and a newline; text that is not UTF-8 goes out as U+FFFD).
void WriteJson(Response& response, int status, const json::Json& body,
               JsonType type = JsonType::kDeclared);

// Percent-decoding and query parsing ("a=1&b=2&a=3"); '+' decodes as a blank in queries.
std::string PercentDecode(std::string_view text, bool plus_as_space);
// The same, but a '%' not followed by two hex digits is reported (nullopt) instead of passed
// through: for text whose meaning a malformed escape would change (paths, filters).
std::optional<std::string> StrictPercentDecode(std::string_view text, bool plus_as_space);
Query ParseQuery(std::string_view raw_query);
// Whether `raw_query` holds a pair named `name` that ParseQuery drops as unreadable (an escape in
// its value that does not decode, or a ';' in the pair). Such a parameter was sent, so a caller
// that acts on its absence (a filter that selects) can refuse it instead.
bool HasUnreadableQueryValue(std::string_view raw_query, std::string_view name);
// Escaping for building URLs: query values ("a b" -> "a+b") and path segments ("a b" -> "a%20b").
std::string QueryEscape(std::string_view text);
std::string PathEscape(std::string_view text);

}  // namespace platform::http
