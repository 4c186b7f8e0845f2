/*
 * Runs requests through the route table in process, from the bearer check to the mocked connector,
 * and checks the answers and the log. Serve talks to the router itself, while the tests that use
 * ScimHandler see what it adds: SCIM bodies for the router's errors, endpoint names in any letter
 * case, and the decision on what is answered at once. Expectations on the connector have to be set
 * before the request is served. The log kept by the harness shows which requests got as far as a
 * handler and what was withheld.
 */
#include "handlers/routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "handlers/handlers.hpp"
#include "scim/request_log.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"
#include "support/token_support.hpp"

namespace gateway::handlers {
namespace {

// The route table on a real router, driven without a socket.
class RoutesTest : public ::testing::Test {
 protected:
  RoutesTest() { AddRoutes(router_, harness_.services); }

  // Goes to the router itself, so the answers are raw: the SCIM error bodies and the endpoint-name
  // matching of ScimHandler are not applied.
  Response Serve(Request request) {
    Response response;
    router_.Serve(response, request);
    return response;
  }

  // A token the guarded routes accept, signed with the test key. Without these headers the user
  // and group routes answer 401.
  platform::http::Headers Bearer() {
    const Json claims{{"exp", 1796983200 + 60}, {"iss", "Velmora"}, {"jti", "j"}, {"sub", "vorn"}};
    return {{"Authorization", "Bearer " + gateway_test::MakeToken(Json{{"alg", "HS512"}}, claims,
                                                                  gateway_test::TestKey())}};
  }

  // Declared before router_, so it is built first and destroyed last; the routes in router_ are
  // made from its services.
  Harness harness_;
  platform::http::Router router_;
};

// The table itself: the rows Azure AD's client relies on keep their place; discovery and health
// come after them.
TEST_F(RoutesTest, TableRowsInOrder) {
  // Name, method and pattern are joined as the table spells them, so the DeleteGroup row reads
  // Delete; it serves a DELETE request all the same, as AdmittedRequestsReachTheirHandlers shows.
  // ElementsAre also fixes order and number, so a new row must be entered here in its place.
  std::vector<std::string> rows;
  for (const Route& route : Routes(harness_.services)) {
    rows.push_back(route.name + " " + route.method + " " + route.pattern);
  }
  EXPECT_THAT(
      rows, ElementsAre(
                "getUsers GET /scim/v2/Users", "getUsersByID GET /scim/v2/Users/{id}",
                "AddUsers POST /scim/v2/Users", "UpdateUsers PATCH /scim/v2/Users/{id}",
                "ReplaceUser PUT /scim/v2/Users/{id}", "root GET /scim/v2",
                "DeleteUser DELETE /scim/v2/Users/{id}", "GetGroup GET /scim/v2/Groups/{id}",
                "GetGroups GET /scim/v2/Groups", "CreateGroup POST /scim/v2/Groups",
                "UpdateGroup PATCH /scim/v2/Groups/{id}", "ReplaceGroup PUT /scim/v2/Groups/{id}",
                "DeleteGroup Delete /scim/v2/Groups/{id}", "GetToken POST /scim/v2/token",
                "ServiceProviderConfig GET /scim/v2/ServiceProviderConfig",
                "ResourceTypes GET /scim/v2/ResourceTypes",
                "ResourceType GET /scim/v2/ResourceTypes/{id}", "Schemas GET /scim/v2/Schemas",
                "Schema GET /scim/v2/Schemas/{id}", "healthz GET /healthz", "readyz GET /readyz"));
}

// Only rows that never wait are answered on the server's I/O thread: nothing that asks the
// connector, directly or through the bearer check, and nothing that writes a log line.
TEST_F(RoutesTest, OnlyRowsThatNeverWaitAreQuick) {
  std::vector<std::string> quick;
  for (const Route& route : Routes(harness_.services)) {
    if (route.quick) quick.push_back(route.name);
  }
  EXPECT_THAT(quick, ElementsAre("root", "healthz"));

  const auto service = ScimHandler(router_);
  // Checked first because the callable could be empty, and calling it would then throw.
  ASSERT_TRUE(service.answers_at_once);
  for (const auto& [method, path, answers_at_once] :
       std::vector<std::tuple<std::string, std::string, bool>>{
           {"GET", "/scim/v2", true},
           {"GET", "/healthz", true},
           {"GET", "/scim/v2/Schemas/urn:x", false},
           {"GET", "/readyz", false},
           {"GET", "/scim/v2/Users", false},
           {"POST", "/scim/v2/token", false},
           {"GET", "/scim/v2/Unknown", false},
       }) {
    // Asks for the decision without serving the request. A path outside the table gets false too.
    EXPECT_EQ(service.answers_at_once(MakeRequest(method, path)), answers_at_once)
        << method << " " << path;
  }
}

TEST_F(RoutesTest, RootAnswersWithoutTokenAndLogsNothing) {
  auto response = Serve(MakeRequest("GET", "/scim/v2"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "Velmora Vorn SCIM API");
  EXPECT_TRUE(harness_.lines().empty());
}

TEST_F(RoutesTest, ScimRoutesLogTheRequestThenCheckTheToken) {
  auto response = Serve(MakeRequest("GET", "/scim/v2/Users?count=2"));
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.body,
            "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:Error\"],\"status\":401,"
            "\"detail\":\"Unauthorized: No Authorization Header\"}\n");
  EXPECT_EQ(platform::http::FirstHeader(response.headers, "Content-Type"), "application/scim+json");
  EXPECT_EQ(platform::http::FirstHeader(response.headers, "WWW-Authenticate"), "Bearer");
  const auto lines = harness_.lines();
  // The request is logged before the token is checked, so a refused request leaves its own line as
  // well: the request first, the error second.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0],
      "time=2026-12-15T10:00:00Z level=info msg=\"HTTP Request\" "
      "RemoteAddress=127.0.0.1:50000 RequestMethod=GET RequestURL=\"/scim/v2/Users?count=2\"\n");
  EXPECT_THAT(lines[1], HasSubstr("level=error"));
}

TEST_F(RoutesTest, EveryScimRouteIsGuarded) {
  // No request here carries a token. The list is written by hand, not taken from Routes, so a new
  // guarded row has to be added here to be covered.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/scim/v2/Users"},
                                                        {"GET", "/scim/v2/Users/a"},
                                                        {"POST", "/scim/v2/Users"},
                                                        {"PATCH", "/scim/v2/Users/a"},
                                                        {"PUT", "/scim/v2/Users/a"},
                                                        {"DELETE", "/scim/v2/Users/a"},
                                                        {"GET", "/scim/v2/Groups/g"},
                                                        {"GET", "/scim/v2/Groups"},
                                                        {"POST", "/scim/v2/Groups"},
                                                        {"PATCH", "/scim/v2/Groups/g"},
                                                        {"PUT", "/scim/v2/Groups/g"},
                                                        {"DELETE", "/scim/v2/Groups/g"}}) {
    EXPECT_EQ(Serve(MakeRequest(method, path)).status, 401) << method << " " << path;
  }
}

TEST_F(RoutesTest, AdmittedRequestsReachTheirHandlers) {
  EXPECT_CALL(harness_.connector, DeleteGroup(Field(&Group::id, "abc")))
      .WillOnce(Return(platform::Result<>()));
  EXPECT_EQ(Serve(MakeRequest("DELETE", "/scim/v2/Groups/abc", "", Bearer())).status, 204);

  // %2F is decoded after the path is split: u%2F1 stays one segment and matches {id}, which then
  // reads u/1. Decoded earlier, it would be two segments and match no row.
  EXPECT_CALL(harness_.connector, GetUserById(std::string_view("u/1")))
      .WillOnce(Return(std::optional<UserObj>()));
  // An empty optional means that the user does not exist, which is 404 and not a connector
  // failure.
  EXPECT_EQ(Serve(MakeRequest("GET", "/scim/v2/Users/u%2F1", "", Bearer())).status, 404);
}

TEST_F(RoutesTest, RouterAnswersForPathsOutsideTheTable) {
  EXPECT_EQ(Serve(MakeRequest("PUT", "/scim/v2/Users", "", Bearer())).status, 405);
  auto missing = Serve(MakeRequest("GET", "/scim/v2/Unknown", "", Bearer()));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  auto slash = Serve(MakeRequest("GET", "/scim/v2/Users/", "", Bearer()));
  EXPECT_EQ(slash.status, 301);
  EXPECT_EQ(platform::http::FirstHeader(slash.headers, "Location"), "/scim/v2/Users");
  EXPECT_EQ(Serve(MakeRequest("GET", "/scim/v2/token")).status, 405);
  // The request line is written behind the router, so the answers the router gives by itself leave
  // nothing in the log, even for a path under /scim/v2.
  EXPECT_TRUE(harness_.lines().empty());
}

// As the gateway serves it, the router's own error answers are SCIM errors too; redirects and the
// handlers' answers pass unchanged.
TEST_F(RoutesTest, ServedRouterAnswersWithScimErrors) {
  const auto service = ScimHandler(router_);
  const auto serve = [&](Request request) {
    Response response;
    service.handler(response, request);
    return response;
  };
  const Response missing = serve(MakeRequest("GET", "/scim/v2/Unknown", "", Bearer()));
  gateway_test::ExpectScimError(missing, 404, "");
  const Response wrong_method = serve(MakeRequest("PUT", "/scim/v2/Users", "", Bearer()));
  gateway_test::ExpectScimError(wrong_method, 405, "");
  // Rewriting the body must keep the router's headers: Allow tells the client which methods the
  // path does have.
  EXPECT_THAT(platform::http::FirstHeader(wrong_method.headers, "Allow").value_or(""),
              HasSubstr("POST"));
  EXPECT_EQ(serve(MakeRequest("GET", "/scim/v2/Users/", "", Bearer())).status, 301);

  EXPECT_CALL(harness_.connector, GetUserById(std::string_view("nobody")))
      .WillOnce(Return(std::optional<UserObj>()));
  const Response unknown_user = serve(MakeRequest("GET", "/scim/v2/Users/nobody", "", Bearer()));
  gateway_test::ExpectScimError(unknown_user, 404, "");
  // This 404 comes from a handler, and its own detail has to survive; the wrapper may not put a
  // general text in its place.
  EXPECT_THAT(unknown_user.body, HasSubstr("User nobody not found"));
}

// SCIM clients and test suites write the resource endpoints in any letter case; the rest of the
// path keeps its own.
TEST_F(RoutesTest, EndpointNamesMatchWithoutRegardToCase) {
  EXPECT_EQ(WithEndpointNamesAsRouted("/scim/v2/users"), "/scim/v2/Users");
  EXPECT_EQ(WithEndpointNamesAsRouted("/scim/v2/USERS/Ab12"), "/scim/v2/Users/Ab12");
  EXPECT_EQ(WithEndpointNamesAsRouted("/scim/v2/groups/"), "/scim/v2/Groups/");
  EXPECT_EQ(WithEndpointNamesAsRouted("/scim/v2/serviceproviderconfig"),
            "/scim/v2/ServiceProviderConfig");
  EXPECT_EQ(WithEndpointNamesAsRouted("/scim/v2/schemas/urn:x"), "/scim/v2/Schemas/urn:x");
  EXPECT_EQ(WithEndpointNamesAsRouted("/scim/v2/resourcetypes"), "/scim/v2/ResourceTypes");
  // Left as they are: a name that is not among those matched (Token), a longer word that starts
  // with one (usersx), a prefix in another case (SCIM), and a later segment that looks like an
  // endpoint but stands where an id does.
  for (const char* kept : {"/scim/v2/Token", "/scim/v2/usersx", "/SCIM/v2/users", "/scim/v2",
                           "/readyz", "/scim/v2/Users/users"}) {
    EXPECT_EQ(WithEndpointNamesAsRouted(kept), kept);
  }

  const auto service = ScimHandler(router_);
  const auto serve = [&](Request request) {
    Response response;
    service.handler(response, request);
    return response;
  };
  EXPECT_CALL(harness_.connector, GetUsers(_)).WillOnce(Return(std::vector<UserObj>{}));
  EXPECT_EQ(serve(MakeRequest("GET", "/scim/v2/users?count=1", "", Bearer())).status, 200);
  EXPECT_EQ(serve(MakeRequest("GET", "/scim/v2/serviceProviderConfig")).status, 200);
  // The name is corrected before the router sees the path: users/ becomes Users/, and the router's
  // redirect then drops the slash. The Location therefore shows the routed spelling.
  const Response slash = serve(MakeRequest("GET", "/scim/v2/users/", "", Bearer()));
  EXPECT_EQ(slash.status, 301);
  EXPECT_EQ(platform::http::FirstHeader(slash.headers, "Location"), "/scim/v2/Users");
}

TEST_F(RoutesTest, TokenRouteNeverLogsItsQuery) {
  EXPECT_CALL(harness_.connector, TokenPermission(_))
      .WillOnce(Return(connector_client::TokenDecision{false, "The given password is not valid"}));
  auto response =
      Serve(MakeRequest("POST", "/scim/v2/token?productName=vorn&userName=admin&password=s3cret"));
  EXPECT_EQ(response.status, 406);
  const auto lines = harness_.lines();
  ASSERT_EQ(lines.size(), 3u);
  // The newline directly after the path proves that the query was cut off, not masked; the loop
  // then searches all lines for the password.
  EXPECT_THAT(lines[0], AllOf(HasSubstr("HTTP Request"), HasSubstr("RequestURL=/scim/v2/token\n")));
  for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr("s3cret")));
}

// With SCIM_TRACE on, the requests and answers are in the log with their bodies, but the token
// request's password, the issued token, the bearer token and a user's password never are.
TEST_F(RoutesTest, TheTraceShowsBodiesButNeverATokenOrAPassword) {
  // Set after the constructor has registered the routes, and still effective, because the setting
  // is read while serving and not at registration.
  harness_.config.Set("SCIM_TRACE", Json(true));
  EXPECT_CALL(harness_.connector, TokenPermission(_))
      .WillOnce(Return(connector_client::TokenDecision{true, ""}));
  // The credentials travel in a form body here, not in the query as in the test above, so it is
  // the traced body that must hide the password.
  const Response issued = Serve(MakeRequest(
      "POST", "/scim/v2/token", "productName=vorn&userName=api-admin&password=access-key-s3cret",
      {{"Content-Type", "application/x-www-form-urlencoded"}}));
  ASSERT_EQ(issued.status, 200);
  const std::string token = issued.body;
  // The token names who obtained it, and the connector is told that administrator.
  EXPECT_CALL(harness_.connector, CreateUser(_, std::string_view("api-admin")))
      .WillOnce([](const UserObj& user, std::string_view) -> platform::Result<UserObj> {
        UserObj created = user;
        created.id = Any::From("ab12");
        return created;
      });
  const Response created = Serve(MakeRequest(
      "POST", "/scim/v2/Users",
      R"({"userName":"alice@x.com","password":"user-pa55word","active":"True"})",
      {{"Authorization", "Bearer " + token}, {"Content-Type", "application/scim+json"}}));
  ASSERT_EQ(created.status, 201);

  const auto lines = harness_.lines();
  // Counts lines, not occurrences: a trace line that holds the text twice counts once. Ordinary
  // log lines are passed over.
  const auto traced = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find("SCIM trace") != std::string::npos && line.find(text) != std::string::npos;
    });
  };
  EXPECT_EQ(traced("msg=\"SCIM trace: request\""), 2);
  EXPECT_EQ(traced("msg=\"SCIM trace: answer\""), 2);
  EXPECT_EQ(traced("alice@x.com"), 2);  // the User asked for and the one answered
  EXPECT_EQ(traced("api-admin"), 1);    // the token request's administrator
  // One, because the token request had no Authorization header. The scheme stays visible and the
  // token is replaced.
  EXPECT_EQ(traced("Bearer [redacted]"), 1);
  EXPECT_EQ(traced("status=201"), 1);
  // The signature is what follows the last dot of the token. Searching for it finds the token even
  // in a line that lacks the other parts, and the loop covers ordinary log lines too.
  const std::string signature = token.substr(token.rfind('.') + 1);
  for (const std::string& line : lines) {
    EXPECT_THAT(line, AllOf(Not(HasSubstr("access-key-s3cret")), Not(HasSubstr("user-pa55word")),
                            Not(HasSubstr(signature))));
  }

  // Off again, read at the next request: nothing more is traced.
  harness_.config.Set("SCIM_TRACE", Json(false));
  EXPECT_CALL(harness_.connector, GetUsers(_)).WillOnce(Return(std::vector<UserObj>{}));
  EXPECT_EQ(Serve(MakeRequest("GET", "/scim/v2/Users", "", {{"Authorization", "Bearer " + token}}))
                .status,
            200);
  // The log is cumulative: the four trace lines are the two requests and two answers from before,
  // and the GET must add none.
  const auto after = harness_.lines();
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const std::string& line) {
                            return line.find("SCIM trace") != std::string::npos;
                          }),
            4);
}

TEST(LoggerWithField, HidesTheTokenQueryAlsoWhenThePathIsEncoded) {
  platform::log::Logger logger;
  // %74 is the letter t, so the decoded path is the token route. Recognising it takes the decoded
  // path, while the log keeps the spelling sent and loses the query.
  auto request = MakeRequest("POST", "/scim/v2/%74oken?password=s3cret");
  EXPECT_EQ(loggerWithField(logger, request).fields().at("RequestURL"), "/scim/v2/%74oken");
  request = MakeRequest("GET", "/scim/v2/Users?filter=a");
  // On other routes the query is kept. Comparing the whole map also rules out additional fields.
  EXPECT_EQ(loggerWithField(logger, request).fields(),
            (platform::log::Fields{{"RemoteAddress", "127.0.0.1:50000"},
                                   {"RequestMethod", "GET"},
                                   {"RequestURL", "/scim/v2/Users?filter=a"}}));
}

}  // namespace
}  // namespace gateway::handlers
