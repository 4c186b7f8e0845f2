#include "platform/router.hpp"

#include <gtest/gtest.h>

#include "platform/http_server.hpp"
#include "wire_client.hpp"

namespace platform::http {
namespace {

// Answers with the row's name and its path variables, so a test sees which row served.
Handler Named(std::string name) {
  return [name](Response& response, Request& request) {
    response.body = name;
    for (const auto& [key, value] : request.vars) response.body += " " + key + "=" + value;
  };
}

// The route tables of both programs, in their order, plus rows that show table order and a
// pattern that ends in a slash.
Router ProgramRoutes() {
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
  Server server(ProgramRoutes().AsHandler());
  ASSERT_TRUE(server.Start("127.0.0.1", "0"));

  struct Case {
    std::string_view method;
    std::string_view target;
    int status;
    std::string_view body;
    std::optional<std::string_view> location = std::nullopt;
  };
  constexpr std::string_view kNotFound = "404 page not found\n";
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
      EXPECT_EQ(response->Header("Content-Length"), "0");
    }
  }
}

TEST(RouterTest, MethodNotAllowedNamesTheMethodsThatWouldServe) {
  Router router = ProgramRoutes();
  Request request;
  request.method = "PUT";
  request.path = "/scim/v2/Users/abc";
  Response response;
  router.Serve(response, request);
  EXPECT_EQ(response.status, 405);
  EXPECT_EQ(FirstHeader(response.headers, "Allow"), "GET, PATCH, DELETE");
}

TEST(RouterTest, HandlersAreNotCalledForRedirectsAndPathVariablesAreSetOnlyOnMatch) {
  int calls = 0;
  Router router;
  router.Add("GET", "/items/{id}", [&calls](Response&, Request&) { ++calls; });
  Request request;
  request.method = "GET";
  request.path = "/items/7/";
  request.raw_query = "a=1";
  Response response;
  router.Serve(response, request);
  EXPECT_EQ(response.status, 301);
  EXPECT_EQ(FirstHeader(response.headers, "Location"), "/items/7?a=1");
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(request.vars.empty());

  request.path = "/items/7";
  router.Serve(response = Response{}, request);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(request.vars, (std::map<std::string, std::string>{{"id", "7"}}));
}

TEST(RouterTest, AsHandlerOwnsItsTable) {
  Handler handler;
  {
    Router router;
    router.Add("GET", "/x", Named("x"));
    handler = router.AsHandler();
  }
  Request request;
  request.method = "GET";
  request.path = "/x";
  Response response;
  handler(response, request);
  EXPECT_EQ(response.body, "x");
}

TEST(CleanPathTest, CleansLikeAUrlPathKeepingATrailingSlash) {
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
  const Router empty;
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(Router::CleanPath(path), want) << path;
    // The router redirects exactly the paths that cleaning changes.
    Request request;
    request.method = "GET";
    request.path = path;
    Response response;
    empty.Serve(response, request);
    EXPECT_EQ(response.status, want == path ? 404 : 301) << path;
  }
}

}  // namespace
}  // namespace platform::http
