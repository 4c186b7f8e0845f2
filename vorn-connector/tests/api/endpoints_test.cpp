// The route table and the entry points, served through the router without a socket. The handlers
// work on a management center that is nowhere: none of these requests may reach it.
#include <gtest/gtest.h>

#include <string>

#include "api/handlers.hpp"
#include "api/health.hpp"
#include "api/routes.hpp"
#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "platform/log.hpp"
#include "platform/router.hpp"
#include "provisioning/operations.hpp"
#include "provisioning/provisioning.hpp"
#include "reconcile/loop_status.hpp"
#include "settings/settings.hpp"
#include "support/no_requests.hpp"
#include "support/serve.hpp"
#include "support/settings.hpp"
#include "testsupport/signed_call.hpp"
#include "vornlib/client.hpp"

namespace {

namespace api = connector::api;
namespace settings = connector::settings;

using connector_test::NoRequests;
using platform::json::Json;

class EndpointsTest : public ::testing::Test {
 protected:
  EndpointsTest() {
    connector_test::UseDefaultsOnly(config_);
    log_.SetWriter([](std::string_view) {});
    auto added = api::AddRoutes(router_, handlers_);
    EXPECT_TRUE(added) << added.error().message;
  }

  platform::http::Response Serve(std::string method, std::string target) {
    return Serve(router_, std::move(method), std::move(target));
  }
  static platform::http::Response Serve(platform::http::Router& router, std::string method,
                                        std::string target) {
    return connector_test::Serve(router, std::move(method), std::move(target));
  }

  platform::ConfigStore config_;
  platform::log::Logger log_;
  NoRequests http_;
  vornlib::Client vorn_{
      http_, vornlib::Endpoint{
                 .APIVersion = "6.7", .Hostname = "127.0.0.1", .Port = "1", .AccessKey = "k"}};
  connector::provisioning::Provisioning provisioning_{vorn_, config_, log_};
  connector::provisioning::ManagementCenterOperations operations_{provisioning_, log_};
  api::Handlers handlers_{operations_, config_, log_, testsupport::kTestApiKey};
  platform::http::Router router_;
};

TEST_F(EndpointsTest, PublishesSixEntryPointsFromTheCurrentSettings) {
  config_.Set(settings::kConnectorHostname, Json("10.0.0.5"));
  config_.Set(settings::kConnectorPort, Json("9000"));
  const auto response = Serve("GET", "/api/v1/Entypoints");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(platform::http::FirstHeader(response.headers, "Content-Type"), "application/json");
  EXPECT_EQ(response.body, R"({"CreateUser":"http://10.0.0.5:9000/api/v1/CreateUsers",)"
                           R"("DeleteUser":"http://10.0.0.5:9000/api/v1/Users/{id}",)"
                           R"("GetUsers":"http://10.0.0.5:9000/api/v1/Users",)"
                           R"("TokenPermission":"http://10.0.0.5:9000/api/v1/TokenPermission",)"
                           R"("UpdateUser":"http://10.0.0.5:9000/api/v1/UpdateUsers",)"
                           R"("entrypoints":"http://10.0.0.5:9000/api/v1/Entypoints"})"
                           "\n");

  // Read anew at every call, by the route and by GetEntryPoints.
  config_.Set(settings::kConnectorPort, Json("9001"));
  EXPECT_EQ(api::GetEntryPoints(api::Routes(handlers_), config_).at("GetUsers"),
            "http://10.0.0.5:9001/api/v1/Users");
  EXPECT_EQ(Json::parse(Serve("GET", "/api/v1/Entypoints").body).value("GetUsers", ""),
            "http://10.0.0.5:9001/api/v1/Users");
}

TEST_F(EndpointsTest, RouterAnswersWhatNoRowServes) {
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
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

// The health route is served when a Health is given, and is not one of the published entry points.
TEST_F(EndpointsTest, HealthRouteOnlyWhenGivenAndUnpublished) {
  EXPECT_EQ(Serve("GET", "/api/v1/health").status, 404);

  connector::reconcile::LoopStatus status;
  api::Health health(status, provisioning_, config_);
  platform::http::Router router;
  auto added = api::AddRoutes(router, handlers_, &health);
  ASSERT_TRUE(added) << added.error().message;
  // Another method than GET is refused by the router: the route exists, and nothing is checked.
  EXPECT_EQ(Serve(router, "POST", "/api/v1/health").status, 405);
  const auto entry_points = Serve(router, "GET", "/api/v1/Entypoints");
  ASSERT_EQ(entry_points.status, 200);
  const Json published = Json::parse(entry_points.body);
  EXPECT_EQ(published.size(), 6u);
  EXPECT_FALSE(published.contains("health"));
}

TEST_F(EndpointsTest, RequestFieldsOfTheLogEntry) {
  platform::http::Request request;
  request.method = "GET";
  request.target = "/api/v1/Users?id=alice";
  request.remote_address = "127.0.0.1:5555";
  const auto fields = handlers_.loggerWithField(request).fields();
  EXPECT_EQ(fields.at("RequestMethod"), "GET");
  EXPECT_EQ(fields.at("RequestURL"), "/api/v1/Users?id=alice");
  EXPECT_EQ(fields.at("RemoteAddress"), "127.0.0.1:5555");
}

}  // namespace
