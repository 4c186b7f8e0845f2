// The Azure CLI adapter against the fake `az` (tools/fake-az), run as a child process like the
// real one. Each test writes the fake's fixture (a directory that Microsoft Graph serves under
// `az rest`) and reads back the argument vectors it received.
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
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "azure/azure_cli.hpp"
#include "settings/settings.hpp"
#include "support/connector_fixture.hpp"
#include "testsupport/matchers.hpp"
#include "testsupport/temp_dir.hpp"

namespace connector::azure {
namespace {

using namespace testsupport::matchers;
using Args = std::vector<std::string>;
using Names = std::set<std::string>;

constexpr char kLoginName[] = "vorn-admin@example.test";
constexpr char kAppId[] = "5c9d2e11-0000-4000-8000-000000000001";
constexpr char kGraph[] = "https://graph.microsoft.com/v1.0/";
const std::string kDirectory =
    connector_test::AzureDirectory({"alice", "bob", "carol", "dave", "erin"}, "s3cret pass") +
    R"(  - {objectId: id-frank, mailNickname: Frank}
  - {objectId: id-nonick}
groups:
  - {objectId: grp-direct, displayName: Direct, members: [id-carol]}
  - {objectId: grp-outer, displayName: Outer, members: [grp-inner]}
  - {objectId: grp-inner, displayName: Inner, members: [id-dave, grp-outer, sp-robot]}
  - {objectId: grp-nonick, displayName: No nickname, members: [id-alice, id-nonick]}
servicePrincipals:
  - displayName: Velmora Vorn
    objectId: 5c9d2e11-0000-4000-8000-000000000001
    appRoleAssignedTo: [id-bob, id-alice, grp-direct, grp-outer, sp-robot, id-bob]
  - {displayName: "Vorn \"Prod\" 'EU' $HOME; rm x", objectId: sp-odd, appRoleAssignedTo: [id-erin]}
  - {displayName: Unassigned App, objectId: sp-none}
  - {displayName: Twin, objectId: sp-twin-1}
  - {displayName: Twin, objectId: sp-twin-2}
  - {displayName: Robot, objectId: sp-robot}
)";

Args Get(const std::string& uri) {
  return {"rest", "--method", "GET", "--uri", uri, "--output", "json"};
}
Args GetEventually(const std::string& uri) {
  auto args = Get(uri);
  args.insert(args.end(), {"--headers", "ConsistencyLevel=eventual"});
  return args;
}
std::string FindApp(const std::string& encoded_name) {
  return std::string(kGraph) + "servicePrincipals?$filter=displayName%20eq%20%27" + encoded_name +
         "%27&$select=id,displayName&$top=999";
}
std::string Assignments(const std::string& id = kAppId) {
  return std::string(kGraph) + "servicePrincipals/" + id +
         "/appRoleAssignedTo?$select=principalId,principalType&$top=999";
}
std::string GroupUsers(const std::string& id) {
  return std::string(kGraph) + "groups/" + id +
         "/transitiveMembers/microsoft.graph.user?$select=id,mailNickname&$top=999&$count=true";
}
// The password travels joined to its option, so that one beginning with "-" still parses.
Args LoginWith(const std::string& password) {
  return {"login", "-u", kLoginName, "--password=" + password};
}

AssignedPrincipal User(std::string id) { return {std::move(id), "User"}; }
AssignedPrincipal Group(std::string id) { return {std::move(id), "Group"}; }

MATCHER_P2(Principal, id, type, "") { return arg.id == id && arg.type == type; }

// `count` users u0..u<count-1> (nicknames user0...) all assigned to "Velmora Vorn".
std::string ManyAssignedUsers(int count, const std::string& extra = "") {
  std::string yaml = extra + "users:\n";
  std::string ids;
  for (int i = 0; i < count; ++i) {
    yaml +=
        "  - {objectId: u" + std::to_string(i) + ", mailNickname: user" + std::to_string(i) + "}\n";
    ids += (i ? ", u" : "u") + std::to_string(i);
  }
  return yaml + "servicePrincipals:\n  - {displayName: Velmora Vorn, objectId: sp-1, " +
         "appRoleAssignedTo: [" + ids + "]}\n";
}

class AzureCliTest : public testing::Test {
 protected:
  void SetUp() override {
    runner_.emplace(dir_ / "fixture.yaml", dir_ / "az.log");
    WriteFixture(kDirectory);
    // Debug entries too: a successful command's standard error is one.
    logger_.SetLevel(platform::log::Level::kDebug);
    logger_.SetWriter([this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_ += line;
    });
    MakeCli();
    // Settings come from the test alone, never from the host's environment.
    config_.SetEnvironment([this](const std::string& key) -> std::optional<std::string> {
      const auto found = environment_.find(key);
      if (found == environment_.end()) return std::nullopt;
      return found->second;
    });
  }
  // The adapter on the fake `az`, or with `found` false on a program that is not there.
  void MakeCli(bool found = true, Terminal terminal = {}) {
    cli_.emplace(*runner_, found ? connector_test::FakeAzProgram() : dir_ / "az", config_, logger_,
                 terminal);
  }
  void UseFake(bool found) { MakeCli(found); }
  AzureCLI& cli() { return *cli_; }
  // What the adapter logged since the last call.
  std::string Logged() {
    std::lock_guard lock(log_mutex_);
    return std::exchange(log_, "");
  }
  void WriteFixture(const std::string& yaml) { std::ofstream(dir_ / "fixture.yaml") << yaml; }
  void WriteFixtureWithFaults(const std::string& faults) {
    WriteFixture(std::string(kDirectory) + "faults:\n" + faults);
  }
  void ClearLog() { std::filesystem::remove(dir_ / "az.log"); }

  // The argument vectors the fake received, in order.
  std::vector<Args> Received() const {
    std::vector<Args> commands;
    std::ifstream log(dir_ / "az.log");
    for (std::string line; std::getline(log, line);) {
      commands.push_back(nlohmann::json::parse(line).get<Args>());
    }
    return commands;
  }

  // Both reads of the assigned users' names, as the reconciliation makes them.
  platform::Result<Names> AssignedNames(const std::string& app = "Velmora Vorn") {
    const auto principals = cli().GetAppAssignedUsers(app);
    if (!principals) return std::unexpected(principals.error());
    return cli().GetAssignedUsersNames(*principals);
  }

  const testsupport::TempDir dir_{"azure-cli-test"};
  std::map<std::string, std::string> environment_;
  platform::ConfigStore config_;
  platform::log::Logger logger_;
  std::optional<connector_test::FakeAzRunner> runner_;
  std::optional<AzureCLI> cli_;
  std::mutex log_mutex_;
  std::string log_;
};

TEST_F(AzureCliTest, ReadsRunTheirExactArgumentVectors) {
  const auto principals = cli().GetAppAssignedUsers("Velmora Vorn");
  ASSERT_TRUE(principals) << principals.error().message;
  // In Graph's order, each principal once (bob holds two roles).
  EXPECT_THAT(*principals,
              ElementsAre(Principal("id-bob", "User"), Principal("id-alice", "User"),
                          Principal("grp-direct", "Group"), Principal("grp-outer", "Group"),
                          Principal("sp-robot", "ServicePrincipal")));
  const auto names = cli().GetAssignedUsersNames(*principals);
  ASSERT_TRUE(names) << names.error().message;
  // Directly, through a group and through a nested group; the service principal is nobody.
  EXPECT_EQ(*names, (Names{"alice", "bob", "carol", "dave"}));

  EXPECT_THAT(
      Received(),
      ElementsAre(
          Get(FindApp("Velmora%20Vorn")), Get(Assignments()),
          Get(std::string(kGraph) + "users?$filter=id%20in%20%28%27id-bob%27%2C%27id-alice%27%29"
                                    "&$select=id,mailNickname"),
          GetEventually(GroupUsers("grp-direct")), GetEventually(GroupUsers("grp-outer"))));
}

TEST_F(AzureCliTest, GraphAddressComesFromTheSetting) {
  WriteFixture(std::string(kDirectory) + "graphUrl: https://graph.sovereign.test\n");
  config_.Set(settings::kAzureGraphUrl, "https://graph.sovereign.test//");
  const auto names = AssignedNames();
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(*names, (Names{"alice", "bob", "carol", "dave"}));
  for (const auto& args : Received()) {
    EXPECT_THAT(args.at(4), StartsWith("https://graph.sovereign.test/v1.0/"));
  }
}

TEST_F(AzureCliTest, AppNameWithBlanksAndQuotesIsOneEncodedLiteral) {
  const std::string name = "Vorn \"Prod\" 'EU' $HOME; rm x";
  const auto principals = cli().GetAppAssignedUsers(name);
  ASSERT_TRUE(principals) << principals.error().message;
  EXPECT_THAT(*principals, ElementsAre(Principal("id-erin", "User")));
  // Single quotes doubled, then the whole expression percent-encoded.
  EXPECT_EQ(Received().at(0),
            Get(FindApp("Vorn%20%22Prod%22%20%27%27EU%27%27%20%24HOME%3B%20rm%20x")));
  EXPECT_EQ(Received().at(1), Get(Assignments("sp-odd")));
}

TEST_F(AzureCliTest, EveryPageIsRead) {
  // 150 assignments on pages of at most 100, although the adapter asks for 999.
  WriteFixture(ManyAssignedUsers(150, "maxPageSize: 100\n"));
  const auto principals = cli().GetAppAssignedUsers("Velmora Vorn");
  ASSERT_TRUE(principals) << principals.error().message;
  EXPECT_EQ(principals->size(), 150u);
  const auto names = cli().GetAssignedUsersNames(*principals);
  ASSERT_TRUE(names) << names.error().message;
  Names expected;
  for (int i = 0; i < 150; ++i) expected.insert("user" + std::to_string(i));
  EXPECT_EQ(*names, expected);

  const auto received = Received();
  ASSERT_EQ(received.size(), 1u + 2u + 10u);  // 150 ids in reads of 15
  EXPECT_EQ(received[1], Get(Assignments("sp-1")));
  EXPECT_THAT(received[2].at(4), StartsWith(Assignments("sp-1") + "&$skiptoken="));
}

TEST_F(AzureCliTest, ThousandAssignedUsersCostSeventyRuns) {
  WriteFixture(ManyAssignedUsers(1000));
  const auto names = AssignedNames();
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(names->size(), 1000u);
  // The service principal, two pages of 999 assignments, 67 reads of at most 15 users.
  EXPECT_EQ(Received().size(), 1u + 2u + 67u);
}

TEST_F(AzureCliTest, AssignedUsersThroughGroupsCount) {
  struct Case {
    std::vector<AssignedPrincipal> principals;
    Names names;
  };
  const Case cases[] = {
      {{User("id-alice")}, {"alice"}},
      {{Group("grp-direct")}, {"carol"}},
      {{Group("grp-outer")}, {"dave"}},  // nested, with a cycle back to itself
      {{Group("grp-inner"), User("id-dave")}, {"dave"}},
      {{{"sp-robot", "ServicePrincipal"}, {"id-erin", "Device"}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const auto names = cli().GetAssignedUsersNames(c.principals);
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(*names, c.names);
  }
  // 16 users take two reads: Graph takes at most 15 ids in one.
  ClearLog();
  std::vector<AssignedPrincipal> many;
  for (int i = 0; i < 16; ++i) many.push_back(User(i % 2 ? "id-alice" : "id-bob"));
  for (const auto* id : {"id-carol", "id-dave", "id-erin", "id-frank"}) many.push_back(User(id));
  ASSERT_TRUE(cli().GetAssignedUsersNames(many));
  EXPECT_EQ(Received().size(), 1u);  // six different ids
}

TEST_F(AzureCliTest, UnresolvedUsersMakeTheReadFail) {
  struct Case {
    std::vector<AssignedPrincipal> principals;
    std::string error;
  };
  const Case cases[] = {
      {{User("id-alice"), User("id-gone")},
       "reading the assigned users: the user id-gone is not in the directory's answer"},
      {{User("id-nonick")}, "reading the assigned users: the user id-nonick has no mail nickname"},
      {{Group("grp-nonick")},
       "reading the members of the group grp-nonick: the member id-nonick has no mail nickname"},
  };
  for (const auto& c : cases) {
    const auto names = cli().GetAssignedUsersNames(c.principals);
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().message, c.error);
  }
  const auto group = cli().GetAssignedUsersNames({Group("grp-gone")});
  ASSERT_FALSE(group);
  EXPECT_THAT(group.error().message,
              AllOf(StartsWith("reading the members of the group grp-gone: failed in executing "
                               "the azure command: az rest --method GET --uri " +
                               GroupUsers("grp-gone")),
                    HasSubstr("ERROR: Not Found("), HasSubstr("Request_ResourceNotFound")));
}

TEST_F(AzureCliTest, ApplicationMustHaveExactlyOneServicePrincipal) {
  const auto missing = cli().GetAppAssignedUsers("No Such App");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "failed in reading the app id: no service principal has the display name No Such App");
  EXPECT_EQ(Received().size(), 1u);  // no assignment read without an id

  ClearLog();
  const auto twins = cli().GetAppAssignedUsers("Twin");
  ASSERT_FALSE(twins);
  EXPECT_EQ(twins.error().message,
            "failed in reading the app id: 2 service principals have the display name Twin");
  EXPECT_EQ(Received().size(), 1u);

  const auto nobody = cli().GetAppAssignedUsers("Unassigned App");
  ASSERT_TRUE(nobody) << nobody.error().message;
  EXPECT_THAT(*nobody, IsEmpty());
}

// Each Graph read of the assigned users failing in turn: the error names the read.
TEST_F(AzureCliTest, EachFailingReadIsNamed) {
  struct Read {
    std::string fault;
    std::string what;
    std::string uri;
  };
  const Read reads[] = {
      {"rest servicePrincipals", "reading the service principal of the application Velmora Vorn",
       FindApp("Velmora%20Vorn")},
      {"rest appRoleAssignedTo", "reading the app-role assignments of the application Velmora Vorn",
       Assignments()},
      {"rest users", "reading the assigned users",
       std::string(kGraph) +
           "users?$filter=id%20in%20%28%27id-bob%27%2C%27id-alice%27%29&$select=id,mailNickname"},
      {"rest transitiveMembers", "reading the members of the group grp-direct",
       GroupUsers("grp-direct")},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.fault);
    const std::string command =
        "failed in executing the azure command: az rest --method GET --uri " + read.uri +
        " --output json";
    // A non-zero exit fails the read, whatever standard error says.
    WriteFixtureWithFaults("  " + read.fault + ": {deprecationWarning: true, exitStatus: 1}\n");
    auto names = AssignedNames();
    ASSERT_FALSE(names);
    EXPECT_THAT(names.error().message, StartsWith(read.what + ": " + command));
    EXPECT_THAT(names.error().message,
                EndsWith(": WARNING: This command has been deprecated and will be removed in a "
                         "future release."));

    // Exit status 0 with an answer that is no JSON fails it too.
    WriteFixtureWithFaults("  " + read.fault + ": {stdout: \"not json\"}\n");
    names = AssignedNames();
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().message,
              read.what + ": the answer for " + read.uri + " is not a Graph collection");
  }
}

TEST_F(AzureCliTest, GraphListTakesOnlyGraphCollections) {
  const std::string uri = std::string(kGraph) + "users?$select=id";
  struct Case {
    std::string stdout_text;
    std::optional<std::string> error;  // nullopt: success
    std::size_t elements = 0;
  };
  const Case cases[] = {
      {R"({"value": [{"id": "a"}, {"id": "b"}]})", std::nullopt, 2},
      {R"({"@odata.nextLink": null, "value": []})", std::nullopt, 0},
      {R"({"@odata.nextLink": "", "value": [1]})", std::nullopt, 1},
      {"", "the answer for " + uri + " is not a Graph collection"},
      {"[]", "the answer for " + uri + " is not a Graph collection"},
      {R"({"value": {}})", "the answer for " + uri + " is not a Graph collection"},
      {R"({"values": []})", "the answer for " + uri + " is not a Graph collection"},
      {R"({"value": []} {"value": []})", "the answer for " + uri + " is not a Graph collection"},
      {R"({"value": [], "@odata.nextLink": 5})",
       "the answer for " + uri + " has a next link that is no text"},
      // A next link back to a page already read would never end.
      {R"({"value": [1], "@odata.nextLink": ")" + uri + R"("})",
       "the answer for " + uri + " links back to the page " + uri},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdout_text);
    WriteFixture(std::string(kDirectory) +
                 "faults:\n  rest: {stdout: " + nlohmann::json(c.stdout_text).dump() + "}\n");
    const auto list = cli().GraphList(uri);
    if (c.error) {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().message, *c.error);
    } else {
      ASSERT_TRUE(list) << list.error().message;
      EXPECT_EQ(list->size(), c.elements);
    }
  }
}

TEST_F(AzureCliTest, ExitStatusAloneDecidesTheOutcome) {
  const Args args = Get(std::string(kGraph) + "users?$select=id");
  const std::string failed = "failed in executing the azure command: az rest --method GET --uri " +
                             std::string(kGraph) + "users?$select=id --output json";
  struct Case {
    std::string fault;
    std::optional<std::string> error;  // nullopt: the output is the result
    std::string debug;                 // logged at debug level on success
  };
  const Case cases[] = {
      {"{}", std::nullopt, ""},
      {"{deprecationWarning: true}", std::nullopt,
       "This command has been deprecated and will be removed in a future release."},
      {"{stderr: \"ERROR: odd but fine\\n\"}", std::nullopt, "ERROR: odd but fine"},
      {"{deprecationWarning: true, exitStatus: 1}",
       failed + ": WARNING: This command has been deprecated and will be removed in a future "
                "release."},
      {"{deprecationWarning: true, stderr: \"ERROR: also this\\n\", exitStatus: 2}",
       failed + ": WARNING: This command has been deprecated and will be removed in a future "
                "release.\nERROR: also this"},
      {"{stderr: \"  ERROR: throttled\\n\\n\", exitStatus: 1}", failed + ": ERROR: throttled"},
      {"{exitStatus: 1}", failed},
      {"{exitStatus: 137}", failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFixtureWithFaults("  rest: " + c.fault + "\n");
    const auto output = cli().ExecuteCmd(args);
    const auto logged = Logged();
    if (c.error) {
      ASSERT_FALSE(output);
      EXPECT_EQ(output.error().message, *c.error);
    } else {
      ASSERT_TRUE(output) << output.error().message;
      EXPECT_THAT(*output, HasSubstr("\"value\""));
      if (c.debug.empty()) {
        EXPECT_EQ(logged, "");
      } else {
        EXPECT_THAT(logged, AllOf(HasSubstr("level=debug"), HasSubstr(c.debug)));
      }
    }
  }
}

TEST_F(AzureCliTest, CliThatIsNotThereIsAFailedCommand) {
  UseFake(false);
  const auto output = cli().ExecuteCmd(Get("https://graph.microsoft.com/v1.0/users"));
  ASSERT_FALSE(output);
  // The command, then why it did not run.
  EXPECT_THAT(output.error().message,
              StartsWith("failed in executing the azure command: az rest --method GET --uri "
                         "https://graph.microsoft.com/v1.0/users --output json: "));
  const auto names = AssignedNames();
  ASSERT_FALSE(names);
  EXPECT_THAT(names.error().message,
              StartsWith("reading the service principal of the application Velmora Vorn: failed "
                         "in executing the azure command: az rest"));
}

TEST_F(AzureCliTest, DirectoryUsersAreTheCandidatesWithThatNicknameInAnyLetterCase) {
  const auto found = cli().FindDirectoryUsers(
      {"alice", "ALICE", "frank", "Frank", "nobody", "o'x", "", "alice", "dave"});
  ASSERT_TRUE(found) << found.error().message;
  // Graph compares without regard to case, and so does the reconciliation: each candidate comes
  // back as it was asked.
  EXPECT_EQ(*found, (Names{"ALICE", "Frank", "alice", "dave", "frank"}));
  const auto received = Received();
  EXPECT_EQ(received.size(), 7u);  // one read per different candidate, none for ""
  EXPECT_THAT(received,
              testing::Contains(
                  Get(std::string(kGraph) +
                      "users?$filter=mailNickname%20eq%20%27o%27%27x%27&$select=id,mailNickname")));

  ClearLog();
  EXPECT_THAT(cli().FindDirectoryUsers({}).value(), IsEmpty());
  EXPECT_THAT(Received(), IsEmpty());

  WriteFixtureWithFaults("  rest users: {exitStatus: 1, stderr: \"ERROR: Forbidden\\n\"}\n");
  const auto failed = cli().FindDirectoryUsers({"bob"});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message,
              AllOf(StartsWith("reading the directory user bob: failed in executing the azure "
                               "command: az rest --method GET --uri "),
                    EndsWith(": ERROR: Forbidden")));

  WriteFixtureWithFaults("  rest users: {stdout: \"not json\"}\n");
  const auto garbled = cli().FindDirectoryUsers({"bob"});
  ASSERT_FALSE(garbled);
  EXPECT_THAT(garbled.error().message,
              AllOf(StartsWith("reading the directory user bob: the answer for "),
                    EndsWith(" is not a Graph collection")));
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
    logger_.SetLevel(platform::log::Level::kInfo);
    MakeCli(true, {terminal_in_[0], terminal_out_[1]});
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
};

TEST_F(AzureLoginTest, ConfiguredPasswordLogsInWithoutPrompt) {
  ASSERT_EQ(write(terminal_in_[1], "typed\n", 6), 6);
  const auto login = cli().Login();
  ASSERT_TRUE(login) << login.error().message;
  // The fake logs the password redacted; it accepted the configured one.
  EXPECT_THAT(Received(), ElementsAre(LoginWith("<redacted>")));
  EXPECT_EQ(PrintedOnTerminal(), "");
  EXPECT_EQ(Logged(), "");
  char unread[8] = {};
  EXPECT_EQ(read(terminal_in_[0], unread, sizeof unread), 6);
}

TEST_F(AzureLoginTest, AlreadyLoggedInRunsNothing) {
  cli().IsLogin = true;
  environment_.clear();
  EXPECT_TRUE(cli().Login());
  EXPECT_THAT(Received(), IsEmpty());
}

TEST_F(AzureLoginTest, WarningsOfASuccessfulLoginAreLoggedWithoutThePassword) {
  const std::string faults[] = {
      "{login: {stderr: \"WARNING: password logins will need MFA\\n\"}}",
      "{login: {deprecationWarning: true}}",
      // Whatever the CLI says, the password never reaches the log.
      "{login: {stderr: \"WARNING: password logins will need MFA (s3cret pass)\\n\"}}",
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault);
    WriteFixture(std::string(kDirectory) + "faults: " + fault + "\n");
    const auto login = cli().Login();
    ASSERT_TRUE(login) << login.error().message;
    const auto logged = Logged();
    EXPECT_THAT(logged, AllOf(HasSubstr("level=warning"), HasSubstr("WARNING: "),
                              Not(HasSubstr("s3cret"))));
  }
}

// What the CLI reports decides the kind: Azure AD's refusal (its "AADSTS" code) is kRefused, which
// the loop does not present again soon; a failure that left the credential unjudged is
// kUnavailable.
TEST_F(AzureLoginTest, ErrorTextsAndKinds) {
  using platform::ErrorKind;
  struct Case {
    std::string password;
    std::string faults;
    std::string error;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"wrong", "{}", "error in validating credentials due to invalid username or password",
       ErrorKind::kRefused},
      {"s3cret pass",
       "{login: {stderr: \"ERROR: AADSTS50053: The account is locked\\n\", exitStatus: 1}}",
       "ERROR: AADSTS50053: The account is locked", ErrorKind::kRefused},
      {"s3cret pass", "{login: {stderr: \"ERROR: tenant unreachable\\n\", exitStatus: 1}}",
       "ERROR: tenant unreachable", ErrorKind::kUnavailable},
      {"s3cret pass",
       "{login: {stderr: \"ERROR: HTTPSConnectionPool(host='login.microsoftonline.com', "
       "port=443): Max retries exceeded\\n\", exitStatus: 1}}",
       "ERROR: HTTPSConnectionPool(host='login.microsoftonline.com', port=443): Max retries "
       "exceeded",
       ErrorKind::kUnavailable},
      // Only Azure AD's code counts, not the letters alone.
      {"s3cret pass", "{login: {stderr: \"ERROR: AADSTS service down\\n\", exitStatus: 1}}",
       "ERROR: AADSTS service down", ErrorKind::kUnavailable},
      {"s3cret pass", "{login: {deprecationWarning: true, exitStatus: 1}}",
       "WARNING: This command has been deprecated and will be removed in a future release.",
       ErrorKind::kUnavailable},
      {"s3cret pass", "{login: {stderr: \"ERROR: bad s3cret pass\\n\", exitStatus: 1}}",
       "ERROR: bad <redacted>", ErrorKind::kUnavailable},
      {"s3cret pass", "{login: {exitStatus: 1}}", "failed in executing the azure login command",
       ErrorKind::kUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    environment_["AZURE_ADMIN_LOGIN_PASSWORD"] = c.password;
    WriteFixture(std::string(kDirectory) + "faults: " + c.faults + "\n");
    const auto login = cli().Login();
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message, c.error);
    EXPECT_EQ(login.error().kind, c.kind);
    EXPECT_THAT(login.error().message, Not(HasSubstr(c.password)));
  }
  EXPECT_THAT(Logged(), Not(HasSubstr("s3cret")));

  // A password that occurs in the CLI's message does not hide which message it was.
  WriteFixture(std::string(kDirectory) + "faults: {}\n");
  environment_["AZURE_ADMIN_LOGIN_PASSWORD"] = "a";
  const auto short_password = cli().Login();
  ASSERT_FALSE(short_password);
  EXPECT_EQ(short_password.error().message,
            "error in validating credentials due to invalid username or password");

  // An `az` that does not start judged nothing.
  MakeCli(false, {terminal_in_[0], terminal_out_[1]});
  const auto not_found = cli().Login();
  ASSERT_FALSE(not_found);
  EXPECT_THAT(not_found.error().message,
              StartsWith("failed in executing the azure login command: "));
  EXPECT_EQ(not_found.error().kind, ErrorKind::kUnavailable);
}

TEST_F(AzureLoginTest, TenantMakesItAServicePrincipalLogin) {
  WriteFixture("login: {name: 0f6d2c1a-client, password: \"client secret\", tenant: tenant-1}\n");
  environment_["AZURE_ADMIN_LOGIN_NAME"] = "0f6d2c1a-client";
  environment_["AZURE_ADMIN_LOGIN_PASSWORD"] = "client secret";
  environment_["AZURE_TENANT_ID"] = "tenant-1";
  const auto login = cli().Login();
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_THAT(Received(), ElementsAre(Args{"login", "--service-principal", "-u", "0f6d2c1a-client",
                                           "--password=<redacted>", "--tenant", "tenant-1"}));

  environment_["AZURE_TENANT_ID"] = "tenant-2";
  const auto other_tenant = cli().Login();
  ASSERT_FALSE(other_tenant);
  EXPECT_EQ(other_tenant.error().message, "ERROR: AADSTS90002: Tenant 'tenant-2' not found.");
  EXPECT_EQ(other_tenant.error().kind, platform::ErrorKind::kRefused);

  environment_["AZURE_TENANT_ID"] = "tenant-1";
  environment_["AZURE_ADMIN_LOGIN_PASSWORD"] = "wrong secret";
  const auto wrong = cli().Login();
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().message, HasSubstr("AADSTS7000215: Invalid client secret"));
  EXPECT_THAT(wrong.error().message, Not(HasSubstr("wrong secret")));
  EXPECT_EQ(wrong.error().kind, platform::ErrorKind::kRefused);

  // Without the tenant the same credentials are taken for a user's, which the directory refuses.
  environment_.erase("AZURE_TENANT_ID");
  environment_["AZURE_ADMIN_LOGIN_PASSWORD"] = "client secret";
  const auto as_user = cli().Login();
  ASSERT_FALSE(as_user);
  EXPECT_EQ(as_user.error().message,
            "error in validating credentials due to invalid username or password");
  EXPECT_EQ(Received().back(), (Args{"login", "-u", "0f6d2c1a-client", "--password=<redacted>"}));
}

// Runs commands through another runner and keeps every argument vector as it was given.
class RecordingRunner final : public platform::CommandRunner {
 public:
  explicit RecordingRunner(platform::CommandRunner& inner) : inner_(inner) {}
  platform::Result<platform::ProcessResult> Run(
      const std::vector<std::string>& argv,
      std::optional<std::chrono::milliseconds> time_limit) override {
    seen.push_back(argv);
    return inner_.Run(argv, time_limit);
  }
  std::vector<Args> seen;

 private:
  platform::CommandRunner& inner_;
};

TEST_F(AzureLoginTest, CertificateLoginPutsNoSecretOnTheCommandLine) {
  const std::string key_text = "k3y-material-0123";
  const std::string pem = "-----BEGIN PRIVATE KEY-----\n" + key_text + "\n-----END PRIVATE KEY-----\n";
  const std::string file = dir_.path() / "sp.pem";
  std::ofstream(file) << pem;
  environment_["AZURE_ADMIN_LOGIN_NAME"] = "0f6d2c1a-client";
  environment_["AZURE_ADMIN_LOGIN_PASSWORD"] = "client secret";  // set, and not used
  environment_["AZURE_TENANT_ID"] = "tenant-1";
  environment_["AZURE_CERTIFICATE_PATH"] = file;
  const struct {
    std::string version;
    std::string option;
  } cases[] = {{"2.45.0", "--password"}, {"2.67.0", "--certificate"}, {"3.0.1", "--certificate"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    WriteFixture("cliVersion: \"" + c.version +
                 "\"\nlogin: {name: 0f6d2c1a-client, password: \"client secret\", tenant: tenant-1, "
                 "certificate: " + nlohmann::json(pem).dump() + "}\n");
    RecordingRunner recorder(*runner_);
    AzureCLI cli(recorder, connector_test::FakeAzProgram(), config_, logger_);
    const auto login = cli.Login();
    ASSERT_TRUE(login) << login.error().message;
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[0], (Args{connector_test::FakeAzProgram(), "version", "--output", "json"}));
    const Args expected = {connector_test::FakeAzProgram(), "login", "--service-principal", "-u",
                           "0f6d2c1a-client", c.option, file, "--tenant", "tenant-1"};
    EXPECT_EQ(recorder.seen[1], expected);
    for (const auto& argument : recorder.seen[1]) {
      EXPECT_THAT(argument, AllOf(Not(HasSubstr("client secret")), Not(HasSubstr(key_text))));
    }
  }
  EXPECT_EQ(PrintedOnTerminal(), "");  // no prompt

  // A certificate is a service principal's: without its tenant nothing runs.
  environment_.erase("AZURE_TENANT_ID");
  ClearLog();
  const auto no_tenant = cli().Login();
  ASSERT_FALSE(no_tenant);
  EXPECT_THAT(no_tenant.error().message, HasSubstr("AZURE_CERTIFICATE_PATH needs AZURE_TENANT_ID"));
  EXPECT_EQ(no_tenant.error().kind, platform::ErrorKind::kInvalid);
  EXPECT_THAT(Received(), IsEmpty());
}

// The credential's digest changes with whatever the next login presents, and never holds the
// secret.
TEST_F(AzureLoginTest, CredentialChangesWithWhatTheLoginPresents) {
  const std::string file = dir_.path() / "sp.pem";
  std::ofstream(file) << "first";
  const std::string first = cli().LoginCredential();
  EXPECT_THAT(first, AllOf(Not(IsEmpty()), Not(HasSubstr("s3cret"))));
  EXPECT_EQ(cli().LoginCredential(), first);  // nothing changed

  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"password", [&] { environment_["AZURE_ADMIN_LOGIN_PASSWORD"] = "other pass"; }},
      {"login name", [&] { environment_["AZURE_ADMIN_LOGIN_NAME"] = "other@example.test"; }},
      {"tenant", [&] { environment_["AZURE_TENANT_ID"] = "tenant-1"; }},
      {"certificate", [&] { environment_["AZURE_CERTIFICATE_PATH"] = file; }},
      // The same path with a certificate put in its place.
      {"certificate file",
       [&] {
         std::filesystem::last_write_time(
             file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
       }},
  };
  std::set<std::string> seen = {first};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_TRUE(seen.insert(cli().LoginCredential()).second);
  }
}

TEST_F(AzureLoginTest, APasswordBeginningWithADashParses) {
  WriteFixture(connector_test::AzureDirectory({}, "-p dash first"));
  environment_["AZURE_ADMIN_LOGIN_NAME"] = connector_test::kAzureLoginName;
  environment_["AZURE_ADMIN_LOGIN_PASSWORD"] = "-p dash first";
  const auto login = cli().Login();
  ASSERT_TRUE(login) << login.error().message;
}

// Without a password nothing runs and nothing is asked: the loop's logins never prompt.
TEST_F(AzureLoginTest, LoginWithoutPasswordOrLoginNameRunsNothingAndEndsNothing) {
  struct Case {
    const char* name;
    const char* unset;
    std::string error;
  };
  const Case cases[] = {
      {"no password", "AZURE_ADMIN_LOGIN_PASSWORD",
       "AZURE_ADMIN_LOGIN_PASSWORD is not set: set it in the service's environment (the password "
       "is asked for on the terminal only when the connector starts there)"},
      {"no login name", "AZURE_ADMIN_LOGIN_NAME",
       "the field AZURE_ADMIN_LOGIN_NAME in the config file is empty. Please add your azure "
       "administrator login name to the config file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment_["AZURE_ADMIN_LOGIN_NAME"] = kLoginName;
    environment_["AZURE_ADMIN_LOGIN_PASSWORD"] = "s3cret pass";
    environment_.erase(c.unset);
    ASSERT_EQ(write(terminal_in_[1], "s3cret pass\n", 12), 12);
    const auto login = cli().Login();
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message, c.error);
    EXPECT_EQ(login.error().kind, platform::ErrorKind::kInvalid);
    EXPECT_THAT(Received(), IsEmpty());
    EXPECT_EQ(PrintedOnTerminal(), "");
    EXPECT_THAT(Logged(), Not(HasSubstr("level=fatal")));
    // Nothing read what a person might have typed.
    char unread[16] = {};
    EXPECT_EQ(read(terminal_in_[0], unread, sizeof unread), 12);
  }
}

TEST_F(AzureLoginTest, AskingWithoutATerminalPrintsNothingAndKeepsNothing) {
  environment_.erase("AZURE_ADMIN_LOGIN_PASSWORD");
  ASSERT_EQ(write(terminal_in_[1], "s3cret pass\n", 12), 12);
  const auto asked = cli().AskPassword();
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().message,
            "no password is configured, and standard input is no terminal to ask for it on");
  EXPECT_EQ(PrintedOnTerminal(), "");
  EXPECT_EQ(config_.GetString(settings::kAzureAdminLoginPassword), "");
  EXPECT_FALSE(cli().Login());
  EXPECT_THAT(Received(), IsEmpty());
}

// The password prompt on a pseudo-terminal, as an operator sees it.
class AzurePromptTest : public AzureLoginTest {
 protected:
  void SetUp() override {
    AzureLoginTest::SetUp();
    environment_.erase("AZURE_ADMIN_LOGIN_PASSWORD");
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    MakeCli(true, {slave_, slave_});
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
  // Types `line` at AskPassword's prompt once the reader has switched echo off, as a person at
  // the prompt would; then logs in when the answer was kept.
  platform::Result<> LoginTyping(const std::string& line) {
    platform::Result<> result;
    std::thread login([&] {
      result = cli().AskPassword();
      if (result) result = cli().Login();
    });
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
  EXPECT_EQ(config_.GetString(settings::kAzureAdminLoginPassword), "s3cret pass");
  EXPECT_THAT(Received(), ElementsAre(LoginWith("<redacted>")));
  EXPECT_THAT(screen_, Not(HasSubstr("s3cret")));
  EXPECT_THAT(screen_, HasSubstr("Enter: \r\n"));  // the line end after the answer
  EXPECT_TRUE(EchoIsOn());                         // restored after reading

  // The kept password serves the next login, and a second ask asks nothing.
  screen_.clear();
  ASSERT_TRUE(cli().AskPassword());
  ASSERT_TRUE(cli().Login());
  EXPECT_EQ(Received().size(), 2u);
  EXPECT_FALSE(WaitForScreen("Enter", std::chrono::milliseconds(100)));
}

TEST_F(AzurePromptTest, BlanksPassTheEmptinessTestAndLogInWithAnEmptyPassword) {
  const auto login = LoginTyping("   \n");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message,
            "error in validating credentials due to invalid username or password");
  EXPECT_THAT(Received(), ElementsAre(LoginWith("")));
  EXPECT_TRUE(config_.IsSet(settings::kAzureAdminLoginPassword));
  EXPECT_EQ(config_.GetString(settings::kAzureAdminLoginPassword), "");
}

TEST_F(AzurePromptTest, EmptyLineIsRefusedBeforeTheCliRuns) {
  const auto login = LoginTyping("\n");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message, "please enter a valid password");
  EXPECT_THAT(Received(), IsEmpty());
  // Nothing was kept: the loop's login fails without asking again.
  screen_.clear();
  EXPECT_EQ(cli().Login().error().kind, platform::ErrorKind::kInvalid);
  EXPECT_FALSE(WaitForScreen("Enter", std::chrono::milliseconds(100)));
  EXPECT_THAT(Received(), IsEmpty());
}

}  // namespace
}  // namespace connector::azure
