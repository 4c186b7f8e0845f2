// The Azure CLI adapter against the fake `az` (tools/fake-az), found first on PATH like the real
// one. Each test writes the fake's fixture and reads back the argument vectors it received.
#include "cmd/azurecli.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace cmd {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using Args = std::vector<std::string>;

constexpr char kLoginName[] = "vorn-admin@example.test";
constexpr char kAppId[] = "5c9d2e11-0000-4000-8000-000000000001";
constexpr char kDirectory[] = R"(
login: {name: vorn-admin@example.test, password: "s3cret pass"}
users:
  - {objectId: id-alice, mailNickname: alice}
  - {objectId: id-bob, mailNickname: bob}
  - {objectId: id-carol, mailNickname: carol}
servicePrincipals:
  - displayName: Velmora Vorn
    objectId: 5c9d2e11-0000-4000-8000-000000000001
    appRoleAssignedTo: [id-bob, id-alice]
  - {displayName: "Vorn \"Prod\" 'EU' $HOME; rm x", objectId: sp-odd, appRoleAssignedTo: [id-carol]}
  - {displayName: Unassigned App, objectId: sp-none}
  - {displayName: Twin, objectId: sp-twin-1}
  - {displayName: Twin, objectId: sp-twin-2}
)";

const Args kListUsers = {"ad", "user", "list", "--query", "[].mailNickname", "-o", "tsv"};

Args FindApp(const std::string& name) {
  return {"ad", "sp", "list", "--display-name", name, "--query", "[].objectId", "-o", "tsv"};
}
Args ListAssignments(const std::string& uri) {
  return {"rest", "--method", "GET", "--uri", uri, "--query", "value[].principalId", "-o", "tsv"};
}
Args ShowUser(const std::string& id) {
  return {"ad", "user", "show", "--id", id, "--query", "mailNickname", "-o", "tsv"};
}
Args LoginWith(const std::string& password) { return {"login", "-u", kLoginName, "-p", password}; }

class AzureCliTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/azure-cli-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    saved_path_ = std::getenv("PATH") == nullptr ? "" : std::getenv("PATH");
    UseFake(true);
    setenv("FAKE_AZ_FIXTURE", (dir_ / "fixture.yaml").c_str(), 1);
    setenv("FAKE_AZ_LOG", (dir_ / "az.log").c_str(), 1);
    WriteFixture(kDirectory);
    // Settings come from the test alone, never from the host's environment.
    config_.SetEnvironment([this](const std::string& key) -> std::optional<std::string> {
      const auto found = environment_.find(key);
      if (found == environment_.end()) return std::nullopt;
      return found->second;
    });
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("FAKE_AZ_FIXTURE");
    unsetenv("FAKE_AZ_LOG");
    std::filesystem::remove_all(dir_);
  }

  // With `found` false, PATH holds no `az` at all.
  void UseFake(bool found) {
    const std::string first = found ? FAKE_AZ_BIN_DIR : dir_.string();
    setenv("PATH", (first + ":" + saved_path_).c_str(), 1);
  }
  void WriteFixture(const std::string& yaml) { std::ofstream(dir_ / "fixture.yaml") << yaml; }
  void WriteFixtureWithFaults(const std::string& faults) {
    WriteFixture(std::string(kDirectory) + "faults:\n" + faults);
  }

  // The argument vectors the fake received, in order.
  std::vector<Args> Received() const {
    std::vector<Args> commands;
    std::ifstream log(dir_ / "az.log");
    for (std::string line; std::getline(log, line);) {
      commands.push_back(nlohmann::json::parse(line).get<Args>());
    }
    return commands;
  }

  std::filesystem::path dir_;
  std::string saved_path_;
  std::map<std::string, std::string> environment_;
  platform::ConfigStore config_;
};

TEST_F(AzureCliTest, QueriesRunTheirExactArgumentVectors) {
  const auto ids = GetAppAssignedUsers("Velmora Vorn", config_);
  ASSERT_TRUE(ids) << ids.error().message;
  EXPECT_THAT(*ids, ElementsAre("id-bob", "id-alice"));
  const auto names = GetAssignedUsersNames(*ids);
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_THAT(*names, ElementsAre("bob", "alice"));
  const auto all = GetAllAzureUsers();
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_THAT(*all, ElementsAre("alice", "bob", "carol"));

  EXPECT_THAT(Received(),
              ElementsAre(FindApp("Velmora Vorn"),
                          ListAssignments("https://graph.microsoft.com/beta/servicePrincipals/" +
                                          std::string(kAppId) + "/appRoleAssignedTo"),
                          ShowUser("id-bob"), ShowUser("id-alice"), kListUsers));
}

TEST_F(AzureCliTest, GraphAddressComesFromTheSetting) {
  WriteFixture(std::string(kDirectory) + "graphUrl: https://graph.sovereign.test\n");
  config_.Set(kAzureGraphUrlKey, "https://graph.sovereign.test/");
  const auto ids = GetAppAssignedUsers("Velmora Vorn", config_);
  ASSERT_TRUE(ids) << ids.error().message;
  EXPECT_THAT(*ids, ElementsAre("id-bob", "id-alice"));
  EXPECT_EQ(Received().at(1),
            ListAssignments("https://graph.sovereign.test/beta/servicePrincipals/" +
                            std::string(kAppId) + "/appRoleAssignedTo"));
}

TEST_F(AzureCliTest, AppNameWithBlanksAndQuotesArrivesAsOneArgument) {
  const std::string name = "Vorn \"Prod\" 'EU' $HOME; rm x";
  const auto ids = GetAppAssignedUsers(name, config_);
  ASSERT_TRUE(ids) << ids.error().message;
  EXPECT_THAT(*ids, ElementsAre("id-carol"));
  EXPECT_EQ(Received().at(0), FindApp(name));
}

// What the command's streams and exit status make of its output.
TEST_F(AzureCliTest, StandardErrorAndExitStatusDecideTheOutcome) {
  const std::string failed =
      "failed in executing the azure command: az ad user list --query [].mailNickname -o tsv";
  struct Case {
    std::string fault;
    std::optional<std::string> error;  // nullopt: the users are the result
  };
  const Case cases[] = {
      {"{}", std::nullopt},
      {"{deprecationWarning: true, exitStatus: 1}", std::nullopt},
      {"{deprecationWarning: true, stderr: \"ERROR: also this\\n\", exitStatus: 2}", std::nullopt},
      {"{stderr: \"ERROR: throttled\\n\"}", "ERROR: throttled\n"},
      {"{stderr: \"WARNING: Deprecated soon\\n\"}", "WARNING: Deprecated soon\n"},
      {"{exitStatus: 1}", failed},
      {"{exitStatus: 137}", failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFixtureWithFaults("  ad user list: " + c.fault + "\n");
    const auto users = GetAllAzureUsers();
    if (c.error) {
      ASSERT_FALSE(users);
      EXPECT_EQ(users.error().message, *c.error);
    } else {
      ASSERT_TRUE(users) << users.error().message;
      EXPECT_THAT(*users, ElementsAre("alice", "bob", "carol"));
    }
  }
}

TEST_F(AzureCliTest, CliMissingFromPathIsAFailedCommand) {
  UseFake(false);
  const auto output = ExecuteCmd(FindApp("Velmora Vorn"));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message,
            "failed in executing the azure command: az ad sp list --display-name Velmora Vorn "
            "--query [].objectId -o tsv");
}

TEST_F(AzureCliTest, EmptyOutputsGiveOneEmptyValue) {
  WriteFixture("users: []\nservicePrincipals: [{displayName: Lonely, objectId: sp-1}]\n");
  const auto users = GetAllAzureUsers();
  ASSERT_TRUE(users) << users.error().message;
  EXPECT_THAT(*users, ElementsAre(""));
  const auto output = ExecuteCmd(kListUsers);
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "");

  // An application without assignments gives one empty id, which the name lookup then sends.
  const auto ids = GetAppAssignedUsers("Lonely", config_);
  ASSERT_TRUE(ids) << ids.error().message;
  EXPECT_THAT(*ids, ElementsAre(""));
  const auto names = GetAssignedUsersNames(*ids);
  ASSERT_FALSE(names);
  EXPECT_THAT(names.error().message, HasSubstr("Resource '' does not exist"));
  EXPECT_EQ(Received().back(), ShowUser(""));
}

TEST_F(AzureCliTest, ApplicationLookupFailures) {
  const auto missing = GetAppAssignedUsers("No Such App", config_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed in reading the app id");
  EXPECT_EQ(Received().size(), 1u);  // no assignment read without an id

  // Two service principals of one name: both ids, line end included, go into the address.
  const auto twins = GetAppAssignedUsers("Twin", config_);
  ASSERT_FALSE(twins);
  EXPECT_THAT(twins.error().message, HasSubstr("ERROR: Not Found("));
  EXPECT_EQ(
      Received().back(),
      ListAssignments("https://graph.microsoft.com/beta/servicePrincipals/sp-twin-1\nsp-twin-2/"
                      "appRoleAssignedTo"));

  WriteFixtureWithFaults("  rest: {stderr: \"ERROR: Forbidden\\n\", exitStatus: 1}\n");
  const auto forbidden = GetAppAssignedUsers("Velmora Vorn", config_);
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().message, "ERROR: Forbidden\n");
}

TEST_F(AzureCliTest, NameLookupStopsAtTheFirstFailure) {
  const auto names = GetAssignedUsersNames({"id-alice", "id-gone", "id-bob"});
  ASSERT_FALSE(names);
  EXPECT_THAT(names.error().message, HasSubstr("Resource 'id-gone' does not exist"));
  EXPECT_THAT(Received(), ElementsAre(ShowUser("id-alice"), ShowUser("id-gone")));

  const auto none = GetAssignedUsersNames({});
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
}

// Login with the password configured: no prompt, nothing read from the terminal.
class AzureLoginTest : public AzureCliTest {
 protected:
  void SetUp() override {
    AzureCliTest::SetUp();
    ASSERT_EQ(pipe(terminal_in_), 0);
    ASSERT_EQ(pipe(terminal_out_), 0);
    fcntl(terminal_out_[0], F_SETFL, O_NONBLOCK);
    fcntl(terminal_in_[0], F_SETFL, O_NONBLOCK);
    cli_.config = &config_;
    cli_.terminal = {terminal_in_[0], terminal_out_[1]};
    environment_["AZURE_ADMIN_LOGIN_NAME"] = kLoginName;
    environment_["AZURE_ADMIN_LOGIN_PASSWORD"] = "s3cret pass";
  }
  void TearDown() override {
    for (int fd : {terminal_in_[0], terminal_in_[1], terminal_out_[0], terminal_out_[1]}) close(fd);
    AzureCliTest::TearDown();
  }
  std::string PrintedOnTerminal() {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(terminal_out_[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, n);
    return text;
  }

  int terminal_in_[2] = {-1, -1};
  int terminal_out_[2] = {-1, -1};
  AzureCLI cli_;
};

TEST_F(AzureLoginTest, ConfiguredPasswordLogsInWithoutPrompt) {
  ASSERT_EQ(write(terminal_in_[1], "typed\n", 6), 6);
  const auto login = cli_.Login();
  ASSERT_TRUE(login) << login.error().message;
  // The fake logs the password redacted; it accepted the configured one.
  EXPECT_THAT(Received(), ElementsAre(LoginWith("<redacted>")));
  EXPECT_EQ(PrintedOnTerminal(), "");
  char unread[8] = {};
  EXPECT_EQ(read(terminal_in_[0], unread, sizeof unread), 6);
}

TEST_F(AzureLoginTest, AlreadyLoggedInRunsNothing) {
  cli_.IsLogin = true;
  environment_.clear();
  EXPECT_TRUE(cli_.Login());
  EXPECT_THAT(Received(), IsEmpty());
}

TEST_F(AzureLoginTest, ErrorTexts) {
  struct Case {
    std::string password;
    std::string faults;
    std::string error;
  };
  const Case cases[] = {
      {"wrong", "{}", "error in validating credentials due to invalid username or password"},
      // No exception for a deprecation warning: any standard error fails the login.
      {"s3cret pass", "{login: {deprecationWarning: true}}",
       "WARNING: This command has been deprecated and will be removed in a future release.\n"},
      {"s3cret pass", "{login: {stderr: \"ERROR: tenant unreachable\\n\", exitStatus: 1}}",
       "ERROR: tenant unreachable\n"},
      {"s3cret pass", "{login: {exitStatus: 1}}", "failed in executing the azure login command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    environment_["AZURE_ADMIN_LOGIN_PASSWORD"] = c.password;
    WriteFixture(std::string(kDirectory) + "faults: " + c.faults + "\n");
    const auto login = cli_.Login();
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message, c.error);
    EXPECT_THAT(login.error().message, Not(HasSubstr(c.password)));
  }
  UseFake(false);
  const auto not_found = cli_.Login();
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().message, "failed in executing the azure login command");
}

TEST_F(AzureLoginTest, PromptFailsWhenStandardInputIsNoTerminal) {
  environment_.erase("AZURE_ADMIN_LOGIN_PASSWORD");
  ASSERT_EQ(write(terminal_in_[1], "s3cret pass\n", 12), 12);
  const auto login = cli_.Login();
  ASSERT_FALSE(login);
  EXPECT_FALSE(login.error().message.empty());
  EXPECT_THAT(Received(), IsEmpty());
  EXPECT_EQ(config_.GetString(kAzureLoginPasswordKey), "");
}

TEST_F(AzureLoginTest, EmptyLoginNameIsFatal) {
  environment_.erase("AZURE_ADMIN_LOGIN_NAME");
  platform::log::Logger logger;
  logger.SetWriter([](std::string_view line) {
    ASSERT_EQ(write(STDERR_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  });
  cli_.logger = &logger;
  EXPECT_EXIT((void)cli_.Login(), testing::ExitedWithCode(1),
              "the field AZURE_ADMIN_LOGIN_NAME in the config file is empty. Please add your azure "
              "administrator login name to the config file");
}

// The password prompt on a pseudo-terminal, as an operator sees it.
class AzurePromptTest : public AzureLoginTest {
 protected:
  void SetUp() override {
    AzureLoginTest::SetUp();
    environment_.erase("AZURE_ADMIN_LOGIN_PASSWORD");
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    cli_.terminal = {slave_, slave_};
  }
  void TearDown() override {
    close(master_);
    close(slave_);
    AzureLoginTest::TearDown();
  }

  // Reads what the terminal shows until `text` appears or `patience` passes.
  bool WaitForScreen(const std::string& text,
                     std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) screen_.append(buffer, n);
    }
    return true;
  }
  bool EchoIsOn() {
    termios mode{};
    tcgetattr(slave_, &mode);
    return (mode.c_lflag & ECHO) != 0;
  }
  // Types `line` once the reader has switched echo off, as a person at the prompt would.
  platform::Result<> LoginTyping(const std::string& line) {
    platform::Result<> result;
    std::thread login([&] { result = cli_.Login(); });
    const bool prompted = WaitForScreen("Enter the current password for '" +
                                        std::string(kLoginName) + "' and press Enter: ");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (prompted && EchoIsOn() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    echo_was_off_ = prompted && !EchoIsOn();
    if (write(master_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "cannot type on the terminal";
    }
    login.join();
    EXPECT_TRUE(prompted) << screen_;
    EXPECT_TRUE(echo_was_off_);
    WaitForScreen("\n");
    return result;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string screen_;
  bool echo_was_off_ = false;
};

TEST_F(AzurePromptTest, TypedPasswordIsTrimmedKeptAndNeverShown) {
  const auto login = LoginTyping("  s3cret pass \t\n");
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ(config_.GetString(kAzureLoginPasswordKey), "s3cret pass");
  EXPECT_THAT(Received(), ElementsAre(LoginWith("<redacted>")));
  EXPECT_THAT(screen_, Not(HasSubstr("s3cret")));
  EXPECT_THAT(screen_, HasSubstr("Enter: \r\n"));  // the line end after the answer
  EXPECT_TRUE(EchoIsOn());                         // restored after reading

  // The kept password serves the next login without asking again.
  screen_.clear();
  ASSERT_TRUE(cli_.Login());
  EXPECT_EQ(Received().size(), 2u);
  EXPECT_FALSE(WaitForScreen("Enter", std::chrono::milliseconds(100)));
}

TEST_F(AzurePromptTest, BlanksPassTheEmptinessTestAndLogInWithAnEmptyPassword) {
  const auto login = LoginTyping("   \n");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message,
            "error in validating credentials due to invalid username or password");
  EXPECT_THAT(Received(), ElementsAre(LoginWith("")));
  EXPECT_TRUE(config_.IsSet(kAzureLoginPasswordKey));
  EXPECT_EQ(config_.GetString(kAzureLoginPasswordKey), "");
}

TEST_F(AzurePromptTest, EmptyLineIsRefusedBeforeTheCliRuns) {
  const auto login = LoginTyping("\n");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message, "please enter a valid password");
  EXPECT_THAT(Received(), IsEmpty());
}

}  // namespace
}  // namespace cmd
