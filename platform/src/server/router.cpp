#include "platform/router.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/strings.hpp"

namespace platform::http {
namespace {

constexpr std::string_view kNotFoundBody = "404 page not found\n";

// Splits "/a/b/" into {"a", "b", ""}; the leading slash is not a separator.
std::vector<std::string_view> SplitSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return segments;
  for (;;) {
    const std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// A segment counts as "." or ".." also when its dots are percent-escaped, since it means the same.
bool DecodesTo(std::string_view segment, std::string_view dots) {
  if (segment == dots) return true;
  if (segment.find('%') == std::string_view::npos) return false;
  const auto decoded = StrictPercentDecode(segment, false);
  return decoded && *decoded == dots;
}

// True when cleaning would leave the path as it is; checked first so the common case allocates
// nothing.
bool IsClean(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() && end != path.size()) return false;  // a doubled slash
    if (DecodesTo(segment, ".") || DecodesTo(segment, "..")) return false;
    start = end + 1;
  }
  return true;
}

bool HasTrailingSlash(std::string_view path) { return path.size() > 1 && path.back() == '/'; }

bool IsVariable(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// The segments of a clean path, percent-decoded, without the empty one a trailing slash leaves.
std::vector<std::string> DecodedSegments(std::string_view path) {
  std::vector<std::string> segments;
  for (const std::string_view raw : SplitSegments(path)) {
    segments.push_back(raw.find('%') == std::string_view::npos ? std::string(raw)
                                                               : PercentDecode(raw, false));
  }
  if (HasTrailingSlash(path)) segments.pop_back();
  return segments;
}

void Redirect(Response& response, std::string location, const Request& request) {
  if (!request.raw_query.empty()) location += "?" + request.raw_query;
  response.status = 301;
  response.body.clear();
  SetHeader(response.headers, "Location", std::move(location));
}

}  // namespace

Router::Row Router::MakeRow(std::string name, std::string_view method, std::string pattern,
                            Handler handler, bool quick) {
  Row row;
  row.name = std::move(name);
  row.method = ToUpper(method);
  for (const std::string_view segment : SplitSegments(pattern)) row.segments.emplace_back(segment);
  if (HasTrailingSlash(pattern)) row.segments.pop_back();  // kept as the pattern's trailing slash
  row.pattern = std::move(pattern);
  row.handler = std::move(handler);
  row.quick = quick;
  return row;
}

std::string Router::Served(const Row& row) {
  // The trailing slash is left out: of two rows that differ only by it, the first answers every
  // request of the other with a redirect. Variables lose their names; a literal segment is marked
  // so that it never equals a variable.
  std::string served = row.method;
  for (const std::string& segment : row.segments) {
    served += IsVariable(segment) ? "/{" : "/=";
    if (!IsVariable(segment)) served += segment;
  }
  return served;
}

Router& Router::Add(std::string_view method, std::string pattern, Handler handler) {
  rows_.push_back(MakeRow({}, method, std::move(pattern), std::move(handler)));
  return *this;
}

Result<> Router::AddTable(std::vector<Route> table) {
  const auto describe = [](const Row& row) {
    const std::string route = row.method + " " + row.pattern;
    return row.name.empty() ? "an earlier route (" + route + ")"
                            : "route \"" + row.name + "\" (" + route + ")";
  };
  std::map<std::string, const Row*, std::less<>> names;
  std::map<std::string, const Row*, std::less<>> served;
  for (const Row& row : rows_) {
    if (!row.name.empty()) names.emplace(row.name, &row);
    served.emplace(Served(row), &row);
  }
  std::vector<Row> added;
  added.reserve(table.size());  // `names` and `served` point into it
  for (Route& route : table) {
    const Row& row =
        added.emplace_back(MakeRow(std::move(route.name), route.method, std::move(route.pattern),
                                   std::move(route.handler), route.quick));
    if (const auto [earlier, fresh] = names.emplace(row.name, &row); !fresh) {
      const Row& first = *earlier->second;
      return Fail("two routes are named \"" + row.name + "\": " + first.method + " " +
                  first.pattern + " and " + row.method + " " + row.pattern);
    }
    if (const auto [earlier, fresh] = served.emplace(Served(row), &row); !fresh) {
      return Fail(describe(row) + " serves the same requests as " + describe(*earlier->second));
    }
  }
  std::ranges::move(added, std::back_inserter(rows_));
  return {};
}

std::string Router::CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> kept;
  for (const std::string_view segment : SplitSegments(path)) {
    if (segment.empty() || DecodesTo(segment, ".")) continue;
    if (DecodesTo(segment, "..")) {
      if (!kept.empty()) kept.pop_back();  // ".." above the root stays at the root
      continue;
    }
    kept.push_back(segment);
  }
  std::string clean;
  for (const std::string_view segment : kept) {
    clean += '/';
    clean += segment;
  }
  // The trailing slash survives cleaning; the trailing-slash rule deals with it afterwards.
  if (clean.empty() || path.back() == '/') clean += '/';
  return clean;
}

const Router::Row* Router::RowFor(std::string_view method, const std::vector<std::string>& segments,
                                  std::vector<std::string_view>* allowed) const {
  const auto pattern_matches = [&segments](const Row& row) {
    if (row.segments.size() != segments.size()) return false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const std::string& part = row.segments[i];
      if (IsVariable(part) ? segments[i].empty() : part != segments[i]) return false;
    }
    return true;
  };
  // Rows hold their method in upper case; the request's method is a case-sensitive token and is
  // compared as sent, so "delete" is not DELETE.
  for (const Row& row : rows_) {
    if (!pattern_matches(row)) continue;
    if (row.method == method) return &row;
    if (allowed != nullptr && std::ranges::find(*allowed, row.method) == allowed->end()) {
      allowed->push_back(row.method);
    }
  }
  return nullptr;
}

void Router::Serve(Response& response, Request& request) const {
  if (!IsClean(request.path)) {
    Redirect(response, CleanPath(request.path), request);
    return;
  }

  const bool trailing_slash = HasTrailingSlash(request.path);
  std::vector<std::string> segments = DecodedSegments(request.path);
  std::vector<std::string_view> allowed;  // methods of the rows whose pattern matched, for 405
  if (const Row* row = RowFor(request.method, segments, &allowed)) {
    if (HasTrailingSlash(row->pattern) != trailing_slash) {
      Redirect(
          response,
          trailing_slash ? request.path.substr(0, request.path.size() - 1) : request.path + "/",
          request);
      return;
    }
    request.vars.clear();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const std::string& part = row->segments[i];
      if (IsVariable(part)) request.vars[part.substr(1, part.size() - 2)] = std::move(segments[i]);
    }
    row->handler(response, request);
    return;
  }

  if (!allowed.empty()) {
    response.status = 405;
    response.body.clear();
    SetHeader(response.headers, "Allow", Join(allowed, ", "));
    return;
  }
  response.status = 404;
  SetHeader(response.headers, "Content-Type", "text/plain; charset=utf-8");
  SetHeader(response.headers, "X-Content-Type-Options", "nosniff");
  response.body = kNotFoundBody;
}

bool Router::AnswersAtOnce(const Request& request) const {
  if (!IsClean(request.path)) return false;
  const Row* row = RowFor(request.method, DecodedSegments(request.path), nullptr);
  return row != nullptr && row->quick &&
         HasTrailingSlash(row->pattern) == HasTrailingSlash(request.path);
}

Handler Router::AsHandler() const {
  // The server keeps its own copy of the table, so it never depends on this object's lifetime.
  auto router = std::make_shared<const Router>(*this);
  return [router](Response& response, Request& request) { router->Serve(response, request); };
}

std::string_view Router::RouteName(const Request& request) const {
  if (!IsClean(request.path)) return {};
  const Row* row = RowFor(request.method, DecodedSegments(request.path), nullptr);
  if (row == nullptr || HasTrailingSlash(row->pattern) != HasTrailingSlash(request.path)) return {};
  return row->name;
}

std::vector<std::string> Router::Methods() const {
  std::vector<std::string> methods;
  for (const Row& row : rows_) {
    if (std::find(methods.begin(), methods.end(), row.method) == methods.end()) {
      methods.push_back(row.method);
    }
  }
  return methods;
}

Service Router::AsService() const {
  auto router = std::make_shared<const Router>(*this);
  return {[router](Response& response, Request& request) { router->Serve(response, request); },
          [router](const Request& request) { return router->AnswersAtOnce(request); }};
}

}  // namespace platform::http
