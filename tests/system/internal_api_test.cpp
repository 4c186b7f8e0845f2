// The internal API between the gateway and the connector: whoever else listens on the connector's
// port decides nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>

#include "platform/http_server.hpp"
#include "stack.hpp"

namespace system_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using InternalApiTest = SystemTest;

// While the connector is down (as during its restart) another local program takes its port and
// allows every token request: the gateway refuses its unproven answer and issues no token.
TEST_F(InternalApiTest, ASquatterOnTheConnectorsPortGetsNoTokenIssued) {
  const int port = stack().connector_settings().port;
  stack().connector.Signal(SIGTERM);
  ASSERT_TRUE(stack().connector.Wait(std::chrono::seconds(10)).has_value());

  std::atomic<int> asked{0};
  {
    // Gone at the end of this scope, with every connection it held (the gateway keeps its
    // connections open for the next call; a short idle time-out lets the squatter's end close).
    platform::http::ServerOptions options;
    options.idle_timeout = std::chrono::seconds(1);
    options.header_timeout = std::chrono::seconds(1);
    platform::http::Server squatter(
        [&asked](platform::http::Response& response, platform::http::Request&) {
          ++asked;
          response.status = 200;
          response.body = R"({"allow":"true"})";
        },
        options);
    ASSERT_TRUE(squatter.Start("127.0.0.1", std::to_string(port)));
    const Answer answer = Call("POST", stack().ScimUrl("/token"),
                               std::string("productName=vorn&userName=") + kApiAdmin +
                                   "&password=a-wrong-password",
                               {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_EQ(answer.json()["status"], 500) << answer.body;
    EXPECT_GT(asked.load(), 0);  // it was asked, and not believed
    EXPECT_THAT(stack().gateway.stdout_text(), HasSubstr("carries no valid proof"));
  }

  ASSERT_TRUE(stack().RestartConnector());
  const Answer token = Call("POST", stack().ScimUrl("/token"), Stack::TokenRequestBody(),
                            {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(token.status, 200) << token.body;
}

// Another local user cannot call the connector's API without the key.
TEST_F(InternalApiTest, ADirectCallWithoutTheKeyIsRefused) {
  const std::string users = "http://127.0.0.1:" +
                            std::to_string(stack().connector_settings().port) + "/api/v1/Users";
  EXPECT_EQ(Call("GET", users).status, 401);
  const auto with_key = Stack::ConnectorCall("GET", users);
  EXPECT_EQ(with_key.status, 200) << with_key.body;
  EXPECT_TRUE(with_key.proven);
  EXPECT_THAT(stack().connector.stdout_text(), Not(HasSubstr(Stack::ApiKey())));
  EXPECT_THAT(stack().gateway.stdout_text(), Not(HasSubstr(Stack::ApiKey())));
}

}  // namespace
}  // namespace system_test
