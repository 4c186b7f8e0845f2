// The background loop: in this process with a recording sleeper, and in the real vorn-connector.
#include <gmock/gmock.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <set>
#include <stop_token>
#include <thread>

#include "loop_fixture.hpp"

namespace loop_test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

using BackgroundLoopTest = LoopTest;

using Args = std::vector<std::string>;

Args Login() {
  return {"login", "-u", connector_test::kAzureLoginName, "--password=<redacted>"};
}

// The simulator's journal cut into sessions, each from its login to its logout, named by what it
// did: "roles" (read the roles or wrote an administrator), "request" (switched one), "deletions",
// or "reads". Fails when a request falls outside a session, a login comes while a session is open,
// or a session carries two cookies: the mark of two units using the management center at once.
std::vector<std::string> Sessions(const Json& journal) {
  std::vector<std::string> sessions;
  bool open = false;
  std::string cookie;
  std::set<std::string> routes;
  for (const Json& request : journal) {
    const std::string route = request.value("route", "");
    if (route == "POST login") {
      EXPECT_FALSE(open) << "a login inside another session";
      open = true;
      cookie.clear();
      routes.clear();
      continue;
    }
    EXPECT_TRUE(open) << route << " outside a session";
    for (const Json& header : request["headers"]) {
      if (header[0].get<std::string>() != "Cookie") continue;
      if (cookie.empty()) cookie = header[1].get<std::string>();
      EXPECT_EQ(header[1].get<std::string>(), cookie) << route << " of another session";
    }
    routes.insert(route);
    if (route == "PUT logout") {
      open = false;
      if (routes.contains("GET role") || routes.contains("PUT admin_user/{key}")) {
        sessions.push_back("roles");
      } else if (routes.contains("PUT admin_user/{key}/enable_disable")) {
        sessions.push_back("request");
      } else if (routes.contains("DELETE admin_user/{key}")) {
        sessions.push_back("deletions");
      } else {
        sessions.push_back("reads");
      }
    }
  }
  EXPECT_FALSE(open) << "a session was left open";
  return sessions;
}

TEST_F(BackgroundLoopTest, PassesFollowEachOtherAndRequestsRunInTheirPauses) {
  // With the interval 0 the passes follow each other at once; the third wait ends the loop.
  std::stop_source stop;
  std::thread request;
  std::atomic<bool> answered{false};
  platform::http::Response answer;
  int intervals = 0;
  sleeper_.on_sleep = [&](milliseconds duration) {
    if (duration == 0ms && ++intervals == 3) stop.request_stop();
    // The first pause after a write, in the middle of the first role pass: a request to disable
    // frank arrives and is served during the pause, with the session the pass gave up.
    if (duration == 1s && !request.joinable()) {
      request = std::thread([&] {
        platform::http::Request r;
        r.method = "POST";
        r.target = r.path = "/api/v1/UpdateUsers";
        r.remote_address = "127.0.0.1:50000";
        r.body =
            R"({"user_id":"frank","operations":[{"op":"replace","path":"active","value":false}]})";
        connector().handlers().UpdateUser(answer, r);
        answered = true;
      });
      EXPECT_TRUE(connector_test::Eventually([&] { return answered.load(); }, 10s))
          << "the request waited for the pass";
    }
  };

  std::thread loop([&] { reconciler().BackgroundLoop(stop.get_token()); });
  loop.join();
  ASSERT_TRUE(request.joinable());
  request.join();

  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(sim().Admin("frank").value("enabled", true));
  // Pass 1 writes alice and bob and pauses after each; pass 2 finds nothing to do.
  EXPECT_THAT(sleeper_.waits(), ElementsAre(0ms, 1s, 1s, 0ms, 0ms));
  // Pass 1: roles with alice's write, the request in the pause, bob's write, the reads after the
  // last pause; the candidates, then the deletions. Pass 2 writes and deletes nothing.
  EXPECT_THAT(Sessions(Journal()),
              ElementsAre("roles", "request", "roles", "reads", "reads", "deletions", "roles",
                          "reads", "reads"));
  EXPECT_EQ(AzCommands().front(), Login());
  EXPECT_THAT(AzReads(),
              ElementsAre("login", "service principal", "assignments", "users by id",
                          "nickname Henry", "nickname carol", "nickname dave", "nickname frank",
                          "nickname gina", "service principal", "assignments", "users by id",
                          "nickname dave", "nickname frank"));
  // Henry went with carol and gina: the nickname henry, letter case aside.
  EXPECT_THAT(AdminNames(), ElementsAre("api-admin", "alice", "bob", "dave", "frank", "ops"));
  EXPECT_THAT(RolesOf("alice"), ElementsAre("Viewer", "Editor"));
}

// The real program: `run` logs in to Azure first and starts the passes.
using RunTest = ProgramTest;

// A failed Azure login stops the passes, not the program: the API and the metrics serve on, the
// health report says why, and the orderly stop ends the loop's wait to try again.
TEST_F(RunTest, AFailedAzureLoginLeavesTheApiServing) {
  struct Case {
    testsupport::Settings settings;
    testsupport::Environment env;  // an empty value removes the variable
    std::string error;             // in the health report
    bool refused;
    int logins;  // runs of `az login`
  };
  const Case cases[] = {
      {{},
       {{"AZURE_ADMIN_LOGIN_PASSWORD", "wrong password"}},
       "error in validating credentials due to invalid username or password",
       true,
       1},
      {{{"azure_admin_login_name", ""}},
       {},
       "the field AZURE_ADMIN_LOGIN_NAME in the config file is empty. Please add your azure "
       "administrator login name to the config file",
       false,
       0},
      // No password, and no terminal to ask for it on, as a background service has none.
      {{},
       {{"AZURE_ADMIN_LOGIN_PASSWORD", ""}},
       "AZURE_ADMIN_LOGIN_PASSWORD is not set: set it in the service's environment (the password "
       "is asked for on the terminal only when the connector starts there)",
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    testsupport::Settings settings = c.settings;
    settings.emplace("metrics.port", "0");
    const std::string config = WriteConfig(settings);
    std::filesystem::remove(stack_.az_log());
    testsupport::ChildProcess connector;
    ASSERT_TRUE(connector.Start(
        {testsupport::BuiltProgram("vorn-connector/vorn-connector"), "run", "--config", config},
        ProgramEnvironment(c.env), stack_.dir().string()));
    ASSERT_TRUE(connector.WaitForOutput("msg=\"the Azure login ", std::chrono::minutes(1)))
        << connector.stdout_text();
    ASSERT_TRUE(connector.WaitForOutput("Connector API is listening")) << connector.stdout_text();
    const auto port = testsupport::ReportedPort(connector.stdout_text());
    ASSERT_TRUE(port);
    port_ = *port;

    // A call that needs no Azure is answered.
    const auto users = connector_test::Call("GET", Url("/api/v1/Users?id=alice"));
    EXPECT_EQ(users.status, 200) << users.body;
    const auto health = connector_test::Call("GET", Url("/api/v1/health"));
    EXPECT_EQ(health.status, 200) << health.body;
    const Json azure = health.json()["azure"];
    EXPECT_EQ(azure.value("ok", true), false) << health.body;
    EXPECT_EQ(azure.value("error", ""), c.error) << health.body;
    EXPECT_EQ(azure.value("refused", !c.refused), c.refused) << health.body;
    std::smatch metrics_address;
    const std::string out = connector.stdout_text();
    ASSERT_TRUE(std::regex_search(
        out, metrics_address,
        std::regex(R"(msg="Metrics are served at /metrics" address=([0-9.]+:[0-9]+))")))
        << out;
    const auto metrics =
        testsupport::Call("GET", "http://" + metrics_address[1].str() + "/metrics");
    EXPECT_THAT(metrics.body, HasSubstr("\nvorn_connector_azure_login_ok 0\n"));
    EXPECT_EQ(static_cast<int>(ProgramAzCommands().size()), c.logins);

    EXPECT_TRUE(connector.running());
    connector.Signal(SIGTERM);
    EXPECT_EQ(connector.Wait(std::chrono::seconds(30)), 0) << connector.stdout_text();
    const std::string all = connector.stdout_text();
    EXPECT_THAT(all, Not(HasSubstr("level=fatal")));
    EXPECT_THAT(all, Not(HasSubstr("wrong password")));
    EXPECT_THAT(all, Not(HasSubstr("Enter the current password")));
  }
}

TEST_F(RunTest, PassesKeepTheManagementCenterInLineAndSurviveItsFailures) {
  // The first two passes meet a management center that refuses the login.
  ASSERT_TRUE(sim().ArmFault({{"route", "POST login"}, {"status", 401}, {"count", 2}}));
  testsupport::ChildProcess process;
  auto started = StartConnector(process, {{"roles_update_time_in_minutes", "0"}});
  ASSERT_TRUE(started) << started.error().message;

  // Three passes under a sanitizer on a busy machine: a generous limit, ended by the line.
  ASSERT_TRUE(process.WaitForOutput("User gina is been deleted", std::chrono::minutes(3)))
      << process.stdout_text();
  const std::string out = process.stdout_text();
  EXPECT_THAT(out, HasSubstr("level=error msg=\"unexpected http status 401 received\""));
  EXPECT_THAT(out, HasSubstr("level=info msg=\"new roles: user=alice, roles: Viewer, Editor\""));
  EXPECT_THAT(out, HasSubstr("level=info msg=\"User carol is been deleted\""));
  EXPECT_TRUE(process.running());
  EXPECT_THAT(RolesOf("bob"), ElementsAre("Superuser", "superuser"));
  EXPECT_THAT(AdminNames(), Not(testing::Contains("carol")));

  // The internal API is served beside the passes.
  const auto users = connector_test::Call("GET", Url("/api/v1/Users?id=alice"));
  EXPECT_EQ(users.status, 200);
}

}  // namespace
}  // namespace loop_test
