// The route table and the entry points, served through the router without a socket.
#include "cmd/endpoints.hpp"

#include <gtest/gtest.h>

#include "lib/configuration.hpp"
#include "platform/config.hpp"

namespace {

using platform::json::Json;

// Routes and settings are shared by the whole suite. A test leaves its changes in the global
// ConfigStore, so a test whose result depends on a setting must set it itself, as the entry point
// test does with hostname and port.
class EndpointsTest : public ::testing::Test {
 protected:
  // The defaults go in before the routes are added. The route copy outlives a single call, so it
  // is emptied here and again at teardown to keep rows from piling up across suites in one
  // process.
  static void SetUpTestSuite() {
    lib::RegisterDefaults(platform::ConfigStore::Global());
    cmd::RoutesCopy().clear();
    cmd::AddRoutes(router_);
  }
  static void TearDownTestSuite() { cmd::RoutesCopy().clear(); }

  // Builds the request by hand, cutting the target at the first '?': "/api/v1/Users?id=alice"
  // gives the path "/api/v1/Users" and the raw query "id=alice". Without a '?' the find gives
  // npos, and substr(0, npos) takes the whole target as the path.
  platform::http::Response Serve(std::string method, std::string target) {
    platform::http::Request request;
    request.method = std::move(method);
    request.target = target;
    const auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) {
      request.raw_query = target.substr(question + 1);
      request.query = platform::http::ParseQuery(request.raw_query);
    }
    request.remote_address = "127.0.0.1:40000";
    platform::http::Response response;
    router_.Serve(response, request);
    return response;
  }

  // Static because SetUpTestSuite fills it before the first fixture object exists.
  static platform::http::Router router_;
};
platform::http::Router EndpointsTest::router_;

TEST_F(EndpointsTest, PublishesSixEntryPointsFromTheCurrentSettings) {
  auto& config = platform::ConfigStore::Global();
  config.Set(lib::kConnectorHostname, Json("10.0.0.5"));
  config.Set(lib::kConnectorPort, Json("9000"));
  const auto response = Serve("GET", "/api/v1/Entypoints");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(platform::http::FirstHeader(response.headers, "Content-Type"), "application/json");
  // The text is compared exactly, so member order and the closing newline count. Names stand in
  // byte order, capitals first, which puts "entrypoints" last; "{id}" is published as a literal
  // placeholder.
  EXPECT_EQ(response.body, R"({"CreateUser":"http://10.0.0.5:9000/api/v1/CreateUsers",)"
                           R"("DeleteUser":"http://10.0.0.5:9000/api/v1/Users/{id}",)"
                           R"("GetUsers":"http://10.0.0.5:9000/api/v1/Users",)"
                           R"("TokenPermission":"http://10.0.0.5:9000/api/v1/TokenPermission",)"
                           R"("UpdateUser":"http://10.0.0.5:9000/api/v1/UpdateUsers",)"
                           R"("entrypoints":"http://10.0.0.5:9000/api/v1/Entypoints"})"
                           "\n");

  // Read anew at every call.
  config.Set(lib::kConnectorPort, Json("9001"));
  // Only the port setting changed and no route was added again, yet the URL moves from 9000 to
  // 9001.
  EXPECT_EQ(cmd::GetEntryPoints().at("GetUsers"), "http://10.0.0.5:9001/api/v1/Users");
}

TEST_F(EndpointsTest, RouterAnswersWhatNoRowServes) {
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  // A trailing or doubled slash is redirected with 301, a path spelled unlike any row gives 404,
  // and a path that a row has under another method gives 405.
  const Case cases[] = {
      {"GET", "/api/v1/Entypoints/", 301}, {"GET", "/api/v1//Entypoints", 301},
      {"GET", "/api/v1/EntryPoints", 404}, {"GET", "/api/v1/Users/abc", 405},
      {"DELETE", "/api/v1/Users", 405},    {"GET", "/api/v1/CreateUsers", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    EXPECT_EQ(Serve(c.method, c.target).status, c.status);
  }
}

TEST_F(EndpointsTest, RequestFieldsOfTheLogEntry) {
  platform::http::Request request;
  request.method = "GET";
  request.target = "/api/v1/Users?id=alice";
  request.remote_address = "127.0.0.1:5555";
  const auto fields = cmd::loggerWithField(request).fields();
  EXPECT_EQ(fields.at("RequestMethod"), "GET");
  // The URL field comes from the target, so the query stays in it.
  EXPECT_EQ(fields.at("RequestURL"), "/api/v1/Users?id=alice");
  EXPECT_EQ(fields.at("RemoteAddress"), "127.0.0.1:5555");
}

}  // namespace
