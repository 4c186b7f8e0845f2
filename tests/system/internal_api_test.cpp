// The internal API between the gateway and the connector: whoever else listens on the connector's
// port decides nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "platform/http_client.hpp"
#include "platform/http_server.hpp"
#include "stack.hpp"

namespace system_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using InternalApiTest = SystemTest;

// While the connector is down (as during its restart) another local program takes its port and
// allows every token request: it receives no password, and the gateway refuses its unproven
// answer and issues no token.
TEST_F(InternalApiTest, ASquatterOnTheConnectorsPortGetsNoPasswordAndNoTokenIssued) {
  const int port = stack().connector_settings().port;
  stack().connector.Signal(SIGTERM);
  ASSERT_TRUE(stack().connector.Wait(std::chrono::seconds(10)).has_value());

  std::mutex received_mutex;
  std::string received;  // every request the squatter was sent, whole
  {
    // Gone at the end of this scope, with every connection it held (the gateway keeps its
    // connections open for the next call; a short idle time-out lets the squatter's end close).
    platform::http::ServerOptions options;
    options.idle_timeout = std::chrono::seconds(1);
    options.header_timeout = std::chrono::seconds(1);
    platform::http::Server squatter(
        [&](platform::http::Response& response, platform::http::Request& request) {
          {
            const std::lock_guard lock(received_mutex);
            received += request.method + " " + request.target + "\n";
            for (const auto& [name, value] : request.headers) received += name + ": " + value + "\n";
            received += request.body + "\n";
          }
          response.status = 200;
          response.body = R"({"allow":"true"})";
        },
        options);
    ASSERT_TRUE(squatter.Start("127.0.0.1", std::to_string(port)));
    // The right password, as an operator sends it.
    const Answer answer = Call("POST", stack().ScimUrl("/token"), Stack::TokenRequestBody(),
                               {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_EQ(answer.json()["status"], 500) << answer.body;
    EXPECT_THAT(stack().gateway.stdout_text(), HasSubstr("carries no valid proof"));
  }
  {
    const std::lock_guard lock(received_mutex);
    EXPECT_THAT(received, HasSubstr("POST /api/v1/TokenPermission"));  // asked, and not believed
    EXPECT_THAT(received, HasSubstr("\"password_proof\""));
    EXPECT_THAT(received, Not(HasSubstr(Stack::AccessKey())));
    EXPECT_THAT(received, Not(HasSubstr(platform::http::QueryEscape(Stack::AccessKey()))));
    EXPECT_THAT(received, Not(HasSubstr(Stack::ApiKey())));
  }

  ASSERT_TRUE(stack().RestartConnector());
  const Answer token = Call("POST", stack().ScimUrl("/token"), Stack::TokenRequestBody(),
                            {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(token.status, 200) << token.body;
}

// Another local user cannot call the connector's API without the key.
TEST_F(InternalApiTest, ADirectCallWithoutTheKeyIsRefused) {
  const std::string users =
      "http://127.0.0.1:" + std::to_string(stack().connector_settings().port) + "/api/v1/Users";
  EXPECT_EQ(Call("GET", users).status, 401);
  const auto with_key = Stack::ConnectorCall("GET", users);
  EXPECT_EQ(with_key.status, 200) << with_key.body;
  EXPECT_TRUE(with_key.proven);
  EXPECT_THAT(stack().connector.stdout_text(), Not(HasSubstr(Stack::ApiKey())));
  EXPECT_THAT(stack().gateway.stdout_text(), Not(HasSubstr(Stack::ApiKey())));
}

// With CONNECTOR.SOCKET the connector's API is a Unix socket that only the service's user and
// group may reach, and no TCP port: Azure AD's requests reach the management center through it.
TEST(InternalApiSocketTest, TheWholePathRunsOverTheConnectorsSocket) {
  testsupport::StackOptions options;
  options.connector_socket = true;  // the token of the launcher's start is asked over it too
  testsupport::Stack on_socket;
  const auto started = on_socket.Start(options);
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_FALSE(on_socket.token().empty());

  const std::string socket = on_socket.connector_socket().string();
  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0) << socket;
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  EXPECT_EQ(info.st_uid, ::getuid());
  EXPECT_EQ(info.st_gid, ::getgid());
  const std::string connector_output = on_socket.connector().stdout_text();
  EXPECT_THAT(connector_output, HasSubstr("Connector API is listening"));
  EXPECT_THAT(connector_output, HasSubstr("socket=" + socket));
  EXPECT_THAT(connector_output, Not(HasSubstr("address=")));  // no TCP listener at all

  const Answer created = Call("POST", on_socket.ScimUrl("/Users"), Stack::NewUser(kAlice).dump(),
                              {{"Authorization", "Bearer " + on_socket.token()},
                               {"Content-Type", "application/scim+json"}});
  EXPECT_EQ(created.status, 201) << created.body;
  EXPECT_FALSE(on_socket.control().Admin(kAlice.name).is_null());

  // The socket keeps the key: a call that is not signed is refused there as on TCP.
  const auto unsigned_call = platform::http::NewCurlClient()->Do(
      {.url = "http://localhost/api/v1/Users", .unix_socket = socket});
  ASSERT_TRUE(unsigned_call.has_value()) << unsigned_call.error().message;
  EXPECT_EQ(unsigned_call->status, 401);
}

}  // namespace
}  // namespace system_test
