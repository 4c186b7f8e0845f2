/*
 * Checks how the router picks a row for a request and what it answers itself: 301 for an unclean
 * path or a differing trailing slash, 405 for a known path with another method, 404 otherwise.
 * Handlers made by Named reply with their row's name, so the body tells which row served. One test
 * goes through a real server; the others call Serve, or the handler or service made from the
 * router, in the same process. The table tests cover AddTable, which accepts or refuses a set of
 * rows as a whole, and the quick rows that AnswersAtOnce picks out.
 */
#include "platform/router.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "platform/http_server.hpp"
#include "wire_client.hpp"

namespace platform::http {
namespace {

// Answers with the row's name and its path variables, so a test sees which row served.
Handler Named(std::string name) {
  // The name is captured by value because the handler outlives this call.
  return [name](Response& response, Request& request) {
    response.body = name;
    // Variables follow the name as " key=value", so /scim/v2/Users/abc gives "getUsersByID
    // id=abc".
    for (const auto& [key, value] : request.vars) response.body += " " + key + "=" + value;
  };
}

// Serves one request without a socket.
Response ServeOn(const Router& router, std::string method, std::string path) {
  Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  Response response;
  router.Serve(response, request);
  return response;
}

// The route tables of both programs, in their order, plus rows that show table order and a
// pattern that ends in a slash.
Router ProgramRoutes() {
  // Order matters here: "/order/{name}" stands before "/order/fixed" and therefore takes its
  // requests. Swapping the two would break the table-order case below. The row spelled "Delete" is
  // deliberate too, as it has to serve DELETE requests.
  Router router;
  router.Add("GET", "/scim/v2/Users", Named("getUsers"))
      .Add("GET", "/scim/v2/Users/{id}", Named("getUsersByID"))
      .Add("POST", "/scim/v2/Users", Named("AddUsers"))
      .Add("PATCH", "/scim/v2/Users/{id}", Named("UpdateUsers"))
      .Add("GET", "/scim/v2", Named("root"))
      .Add("DELETE", "/scim/v2/Users/{id}", Named("DeleteUser"))
      .Add("GET", "/scim/v2/Groups/{id}", Named("GetGroup"))
      .Add("GET", "/scim/v2/Groups", Named("GetGroups"))
      .Add("POST", "/scim/v2/Groups", Named("CreateGroup"))
      .Add("PATCH", "/scim/v2/Groups/{id}", Named("UpdateGroup"))
      .Add("Delete", "/scim/v2/Groups/{id}", Named("DeleteGroup"))
      .Add("POST", "/scim/v2/token", Named("GetToken"))
      .Add("POST", "/api/v1/CreateUsers", Named("CreateUser"))
      .Add("POST", "/api/v1/UpdateUsers", Named("UpdateUser"))
      .Add("GET", "/api/v1/Users", Named("GetUsers"))
      .Add("DELETE", "/api/v1/Users/{id}", Named("ConnectorDeleteUser"))
      .Add("GET", "/api/v1/Entypoints", Named("entrypoints"))
      .Add("POST", "/api/v1/TokenPermission", Named("TokenPermission"))
      .Add("GET", "/order/{name}", Named("order-variable"))
      .Add("GET", "/order/fixed", Named("order-fixed"))
      .Add("GET", "/slash/", Named("slash"));
  return router;
}

TEST(RouterTest, AnswersEveryRoutingCaseOverARealSocket) {
  // The router is a temporary that is gone after this statement, so the server depends on the
  // handler holding the table itself.
  Server server(ProgramRoutes().AsHandler());
  // Port 0 lets the system choose a free port, which server.port() then reports, so the test does
  // not clash with other listeners.
  ASSERT_TRUE(server.Start("127.0.0.1", "0"));

  struct Case {
    std::string_view method;
    std::string_view target;
    int status;
    std::string_view body;
    // Compared for every row, so a row that leaves it out also checks that no Location header is
    // sent.
    std::optional<std::string_view> location = std::nullopt;
  };
  constexpr std::string_view kNotFound = "404 page not found\n";
  // A trailing slash redirects only if a row with the request's method would then match: GET
  // /scim/v2/Users/ gives 301, but DELETE gives 405, since that path has GET and POST rows only.
  // Cleaning comes before matching, so "/scim/v2//Users/" is first sent to "/scim/v2/Users/", and
  // only a second request loses the slash. An escaped slash stays inside its segment, while
  // escaped dots count as "..".
  const Case cases[] = {
      // Rows served, path variables passed decoded.
      {"GET", "/scim/v2/Users", 200, "getUsers"},
      {"GET", "/scim/v2/Users?count=5", 200, "getUsers"},
      {"GET", "/scim/v2/Users/abc", 200, "getUsersByID id=abc"},
      {"POST", "/scim/v2/Users", 200, "AddUsers"},
      {"PATCH", "/scim/v2/Users/abc", 200, "UpdateUsers id=abc"},
      {"GET", "/scim/v2", 200, "root"},
      {"DELETE", "/scim/v2/Users/abc", 200, "DeleteUser id=abc"},
      {"DELETE", "/scim/v2/Groups/abc", 200, "DeleteGroup id=abc"},  // row spells "Delete"
      {"POST", "/scim/v2/token", 200, "GetToken"},
      {"DELETE", "/api/v1/Users/abc", 200, "ConnectorDeleteUser id=abc"},
      {"GET", "/api/v1/Entypoints", 200, "entrypoints"},
      {"GET", "/scim/v2/Users/a%20b", 200, "getUsersByID id=a b"},
      {"GET", "/scim/v2/Users/a%2Fb", 200, "getUsersByID id=a/b"},
      {"GET", "/scim/v2/Users/alice@example.com", 200, "getUsersByID id=alice@example.com"},
      // Table order: the first matching row serves.
      {"GET", "/order/fixed", 200, "order-variable name=fixed"},
      // A path matched with another method: 405, empty body.
      {"PUT", "/scim/v2/Users/abc", 405, ""},
      {"GET", "/api/v1/Users/abc", 405, ""},
      {"DELETE", "/api/v1/Users", 405, ""},
      {"HEAD", "/scim/v2/Users", 405, ""},
      {"DELETE", "/scim/v2/Users/", 405, ""},
      {"delete", "/scim/v2/Users/abc", 405, ""},  // methods are case-sensitive on the wire
      // No pattern matches: 404.
      {"GET", "/scim/v2/Unknown", 404, kNotFound},
      {"GET", "/api/v1/EntryPoints", 404, kNotFound},
      {"GET", "/scim/v2/users", 404, kNotFound},
      {"POST", "/scim/v2/Token", 404, kNotFound},
      {"GET", "/", 404, kNotFound},
      {"GET", "/scim/v2/Users/abc/def", 404, kNotFound},
      // Trailing slash differences: 301 to the pattern's form, query kept.
      {"GET", "/scim/v2/Users/", 301, "", "/scim/v2/Users"},
      {"GET", "/scim/v2/Users/?count=5&startIndex=2", 301, "",
       "/scim/v2/Users?count=5&startIndex=2"},
      {"POST", "/scim/v2/Users/", 301, "", "/scim/v2/Users"},
      {"GET", "/scim/v2/Users/abc/", 301, "", "/scim/v2/Users/abc"},
      {"GET", "/api/v1/Entypoints/", 301, "", "/api/v1/Entypoints"},
      {"GET", "/slash", 301, "", "/slash/"},
      {"GET", "/slash/", 200, "slash"},
      // Unclean paths: 301 to the cleaned path, query kept.
      {"GET", "/scim/v2//Users", 301, "", "/scim/v2/Users"},
      {"GET", "//scim/v2/Users?count=1", 301, "", "/scim/v2/Users?count=1"},
      {"GET", "/scim/v2/./Users", 301, "", "/scim/v2/Users"},
      {"GET", "/scim/v2/Groups/../Users?x=1", 301, "", "/scim/v2/Users?x=1"},
      {"GET", "/scim/v2/Users/%2E%2E", 301, "", "/scim/v2"},
      {"GET", "/scim/v2//Users/", 301, "", "/scim/v2/Users/"},  // the slash rule comes next
      {"GET", "/../scim/v2", 301, "", "/scim/v2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    const auto response = wire::Fetch(server.port(), c.method, c.target);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->Header("Location"), c.location);
    if (c.status == 404) {
      EXPECT_EQ(response->Header("Content-Type"), "text/plain; charset=utf-8");
    }
    if (c.status == 405 || c.status == 301) {
      // An explicit length of 0 tells the client that the answer is complete, so it need not wait
      // for a body on an open connection.
      EXPECT_EQ(response->Header("Content-Length"), "0");
    }
  }
}

TEST(RouterTest, MethodNotAllowedNamesTheMethodsThatWouldServe) {
  const Response response = ServeOn(ProgramRoutes(), "PUT", "/scim/v2/Users/abc");
  EXPECT_EQ(response.status, 405);
  // The methods appear in table order, taken from the rows whose pattern matches: the GET, PATCH
  // and DELETE rows for /scim/v2/Users/{id}. The POST row for /scim/v2/Users has another path and
  // is left out.
  EXPECT_EQ(FirstHeader(response.headers, "Allow"), "GET, PATCH, DELETE");
}

TEST(RouterTest, HandlersAreNotCalledForRedirectsAndPathVariablesAreSetOnlyOnMatch) {
  int calls = 0;
  Router router;
  router.Add("GET", "/items/{id}", [&calls](Response&, Request&) { ++calls; });
  Request request;
  request.method = "GET";
  // Differs from the pattern only by the trailing slash, so the router answers with a redirect
  // itself. It must neither run the handler nor leave "id" behind in the request.
  request.path = "/items/7/";
  request.raw_query = "a=1";
  Response response;
  router.Serve(response, request);
  EXPECT_EQ(response.status, 301);
  EXPECT_EQ(FirstHeader(response.headers, "Location"), "/items/7?a=1");
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(request.vars.empty());

  request.path = "/items/7";
  // Assigns a fresh response first and passes that same object on, so the 301 and its Location do
  // not carry over into the second answer.
  router.Serve(response = Response{}, request);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(request.vars, (std::map<std::string, std::string>{{"id", "7"}}));
}

TEST(RouterTest, AsHandlerOwnsItsTable) {
  Handler handler;
  {
    Router router;
    router.Add("GET", "/x", Named("x"));
    // The router is destroyed at the end of this block and the handler is called after it. A
    // handler that merely pointed back to the router would then use a dead object.
    handler = router.AsHandler();
  }
  Request request;
  request.method = "GET";
  request.path = "/x";
  Response response;
  handler(response, request);
  EXPECT_EQ(response.body, "x");
}

// A table of rows named after their method and pattern, unless a name is given.
std::vector<Route> Table(std::initializer_list<std::array<std::string_view, 3>> rows) {
  std::vector<Route> table;
  // Each array holds name, method and pattern in that order. The views are copied into strings, so
  // the routes do not depend on the texts they were made from.
  for (const auto& [name, method, pattern] : rows) {
    table.push_back(
        {std::string(name), std::string(method), std::string(pattern), Named(std::string(name))});
  }
  return table;
}

TEST(RouterTableTest, RefusesRowsThatRepeatANameOrTheRequestsTheyServe) {
  struct Case {
    std::string_view what;
    std::vector<Route> table;
    // Compared as a part of the message, so a row may leave out the end of the expected text.
    std::string_view error;  // empty: accepted
  };
  // Two rows clash if they have the same method and the same pattern once letter case in the
  // method, variable names and a trailing slash are set aside. Overlap alone is no clash:
  // "/users/me" and "/users/{id}" both match /users/me, and the earlier row takes it. Messages
  // show the method in capitals, even for the row written as "Delete".
  const Case cases[] = {
      {"distinct rows: a path under several methods, literals before a variable",
       Table({{"list", "GET", "/users"},
              {"create", "POST", "/users"},
              {"me", "GET", "/users/me"},
              {"braces", "GET", "/users/{}"},  // "{}" is a literal segment, not a variable
              {"one", "GET", "/users/{id}"},
              {"nested", "GET", "/users/{id}/roles"}}),
       ""},
      {"a name given twice", Table({{"users", "GET", "/users"}, {"users", "POST", "/users"}}),
       R"(two routes are named "users": GET /users and POST /users)"},
      {"a method and pattern given twice",
       Table({{"a", "GET", "/users/{id}"}, {"b", "GET", "/users/{id}"}}),
       R"(route "b" (GET /users/{id}) serves the same requests as route "a" (GET /users/{id}))"},
      {"methods differing in letter case only",
       Table({{"a", "DELETE", "/groups/{id}"}, {"b", "Delete", "/groups/{id}"}}),
       R"(route "b" (DELETE /groups/{id}) serves the same requests as route "a")"},
      {"variables differing in name only",
       Table({{"a", "PATCH", "/groups/{id}"}, {"b", "PATCH", "/groups/{name}"}}),
       R"(route "b" (PATCH /groups/{name}) serves the same requests as route "a")"},
      {"patterns differing by a trailing slash only",
       Table({{"a", "GET", "/slash/"}, {"b", "GET", "/slash"}}),
       R"(route "b" (GET /slash) serves the same requests as route "a" (GET /slash/))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Router router;
    const auto added = router.AddTable(c.table);
    if (c.error.empty()) {
      ASSERT_TRUE(added.has_value()) << added.error().message;
      // Asks for every row of an accepted table once, to show that none is hidden by an earlier
      // one. "/users/{id}/roles" is requested as "/users/7/roles", while "/users/{}" has no "{id}"
      // and is requested as it stands.
      for (const Route& route : c.table) {
        std::string path = route.pattern;
        if (const auto variable = path.find("{id}"); variable != std::string::npos) {
          path.replace(variable, 4, "7");
        }
        // Only the start of the body is compared, because Named appends the variables: the row
        // "one" answers "one id=7".
        EXPECT_EQ(ServeOn(router, route.method, path).body.substr(0, route.name.size()), route.name)
            << route.method << " " << path;
      }
    } else {
      ASSERT_FALSE(added.has_value());
      EXPECT_THAT(added.error().message, ::testing::HasSubstr(c.error));
    }
  }
}

TEST(RouterTableTest, ARefusedTableAddsNoRowAndRowsAddedBeforeCount) {
  Router router;
  // A row added through Add has no name of its own, which is why the message below calls it "an
  // earlier route".
  router.Add("GET", "/health", Named("health"));
  ASSERT_TRUE(router.AddTable(Table({{"users", "GET", "/users"}})).has_value());

  // The first row is fine, the second repeats the row added one by one.
  auto added = router.AddTable(Table({{"groups", "GET", "/groups"}, {"probe", "GET", "/health/"}}));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message,
            R"(route "probe" (GET /health/) serves the same requests as an earlier route )"
            "(GET /health)");
  // "/groups" would have been fine by itself. Getting 404 shows that the table is checked as a
  // whole before any of its rows is added.
  EXPECT_EQ(ServeOn(router, "GET", "/groups").status, 404);

  // Names are unique across the tables of one router too.
  added = router.AddTable(Table({{"users", "POST", "/users"}}));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message, R"(two routes are named "users": GET /users and POST /users)");
  // 405 and not 404, because the GET row for /users from the first table is still there; only the
  // refused POST row is missing.
  EXPECT_EQ(ServeOn(router, "POST", "/users").status, 405);

  EXPECT_EQ(ServeOn(router, "GET", "/health").body, "health");
  EXPECT_EQ(ServeOn(router, "GET", "/users").body, "users");
}

// A request goes to a quick row only when Serve would call that row's handler: the first row that
// matches wins, and the router's own answers (redirects, 404, 405) are never quick.
TEST(RouterTableTest, TellsWhichRequestsGoToAQuickRow) {
  Router router;
  std::vector<Route> table = Table({{"root", "GET", "/root"},
                                    {"item", "GET", "/items/{id}"},
                                    {"item-fixed", "GET", "/items/fixed"},
                                    {"slow-list", "GET", "/list"},
                                    {"dir", "GET", "/dir/"},
                                    {"post-root", "POST", "/root"}});
  // Table has no column for `quick`, so it is set here by name. "slow-list" and "post-root" are
  // left as not quick, to contrast with rows that are.
  for (Route& route : table) route.quick = route.name == "root" || route.name == "item" ||
                                           route.name == "item-fixed" || route.name == "dir";
  // The table is moved in, so `table` must not be relied on after this line.
  ASSERT_TRUE(router.AddTable(std::move(table)).has_value());
  router.Add("GET", "/added", Named("added"));

  struct Case {
    std::string_view method;
    std::string_view path;
    bool quick;
  };
  // Being quick depends on method and path together: GET /root is quick while POST /root is served
  // by another row that is not. A request that differs from a quick row only by a slash is not
  // quick either, since the router answers it with a redirect and never reaches the row.
  const Case cases[] = {
      {"GET", "/root", true},
      {"GET", "/items/7", true},
      {"GET", "/items/fixed", true},  // served by "item", the first match
      {"GET", "/items/a%2Fb", true},  // an escaped slash stays in its segment
      {"GET", "/dir/", true},
      {"POST", "/root", false},       // the row of this method is not quick
      {"get", "/root", false},        // methods compare as sent: 405
      {"DELETE", "/root", false},     // 405
      {"GET", "/list", false},
      {"GET", "/added", false},       // rows added one by one are never quick
      {"GET", "/nowhere", false},     // 404
      {"GET", "/items/", false},      // an empty segment matches no variable
      {"GET", "/root/", false},       // redirect to the row's form
      {"GET", "/dir", false},         // redirect
      {"GET", "//root", false},       // unclean: redirect
      {"GET", "/x/../root", false},   // unclean: redirect
  };
  for (const Case& c : cases) {
    Request request;
    request.method = std::string(c.method);
    request.path = std::string(c.path);
    EXPECT_EQ(router.AnswersAtOnce(request), c.quick) << c.method << " " << c.path;
  }

  // The service holds its own copy of the table and answers the same.
  const Service service = router.AsService();
  Request root;
  root.method = "GET";
  root.path = "/root";
  // The service pairs the question with the handler: the same request is first put to
  // answers_at_once and then served by `handler`, so both must work from the same rows.
  EXPECT_TRUE(service.answers_at_once(root));
  Response response;
  service.handler(response, root);
  EXPECT_EQ(response.body, "root");
}

TEST(CleanPathTest, CleansLikeAUrlPathKeepingATrailingSlash) {
  // A missing leading slash is added, and ".." at the root stays at the root. A final "." or ".."
  // leaves no trailing slash, so "/a/b/.." becomes "/a", but "/a/b/../" becomes "/a/". Dots count
  // even when written as "%2e", whereas "%2F" does not separate segments. Names such as ".b",
  // "..c" and "..." are ordinary segments.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"//", "/"},
      {"/a//b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/a/./b", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/..", "/"},
      {"/../a", "/a"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/a/%2e%2E/b", "/b"},
      {"/a/%2e/b", "/a/b"},
      {"/a/.b/..c/...", "/a/.b/..c/..."},
      {"/a%2Fb/c", "/a%2Fb/c"},
  };
  // With no rows, a path that is already clean can only end in 404, so a 301 must come from
  // cleaning. For example, "/a/b/" gives 404 and "/a//b" gives 301.
  const Router empty;
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(Router::CleanPath(path), want) << path;
    // The router redirects exactly the paths that cleaning changes.
    EXPECT_EQ(ServeOn(empty, "GET", std::string(path)).status, want == path ? 404 : 301) << path;
  }
}

}  // namespace
}  // namespace platform::http
