// Start-up of the real vorn-connector program: command line, configuration sources, the start-up
// check, signals, and settings read at use from the watched file. No management center is needed.
#include <gtest/gtest.h>
#include <signal.h>

#include "stack.hpp"

namespace {

using connector_test::Call;
using connector_test::Json;

// Written into the starting configuration by Config(). The watched-file test also sends it as a
// password and then searches the program's output for it, so it has to be a text that would not
// turn up there by chance.
constexpr char kKey[] = "startup-key-91d2";

// Each test gets a new fixture, and so its own folder, connector and management center port.
// `dir_` is declared before `connector_` and is therefore destroyed after it, so the folder
// outlives the connector started in it.
class StartupTest : public ::testing::Test {
 protected:
  std::string Config(int port, const std::string& extra = "",
                     const std::string& host = "127.0.0.1") {
    // Nothing listens on the management center's port: requests that reach it fail fast.
    return connector_test::ConnectorConfig(host, port, unused_port_, kKey, extra);
  }
  // Replaces the file in one step and returns its path. A second call with the same `name`
  // overwrites the first text, which the tests that loop over cases rely on.
  std::string WriteConfig(const std::string& text, const std::string& name = "config.yaml") {
    const std::string path = dir_ / name;
    connector_test::WriteFile(path, text);
    return path;
  }
  // The child of `connector_` only; a test that makes a Connector of its own has to ask that one
  // for its process.
  testsupport::ChildProcess& process() { return connector_.process(); }

  connector_test::TempDir dir_{"vorn-connector-startup"};
  connector_test::Connector connector_;
  // Chosen once per test, so a configuration rewritten halfway still names the same management
  // center port.
  int unused_port_ = testsupport::FreePort();
};

TEST_F(StartupTest, RootCommandAlonePrintsHelp) {
  ASSERT_TRUE(process().Start({testsupport::BuiltProgram("vorn-connector/vorn-connector")}));
  EXPECT_EQ(process().Wait(), 0);
  EXPECT_NE(process().stdout_text().find("connect VORN with SCIM"), std::string::npos);
  EXPECT_NE(process().stdout_text().find("run"), std::string::npos);
  EXPECT_NE(process().stdout_text().find("--config"), std::string::npos);
}

TEST_F(StartupTest, CommandLineErrorsExit1) {
  // Taken by value: the program's path is inserted at the front below, and the elements of an
  // initializer list are const.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"serve"}, std::vector<std::string>{"run", "--verbose"}}) {
    SCOPED_TRACE(args[0]);
    testsupport::ChildProcess child;
    args.insert(args.begin(), testsupport::BuiltProgram("vorn-connector/vorn-connector"));
    // HOME is the test's own empty folder, so a configuration in the real home folder has no part
    // in the result.
    ASSERT_TRUE(child.Start(args, {{"HOME", dir_.path().string()}}, dir_.path().string()));
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_FALSE(child.stdout_text().empty());
  }
}

TEST_F(StartupTest, ConfigThatIsNoFileExits1) {
  // The first path exists but is a directory, the second does not exist at all; both must end in
  // the same message.
  for (const std::string& path : {dir_.path().string(), dir_ / "missing.yaml"}) {
    SCOPED_TRACE(path);
    connector_test::Connector connector;
    ASSERT_TRUE(connector.Start(dir_, path));
    EXPECT_EQ(connector.process().Wait(), 1);
    EXPECT_NE(connector.process().stderr_text().find("the given config file does not exist"),
              std::string::npos);
  }
}

TEST_F(StartupTest, ConsoleSuperuserNeedsSuperuserPermission) {
  const int port = testsupport::FreePort();
  // The doubled "p" in both keys belongs to the setting names: the refusal expected below comes
  // only if the program reads them as spelled here.
  ASSERT_TRUE(connector_.Start(
      dir_, WriteConfig(Config(port,
                               "roles:\n  console_supper_user: true\n  permissions:\n"
                               "    supperuser: false\n"))));
  EXPECT_EQ(process().Wait(), 1);
  const std::string out = process().stdout_text();
  EXPECT_NE(out.find("in config file the consoleSuperuser can be true if and only if "
                     "roles.permissions.Superuser is true. Please address this issue and rerun "
                     "the service"),
            std::string::npos);
  // The refusal must be the last thing on stdout, up to the trailing space and with no newline
  // after it.
  EXPECT_TRUE(out.ends_with("service is terminated: ")) << out;
}

TEST_F(StartupTest, ConsoleSuperuserWithSuperuserPermissionStarts) {
  const int port = testsupport::FreePort();
  ASSERT_TRUE(connector_.Start(
      dir_, WriteConfig(Config(port,
                               "roles:\n  console_supper_user: true\n  permissions:\n"
                               "    supperuser: true\n"))));
  EXPECT_TRUE(connector_.WaitUntilListening(port)) << process().stdout_text();
}

TEST_F(StartupTest, EnvironmentBeatsFile) {
  const int file_port = testsupport::FreePort();
  const int env_port = testsupport::FreePort();
  ASSERT_TRUE(connector_.Start(dir_, WriteConfig(Config(file_port)),
                               {{"CONNECTOR.PORT", std::to_string(env_port)}}));
  ASSERT_TRUE(connector_.WaitUntilListening(env_port)) << process().stdout_text();
  // The entry points carry the port as well, so this shows the environment's value in the URLs
  // handed to callers, not just in the listener.
  const auto entry_points = Call("GET", connector_.Url("/api/v1/Entypoints")).json();
  EXPECT_EQ(entry_points.value("GetUsers", ""),
            "http://127.0.0.1:" + std::to_string(env_port) + "/api/v1/Users");
}

TEST_F(StartupTest, FindsConfigInTheHomeFolder) {
  const int port = testsupport::FreePort();
  // The returned path is dropped on purpose. Only this file names `port`, so listening on it shows
  // that the file was found without being pointed to.
  WriteConfig(Config(port));
  ASSERT_TRUE(connector_.Start(dir_, ""));
  EXPECT_TRUE(connector_.WaitUntilListening(port)) << process().stdout_text();
}

TEST_F(StartupTest, SignalsEndTheProcessWithStatus1) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const int port = testsupport::FreePort();
    connector_test::Connector connector;
    ASSERT_TRUE(connector.Start(dir_, WriteConfig(Config(port))));
    // A signal sent before the program has set up its handling could kill it by default action,
    // and there would be no exit status 1 to see.
    ASSERT_TRUE(connector.WaitUntilListening(port));
    connector.process().Signal(signal);
    EXPECT_EQ(connector.process().Wait(), 1);
    // SIGTERM ends with the same "CTRL-C" text as SIGINT.
    EXPECT_TRUE(connector.process().stdout_text().ends_with("\nCTRL-C: "));
  }
}

TEST_F(StartupTest, AddressInUseExits1) {
  const int port = testsupport::FreePort();
  connector_test::Connector first;
  ASSERT_TRUE(first.Start(dir_, WriteConfig(Config(port))));
  // The first connector must hold the port before the second starts, or either of them could win
  // it.
  ASSERT_TRUE(first.WaitUntilListening(port));
  ASSERT_TRUE(connector_.Start(dir_, dir_ / "config.yaml"));
  EXPECT_EQ(process().Wait(), 1);
  EXPECT_NE(process().stderr_text().find("address already in use"), std::string::npos)
      << process().stderr_text();
}

// Settings read at use follow the watched file; the listener and the session record stay.
TEST_F(StartupTest, WatchedFileChangesSettingsReadAtUse) {
  const int port = testsupport::FreePort();
  const int new_port = testsupport::FreePort();
  const std::string file = WriteConfig(Config(port));
  ASSERT_TRUE(connector_.Start(dir_, file));
  ASSERT_TRUE(connector_.WaitUntilListening(port));
  // Asks for a token with `password`; the calls differ in nothing else, so a different answer
  // comes from the key in force.
  const auto token = [&](const std::string& password) {
    return Call(
        "POST", connector_.Url("/api/v1/TokenPermission"),
        Json::object({{"productName", "vorn"}, {"username", "x"}, {"password", password}}).dump());
  };
  // Refused before the change, so its acceptance later can only come from the rewritten file.
  EXPECT_EQ(token("new-key").json().value("reason", ""), "The given password is not valid");

  connector_test::WriteFile(
      file, connector_test::ConnectorConfig("127.0.0.1", new_port, unused_port_, "new-key",
                                            "log_format_json: true\n"));
  // The file is picked up at some later moment, hence the polling. The URL switches to `new_port`
  // while the request still goes to the old one, which marks the new settings as in force for the
  // checks below.
  ASSERT_TRUE(connector_test::Eventually([&] {
    return Call("GET", connector_.Url("/api/v1/Entypoints")).json().value("GetUsers", "") ==
           "http://127.0.0.1:" + std::to_string(new_port) + "/api/v1/Users";
  }));
  // Still listening on the old port; the new key is the password from now on, while the session
  // keeps the key it started with (the management center is not reached here).
  const auto refused = token(kKey);
  EXPECT_EQ(refused.json().value("reason", ""), "The given password is not valid");
  // Accepted, so the administrator is looked up: with no management center that is no refusal
  // but a failure (502).
  const auto accepted = token("new-key");
  EXPECT_EQ(accepted.status, 502);
  EXPECT_EQ(accepted.json().value("reason", ""),
            "request timeout in login to VORN: an empty response is received ");

  // Log lines are JSON objects from the change on.
  ASSERT_TRUE(process().WaitForOutput("\"msg\":\"Get API EntryPoints request\""));
  // Both keys were sent as passwords and stood in the configuration, yet neither may show up in
  // the output, in text or JSON lines. Checked last, so that the calls above are covered.
  EXPECT_EQ(process().stdout_text().find(kKey), std::string::npos);
  EXPECT_EQ(process().stdout_text().find("new-key"), std::string::npos);
}

}  // namespace
