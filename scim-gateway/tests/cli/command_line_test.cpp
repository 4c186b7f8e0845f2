// The built scim-gateway program, run as a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/http_client.hpp"
#include "platform/http_server.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"
#include "testsupport/child.hpp"
#include "testsupport/signed_call.hpp"
#include "testsupport/temp_dir.hpp"

namespace gateway::cli {
namespace {

using std::chrono::seconds;

std::string Gateway() { return testsupport::BuiltProgram("scim-gateway/scim-gateway"); }

// A folder of its own for each test: home and working directory, so no config.* of the machine
// is found.
class CommandLineTest : public ::testing::Test {
 protected:
  // Takes the map by value and fills the gaps with emplace, which leaves a key that is already
  // present untouched. A test that passes CONNECTOR_API_KEY as an empty text therefore keeps it
  // empty, while a test that passes nothing gets working values for all four settings.
  std::map<std::string, std::string> Environment(std::map<std::string, std::string> more = {}) {
    more.emplace("HOME", dir_.string());
    more.emplace("TOKEN_SIGNING_KEY", gateway_test::TestKey());
    more.emplace("CONNECTOR_API_KEY", testsupport::kTestApiKey);
    // Without this entry a child that gets as far as its start delay would really wait it out
    // before loading the entry points.
    more.emplace("SCIM.START_DELAY_SECONDS", "0");
    return more;
  }

  // Runs to the end; gives the exit status.
  int Run(testsupport::ChildProcess& child, const std::vector<std::string>& arguments,
          std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{Gateway()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // An expectation rather than an assertion, because ASSERT_TRUE cannot be used in a function
    // that returns a value. If Wait yields no status within 20 seconds the result is -1, which no
    // test here expects, so a hanging child fails the comparison with 0 or 1.
    EXPECT_TRUE(child.Start(argv, Environment(std::move(env)), dir_.string()));
    return child.Wait(seconds(20)).value_or(-1);
  }

  // Called before the gateway starts and again while it runs; the second call is what sets off the
  // reload.
  void WriteConfig(const std::string& text) { folder_.Replace("gateway.yaml", text); }

  // Must be declared before dir_, which is initialised from it: members are built in the order of
  // declaration. It also has to outlive the child processes, which use the folder as home and
  // working directory.
  testsupport::TempDir folder_{"scim-gateway-cmd"};
  const std::filesystem::path dir_ = folder_.path();
};

TEST_F(CommandLineTest, RootAlonePrintsHelp) {
  testsupport::ChildProcess child;
  EXPECT_EQ(Run(child, {}), 0);
  EXPECT_THAT(child.stdout_text(),
              AllOf(HasSubstr("Provide support for SCIM v2 protocol"), HasSubstr("run"),
                    HasSubstr("--config"), HasSubstr("keygen")));
}

// The two streams are checked apart: the message naming the flag goes to standard output, the
// usage text to standard error.
TEST_F(CommandLineTest, UnknownFlagIsAParserError) {
  testsupport::ChildProcess child;
  EXPECT_EQ(Run(child, {"run", "--key", "x"}), 1);
  EXPECT_THAT(child.stdout_text(), HasSubstr("--key"));
  EXPECT_THAT(child.stderr_text(), HasSubstr("Usage"));
}

// A directory does exist, yet it has to be refused with the same text as a missing path, so a bare
// existence check in the program would not pass.
TEST_F(CommandLineTest, MissingConfigFileOrADirectoryEndsTheStart) {
  for (const std::string& path : {(dir_ / "missing.yaml").string(), dir_.string()}) {
    testsupport::ChildProcess child;
    EXPECT_EQ(Run(child, {"run", "--config", path}), 1) << path;
    EXPECT_THAT(child.stderr_text(), HasSubstr("the given config file does not exist")) << path;
  }
}

// An empty key is treated like one that is too short, not as a setting left out. The second half
// runs the very command the message recommends and checks the shape of what it prints.
TEST_F(CommandLineTest, ABadApiKeyRefusesToStartSayingHowToMakeOne) {
  for (const std::string& key : {std::string(""), std::string("short-api-key")}) {
    testsupport::ChildProcess child;
    EXPECT_EQ(Run(child, {"run"}, {{"CONNECTOR_API_KEY", key}}), 1);
    // The streams are joined because the test does not fix which of them carries the message.
    EXPECT_THAT(child.stdout_text() + child.stderr_text(),
                AllOf(HasSubstr("CONNECTOR_API_KEY"), HasSubstr("scim-gateway keygen --api-key")));
  }
  testsupport::ChildProcess keygen;
  EXPECT_EQ(Run(keygen, {"keygen", "--api-key"}), 0);
  const std::string key = keygen.stdout_text();
  EXPECT_EQ(key.size(), 44u) << key;  // 43 characters and the line end
  // The key still has its line end here, so the newline is part of the allowed set. A result of
  // npos means that no character falls outside it.
  EXPECT_EQ(key.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_\n"),
            std::string::npos);
}

// Besides naming the setting and its format, the message must not repeat the value it was given,
// since a signing key is a secret. For the empty key that last check holds trivially.
TEST_F(CommandLineTest, ABadSigningKeyRefusesToStartNamingTheSetting) {
  for (const std::string& key : {std::string(""), std::string("short-key")}) {
    testsupport::ChildProcess child;
    EXPECT_EQ(Run(child, {"run"}, {{"TOKEN_SIGNING_KEY", key}}), 1);
    EXPECT_THAT(child.stderr_text(),
                AllOf(HasSubstr("TOKEN_SIGNING_KEY"), HasSubstr("512 characters, each A-Z or 0-9"),
                      Not(HasSubstr("short-key"))));
  }
}

TEST_F(CommandLineTest, KeygenPrintsFreshWellFormedKeys) {
  std::set<std::string> keys;
  for (int i = 0; i < 2; ++i) {
    testsupport::ChildProcess child;
    EXPECT_EQ(Run(child, {"keygen"}), 0);
    std::string key = child.stdout_text();
    // These two assertions have to come before pop_back, because back and pop_back are undefined
    // on an empty string.
    ASSERT_FALSE(key.empty());
    ASSERT_EQ(key.back(), '\n');
    key.pop_back();
    EXPECT_EQ(key.size(), 512u);
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
    keys.insert(key);
  }
  // A set drops duplicates, so two entries prove that the two runs printed different keys.
  EXPECT_EQ(keys.size(), 2u);
}

TEST_F(CommandLineTest, EntryPointsThatCannotBeLoadedEndTheStart) {
  testsupport::ChildProcess child;
  // Nothing may listen on this port, so that the request for the entry points fails and the start
  // ends with status 1.
  const int dead_port = testsupport::FreePort();
  EXPECT_EQ(
      Run(child, {"run"},
          {{"CONNECTOR.HOSTNAME", "127.0.0.1"}, {"CONNECTOR.PORT", std::to_string(dead_port)}}),
      1);
  EXPECT_THAT(child.stdout_text(),
              AllOf(HasSubstr("level=fatal"),
                    HasSubstr("Failed in loading the entry points from the connector"),
                    HasSubstr("RequestURL=http://127.0.0.1:" + std::to_string(dead_port) +
                              "/api/v1/Entypoints")));
}

// A stand-in connector that publishes entry points, and a gateway serving in front of it.
TEST_F(CommandLineTest, ServesAndFollowsTheWatchedFile) {
  // Answers each request it accepts with one entry point. Its address is never reached in this
  // test, because the user requests below already end with 401.
  platform::http::Server connector(testsupport::ProvingAnswers(
      testsupport::kTestApiKey, [](platform::http::Response& response, platform::http::Request&) {
        response.status = 200;
        response.body = R"({"GetUsers":"http://127.0.0.1:1/api/v1/Users"})";
      }));
  ASSERT_TRUE(connector.Start("127.0.0.1", "0"));
  int scim_port = 0;  // a free port, then the one the gateway bound
  const int dead_port = testsupport::FreePort();
  // Captures scim_port by reference, so each call writes its current value: 0 for the first file,
  // the bound port for the second. The rewritten file thus changes only the connector port and the
  // log format, and leaves the listening address as it is.
  auto config = [&](int connector_port, bool json) {
    return "SCIM:\n  HOSTNAME: 127.0.0.1\n  PORT: " + std::to_string(scim_port) +
           "\nCONNECTOR:\n  HOSTNAME: 127.0.0.1\n  PORT: " + std::to_string(connector_port) +
           "\nLOGGER_JSON_FORMAT: " + (json ? "true" : "false") + "\n";
  };
  WriteConfig(config(connector.port(), false));

  testsupport::ChildProcess gateway;
  ASSERT_TRUE(gateway.Start({Gateway(), "run", "--config", (dir_ / "gateway.yaml").string()},
                            Environment(), dir_.string()));
  // The port can be read only after this line has appeared, since the system picks it when the
  // gateway binds.
  ASSERT_TRUE(gateway.WaitForOutput("SCIM service is listening")) << gateway.stderr_text();
  scim_port = testsupport::ReportedPort(gateway.stdout_text()).value_or(0);
  const std::string base = "http://127.0.0.1:" + std::to_string(scim_port);

  auto get = [&](const std::string& path) {
    platform::http::ClientRequest request;
    request.url = base + path;
    return platform::http::DefaultClient().Do(request);
  };
  auto root = get("/scim/v2");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->body, "Velmora Vorn SCIM API");
  // The request carries no credentials, hence 401. The marker in the query makes its log line easy
  // to find, and the different marker used after the reload keeps the two requests apart.
  EXPECT_EQ(get("/scim/v2/Users?marker=text")->status, 401);
  ASSERT_TRUE(gateway.WaitForOutput("marker=text"));
  EXPECT_THAT(gateway.stdout_text(), HasSubstr("level=info msg=\"HTTP Request\""));

  // The connector moves away: the reload fails, is logged, and the gateway serves on, now in JSON.
  WriteConfig(config(dead_port, true));
  // Waiting for the failure line ensures that the reload has been tried before the next request is
  // sent.
  ASSERT_TRUE(gateway.WaitForOutput("Failed in loading the entry points from the connector"));
  EXPECT_EQ(get("/scim/v2/Users?marker=json")->status, 401);
  ASSERT_TRUE(gateway.WaitForOutput("marker=json"));
  const std::string out = gateway.stdout_text();
  // Cuts the output at the start of the line that holds the marker. With "ab\n{..marker=json..}"
  // the last line end before the marker is at 2, so the text from 3 on is kept and begins with the
  // brace. If no line end comes before it, npos + 1 wraps to 0 and the whole output is kept.
  const std::string last_request = out.substr(out.rfind('\n', out.find("marker=json")) + 1);
  EXPECT_THAT(last_request, StartsWith("{"));
  EXPECT_THAT(last_request, HasSubstr("\"msg\":\"HTTP Request\""));
  EXPECT_TRUE(gateway.running());
}

}  // namespace
}  // namespace gateway::cli
