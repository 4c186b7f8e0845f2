// Start-up of the real vorn-connector program: command line, configuration sources, the start-up
// check, signals, the listening address, and settings read at use from the watched file. The
// program runs as a child with the launcher's environment (the fake `az` first on PATH, HOME the
// launcher's folder); no management center is needed, so none runs: nothing listens on the port
// the configuration names for it, and requests that reach it fail at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "platform/api_signature.hpp"
#include "platform/json.hpp"
#include "testsupport/call.hpp"
#include "testsupport/child.hpp"
#include "testsupport/signed_call.hpp"
#include "testsupport/stack.hpp"

namespace {

using platform::json::Json;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::Call;
using testsupport::ChildProcess;

constexpr char kKey[] = "startup-key-91d2";

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The launcher prepares the folder, the fake az's fixture and the connector's environment;
    // each test starts its own connectors.
    testsupport::StackOptions options;
    options.simulator = false;
    options.connector = false;
    options.gateway = false;
    // The access key is the configuration file's, so that a change of the file changes it.
    options.connector_env = {{"VORN.KEY", ""}};
    auto started = launcher_.Start(options);
    ASSERT_TRUE(started) << started.error().message;
  }

  std::string Path(const std::string& name) const { return (launcher_.dir() / name).string(); }

  // Writes the configuration file `name`: the launcher's settings for a connector listening on
  // 127.0.0.1:`port` with the access key kKey and a management center that is nowhere, then
  // `overrides` (lower-case keys).
  std::string WriteConfig(int port, const testsupport::Settings& overrides = {},
                          const std::string& name = "connector.yaml") {
    testsupport::Settings settings = {{"connector.port", std::to_string(port)},
                                      {"vorn.ip_address", "127.0.0.1"},
                                      {"vorn.port", std::to_string(unused_port_)},
                                      {"vorn.key", kKey}};
    for (const auto& [key, value] : overrides) settings[key] = value;
    const std::string path = Path(name);
    auto written = launcher_.WriteConnectorConfig(path, settings);
    EXPECT_TRUE(written) << written.error().message;
    return path;
  }

  // Starts `vorn-connector <args>` in the launcher's folder with a connector's environment, and
  // `env` on top.
  bool StartProgram(ChildProcess& process, std::vector<std::string> args,
                    const testsupport::Environment& env = {}) {
    testsupport::Environment environment = launcher_.ConnectorEnvironment(Path("az.log"));
    for (const auto& [name, value] : env) environment[name] = value;
    args.insert(args.begin(), testsupport::BuiltProgram("vorn-connector/vorn-connector"));
    return process.Start(args, environment, launcher_.dir().string());
  }

  // Starts `vorn-connector run --config <config>` as the launcher starts a connector: until it
  // reports the port it listens on (the port) and its background loop has logged in to Azure.
  platform::Result<int> StartConnector(ChildProcess& process, const std::string& config) {
    return launcher_.StartConnector(process, config, Path("az.log"));
  }

  // A call of the connector's API as the gateway makes it, under the launcher's key.
  testsupport::SignedAnswer SignedCall(const std::string& method, const std::string& url,
                                       const std::string& body = "",
                                       const testsupport::HeaderList& headers = {}) const {
    return testsupport::SignedCall(launcher_.api_key(), method, url, body, headers);
  }

  static std::string Url(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  testsupport::Stack launcher_;
  int unused_port_ = testsupport::FreePort();
};

TEST_F(StartupTest, RootCommandAlonePrintsHelp) {
  ChildProcess process;
  ASSERT_TRUE(StartProgram(process, {}));
  EXPECT_EQ(process.Wait(), 0);
  EXPECT_NE(process.stdout_text().find("connect VORN with SCIM"), std::string::npos);
  EXPECT_NE(process.stdout_text().find("run"), std::string::npos);
  EXPECT_NE(process.stdout_text().find("--config"), std::string::npos);
}

TEST_F(StartupTest, CommandLineErrorsExit1) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"serve"}, std::vector<std::string>{"run", "--verbose"}}) {
    SCOPED_TRACE(args[0]);
    ChildProcess process;
    ASSERT_TRUE(StartProgram(process, args));
    EXPECT_EQ(process.Wait(), 1);
    EXPECT_FALSE(process.stdout_text().empty());
  }
}

TEST_F(StartupTest, ConfigThatIsNoFileExits1) {
  for (const std::string& path : {launcher_.dir().string(), Path("missing.yaml")}) {
    SCOPED_TRACE(path);
    ChildProcess process;
    ASSERT_TRUE(StartProgram(process, {"run", "--config", path}));
    EXPECT_EQ(process.Wait(), 1);
    EXPECT_NE(process.stderr_text().find("the given config file does not exist"),
              std::string::npos);
  }
}

TEST_F(StartupTest, ConsoleSuperuserNeedsSuperuserPermission) {
  const std::string config = WriteConfig(
      0, {{"roles.console_supper_user", "true"}, {"roles.permissions.supperuser", "false"}});
  ChildProcess process;
  ASSERT_TRUE(StartProgram(process, {"run", "--config", config}));
  EXPECT_EQ(process.Wait(), 1);
  const std::string out = process.stdout_text();
  EXPECT_NE(out.find("in config file the consoleSuperuser can be true if and only if "
                     "roles.permissions.Superuser is true. Please address this issue and rerun "
                     "the service"),
            std::string::npos);
  EXPECT_TRUE(out.ends_with("service is terminated: ")) << out;
}

TEST_F(StartupTest, ConsoleSuperuserWithSuperuserPermissionStarts) {
  const std::string config = WriteConfig(
      0, {{"roles.console_supper_user", "true"}, {"roles.permissions.supperuser", "true"}});
  ChildProcess process;
  auto started = StartConnector(process, config);
  EXPECT_TRUE(started) << started.error().message;
}

TEST_F(StartupTest, AnApiKeyThatIsMissingOrShortEndsTheStart) {
  for (const std::string key : {"", "short-key-of-31-characters-0123"}) {
    SCOPED_TRACE(key);
    ChildProcess process;
    ASSERT_TRUE(StartProgram(process, {"run", "--config", WriteConfig(0)},
                             {{"CONNECTOR_API_KEY", key}}));
    EXPECT_EQ(process.Wait(), 1);
    EXPECT_THAT(process.stdout_text() + process.stderr_text(),
                AllOf(HasSubstr("CONNECTOR_API_KEY"), HasSubstr("scim-gateway keygen --api-key")));
  }
}

// Only requests signed under the key reach the API, each once and only when fresh; their answers
// prove they come from the connector. The health route needs no signature.
TEST_F(StartupTest, TheApiAnswersOnlySignedFreshRequests) {
  ChildProcess process;
  auto port = StartConnector(process, WriteConfig(0));
  ASSERT_TRUE(port) << port.error().message;
  const std::string target = "/api/v1/Entypoints";
  const std::string url = Url(*port, target);
  namespace signature = platform::api_signature;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       signature::Clock::now().time_since_epoch())
                       .count();
  const auto signed_by = [&](const std::string& key, long long date, const std::string& nonce) {
    return testsupport::HeaderList{
        {"X-Connector-Date", std::to_string(date)},
        {"X-Connector-Nonce", nonce},
        {"X-Connector-Signature",
         signature::Signature(key, std::to_string(date), nonce, "GET", target, "").value()}};
  };
  const std::string key = launcher_.api_key();
  const std::string nonce = "bm9uY2Utb2YtdGhlLXRlc3QtMDE";  // 20 bytes
  struct Case {
    const char* name;
    testsupport::HeaderList headers;
    int status;
  };
  const Case cases[] = {
      {"unsigned", {}, 401},
      {"another key", signed_by(std::string(key.size(), 'k'), now, nonce), 401},
      {"stale", signed_by(key, now - 90, nonce), 401},
      {"from the future", signed_by(key, now + 90, nonce), 401},
      {"short nonce", signed_by(key, now, "c2hvcnQ"), 401},
      {"signed", signed_by(key, now, nonce), 200},
      {"replayed", signed_by(key, now, nonce), 401},
  };
  for (const Case& c : cases) {
    const testsupport::Answer answer = Call("GET", url, "", c.headers);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    // Only the answer to a request that the key signed carries a proof.
    const auto proof = platform::http::FirstHeader(answer.headers, "X-Connector-Proof");
    ASSERT_EQ(proof.has_value(), c.status == 200) << c.name;
    if (!proof) continue;
    EXPECT_TRUE(signature::ProofMatches(key, c.headers[1].second, answer.status, answer.body,
                                        *proof))
        << c.name;
  }
  // A signature covers the target: the same headers do not open another route.
  const auto other = signed_by(key, now, "b3RoZXItbm9uY2Utb2YtdGhlLXRlc3Q");
  EXPECT_EQ(Call("GET", Url(*port, "/api/v1/Users"), "", other).status, 401);
  // The health route is open without a signature (and tells only a status); with a wrong one it
  // is refused like any other.
  EXPECT_NE(Call("GET", Url(*port, "/api/v1/health")).status, 401);
  const auto forged = signed_by("another-key-of-at-least-32-characters", now,
                                "aGVhbHRoLW5vbmNlLW9mLXRoZS10ZXN0");
  const auto forged_health = Call("GET", Url(*port, "/api/v1/health"), "", forged);
  EXPECT_EQ(forged_health.status, 401);
  EXPECT_FALSE(platform::http::FirstHeader(forged_health.headers, "X-Connector-Proof"));
  EXPECT_THAT(process.stdout_text(), HasSubstr("Refused an API request: the request is not signed"));
}

// The file names a port that is taken (held here): only the environment's port 0 lets the
// connector start, on a free port that its entry points then name.
TEST_F(StartupTest, EnvironmentBeatsFile) {
  boost::asio::io_context io;
  const boost::asio::ip::tcp::acceptor taken(
      io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const int file_port = taken.local_endpoint().port();
  ChildProcess process;
  auto env_port = launcher_.StartConnector(process, WriteConfig(file_port), Path("az.log"),
                                           {{"CONNECTOR.PORT", "0"}});
  ASSERT_TRUE(env_port) << env_port.error().message;
  EXPECT_NE(*env_port, file_port);
  const Json entry_points = SignedCall("GET", Url(*env_port, "/api/v1/Entypoints")).json();
  EXPECT_EQ(entry_points.value("GetUsers", ""), Url(*env_port, "/api/v1/Users"));
}

// Without --config the file is config.<ext> in the home folder (not the working folder here).
TEST_F(StartupTest, FindsConfigInTheHomeFolder) {
  std::filesystem::create_directories(Path("home"));
  WriteConfig(0, {}, "home/config.yaml");
  ChildProcess process;
  ASSERT_TRUE(StartProgram(process, {"run"}, {{"HOME", Path("home")}}));
  ASSERT_TRUE(process.WaitForOutput("Connector API is listening"))
      << process.stdout_text() << process.stderr_text();
  // The file's address (the default is localhost:8085).
  EXPECT_THAT(process.stdout_text(), HasSubstr("address=127.0.0.1:"));
}

// An idle connector stops in order on either signal (the stop under load: stop_test.cpp).
TEST_F(StartupTest, SignalsStopTheProcessWithStatus0) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ChildProcess process;
    auto started = StartConnector(process, WriteConfig(0));
    ASSERT_TRUE(started) << started.error().message;
    process.Signal(signal);
    EXPECT_EQ(process.Wait(), 0) << process.stdout_text();
    EXPECT_THAT(process.stdout_text(),
                AllOf(HasSubstr("Stopping"), HasSubstr("signal=SIG"), HasSubstr("Stopped")));
  }
}

TEST_F(StartupTest, AddressInUseExits1) {
  ChildProcess first;
  auto port = StartConnector(first, WriteConfig(0));
  ASSERT_TRUE(port) << port.error().message;
  ChildProcess second;
  ASSERT_TRUE(StartProgram(second, {"run", "--config", WriteConfig(*port, {}, "second.yaml")}));
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.stderr_text().find("address already in use"), std::string::npos)
      << second.stderr_text();
}

// Settings read at use follow the watched file; the listener and the session record stay.
TEST_F(StartupTest, WatchedFileChangesSettingsReadAtUse) {
  const int new_port = unused_port_;  // only published, never bound
  ChildProcess process;
  auto started = StartConnector(process, WriteConfig(0));
  ASSERT_TRUE(started) << started.error().message;
  const int port = *started;
  const auto token = [&](const std::string& password) {
    return testsupport::TokenPermissionCall(launcher_.api_key(),
                                            Url(port, "/api/v1/TokenPermission"), "vorn", "x",
                                            password);
  };
  EXPECT_EQ(token("new-key").json().value("reason", ""), "The given password is not valid");

  WriteConfig(new_port, {{"vorn.key", "new-key"}, {"log_format_json", "true"}});
  // The settings and the log format switch one after the other: ask again until a request has
  // seen the new settings and been logged in the new format.
  constexpr char kJsonEntryPointsLine[] = "\"msg\":\"Get API EntryPoints request\"";
  ASSERT_TRUE(testsupport::Eventually([&] {
    return SignedCall("GET", Url(port, "/api/v1/Entypoints")).json().value("GetUsers", "") ==
               Url(new_port, "/api/v1/Users") &&
           process.stdout_text().find(kJsonEntryPointsLine) != std::string::npos;
  })) << process.stdout_text();
  // Still listening on the old port; the new key is the password from now on, while the session
  // keeps the key it started with (the management center is not reached here).
  const auto refused = token(kKey);
  EXPECT_EQ(refused.json().value("reason", ""), "The given password is not valid");
  // Accepted, so the administrator is looked up: with no management center that is no refusal
  // but a failure (502), whose reason keeps the cause: the login to the address of the start.
  const auto accepted = token("new-key");
  EXPECT_EQ(accepted.status, 502);
  EXPECT_THAT(
      accepted.json().value("reason", ""),
      AllOf(StartsWith("request timeout in login to VORN: an empty response is received : "),
            HasSubstr(Url(unused_port_, "/6.7/login"))));

  EXPECT_EQ(process.stdout_text().find(kKey), std::string::npos);
  EXPECT_EQ(process.stdout_text().find("new-key"), std::string::npos);
}

}  // namespace
