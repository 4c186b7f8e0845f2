#include "fake_az.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fake_az {
namespace {

constexpr char kFixture[] = R"(
login: {name: admin@example.test, password: "pass word"}
graphUrl: https://graph.example.test/
users:
  - {objectId: u1, mailNickname: alice}
  - {objectId: u2, mailNickname: bob}
servicePrincipals:
  - {displayName: Velmora Vorn, objectId: sp1, appRoleAssignedTo: [u1]}
  - {displayName: Empty App, objectId: sp2}
)";

Fixture Parsed(const std::string& text) {
  std::string error;
  auto fixture = ParseFixture(text, error);
  EXPECT_TRUE(fixture) << error;
  return fixture.value_or(Fixture{});
}

TEST(FakeAzAnswers, KnownCommandsAnswerInTsv) {
  const auto fixture = Parsed(kFixture);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"ad", "user", "list", "--query", "[].mailNickname", "-o", "tsv"}, "alice\nbob\n"},
      {{"ad", "user", "show", "--id", "u2", "--query", "mailNickname", "-o", "tsv"}, "bob\n"},
      {{"ad", "sp", "list", "--display-name", "Velmora Vorn", "--query", "[].objectId", "-o",
        "tsv"},
       "sp1\n"},
      {{"ad", "sp", "list", "--display-name", "velmora vorn", "--query", "[].objectId", "-o",
        "tsv"},
       ""},
      {{"rest", "--method", "GET", "--uri",
        "https://graph.example.test/beta/servicePrincipals/sp1/appRoleAssignedTo", "--query",
        "value[].principalId", "-o", "tsv"},
       "u1\n"},
      {{"rest", "--method", "GET", "--uri",
        "https://graph.example.test/beta/servicePrincipals/sp2/appRoleAssignedTo", "--query",
        "value[].principalId", "-o", "tsv"},
       ""},
  };
  for (const auto& c : cases) {
    const auto answer = Respond(fixture, c.args);
    EXPECT_EQ(answer.out, c.out) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(answer.err, "");
    EXPECT_EQ(answer.exit_status, 0);
  }
}

TEST(FakeAzAnswers, MissingResourcesFailLikeTheCli) {
  const auto fixture = Parsed(kFixture);
  const auto user =
      Respond(fixture, {"ad", "user", "show", "--id", "", "--query", "mailNickname", "-o", "tsv"});
  EXPECT_EQ(user.exit_status, 3);
  EXPECT_NE(user.err.find("Resource '' does not exist"), std::string::npos);

  const auto two_ids =
      Respond(fixture, {"rest", "--method", "GET", "--uri",
                        "https://graph.example.test/beta/servicePrincipals/sp1\nsp2/"
                        "appRoleAssignedTo",
                        "--query", "value[].principalId", "-o", "tsv"});
  EXPECT_EQ(two_ids.exit_status, 1);
  EXPECT_TRUE(two_ids.err.starts_with("ERROR: Not Found(")) << two_ids.err;

  const auto other_host = Respond(fixture, {"rest", "--method", "GET", "--uri",
                                            "https://graph.other.test/beta/servicePrincipals/sp1/"
                                            "appRoleAssignedTo",
                                            "--query", "value[].principalId", "-o", "tsv"});
  EXPECT_EQ(other_host.exit_status, 1);
  EXPECT_EQ(other_host.out, "");
}

TEST(FakeAzAnswers, AnyOtherArgumentVectorIsAUsageError) {
  const auto fixture = Parsed(kFixture);
  const std::vector<std::vector<std::string>> unknown = {
      {},
      {"ad", "user", "list"},
      {"ad", "user", "list", "--query", "[].mailNickname", "-o", "json"},
      {"ad", "user", "list", "-o", "tsv", "--query", "[].mailNickname"},
      {"ad", "user", "list", "--query", "[].mailNickname", "-o", "tsv", "--all"},
      {"rest", "--method", "POST", "--uri", "x", "--query", "value[].principalId", "-o", "tsv"},
      {"login", "--username", "admin@example.test", "--password", "pass word"},
  };
  for (const auto& args : unknown) {
    const auto answer = Respond(fixture, args);
    EXPECT_EQ(answer.exit_status, 2) << answer.err;
    EXPECT_EQ(answer.out, "");
    EXPECT_TRUE(answer.err.starts_with("ERROR: ")) << answer.err;
    EXPECT_EQ(answer.err.find("pass word"), std::string::npos) << answer.err;
  }
}

TEST(FakeAzLogin, AcceptsOnlyTheFixtureCredentials) {
  const auto fixture = Parsed(kFixture);
  const auto good = Respond(fixture, {"login", "-u", "admin@example.test", "-p", "pass word"});
  EXPECT_EQ(good.exit_status, 0);
  EXPECT_EQ(good.err, "");
  EXPECT_NE(good.out.find("admin@example.test"), std::string::npos);

  for (const auto& [name, password] :
       std::vector<std::pair<std::string, std::string>>{{"admin@example.test", "pass"},
                                                        {"other@example.test", "pass word"},
                                                        {"admin@example.test", ""}}) {
    const auto bad = Respond(fixture, {"login", "-u", name, "-p", password});
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_NE(bad.err.find("Error validating credentials due to invalid username or password"),
              std::string::npos);
    EXPECT_EQ(bad.out, "");
  }
  EXPECT_EQ(Respond(Fixture{}, {"login", "-u", "", "-p", ""}).exit_status, 1);
}

TEST(FakeAzFaults, CommandEntryOverridesTheCommonOne) {
  const auto fixture = Parsed(std::string(kFixture) + R"(
faults:
  "*": {deprecationWarning: true, exitStatus: 4}
  ad user list: {exitStatus: 0, stderr: "extra\n"}
  ad user show: {deprecationWarning: false}
)");
  const auto list =
      Respond(fixture, {"ad", "user", "list", "--query", "[].mailNickname", "-o", "tsv"});
  EXPECT_EQ(list.out, "alice\nbob\n");
  EXPECT_EQ(list.err, std::string(kDeprecationWarning) + "extra\n");
  EXPECT_EQ(list.exit_status, 0);

  const auto show = Respond(
      fixture, {"ad", "user", "show", "--id", "u1", "--query", "mailNickname", "-o", "tsv"});
  EXPECT_EQ(show.out, "alice\n");
  EXPECT_EQ(show.err, "");
  EXPECT_EQ(show.exit_status, 4);

  // Faults never touch argument vectors the fake does not know.
  EXPECT_EQ(Respond(fixture, {"version"}).exit_status, 2);
}

TEST(FakeAzFixture, ShapeErrorsNameTheMember) {
  const std::pair<std::string, std::string> cases[] = {
      {"userz: []", "unknown member \"userz\""},
      {"users: {objectId: u1}", "users must be a list"},
      {"users: [{objectId: u1, nickname: x}]", "unknown member \"nickname\" in users[0]"},
      {"servicePrincipals: [{displayName: A, appRoleAssignedTo: u1}]",
       "servicePrincipals[0].appRoleAssignedTo must be a list"},
      {"faults: {ad user lists: {}}", "unknown member \"ad user lists\" in faults"},
      {"faults: {login: {exitStatus: often}}", "faults.login.exitStatus must be an integer"},
      {"login: [a, b]", "login must be a mapping"},
      {"users: [", ""},  // not YAML at all
  };
  for (const auto& [text, message] : cases) {
    std::string error;
    EXPECT_FALSE(ParseFixture(text, error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << text << " -> " << error;
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_TRUE(ParseFixture("", error)) << error;
  EXPECT_FALSE(LoadFixture("/nonexistent/fixture.yaml", error));
}

TEST(FakeAzRedaction, HidesEveryPasswordFormButKeepsAnEmptyOne) {
  EXPECT_EQ(Redacted({"login", "-u", "a", "-p", "secret"}),
            (std::vector<std::string>{"login", "-u", "a", "-p", "<redacted>"}));
  EXPECT_EQ(Redacted({"login", "-u", "a", "-p", ""}),
            (std::vector<std::string>{"login", "-u", "a", "-p", ""}));
  EXPECT_EQ(Redacted({"login", "--password", "secret", "--password=secret", "-psecret"}),
            (std::vector<std::string>{"login", "--password", "<redacted>", "--password=<redacted>",
                                      "-p<redacted>"}));
  // A password that looks like a flag is still the password.
  EXPECT_EQ(Redacted({"-p", "-p", "x"}), (std::vector<std::string>{"-p", "<redacted>", "x"}));
}

TEST(FakeAzFixture, DemoFixtureAssignsAliceAndBobOfFour) {
  std::string error;
  const auto fixture = LoadFixture(FAKE_AZ_EXAMPLES_DIR "/demo-fixture.yaml", error);
  ASSERT_TRUE(fixture) << error;
  EXPECT_EQ(
      Respond(*fixture, {"ad", "user", "list", "--query", "[].mailNickname", "-o", "tsv"}).out,
      "alice\nbob\ncarol\ndave\n");
  const auto app = Respond(*fixture, {"ad", "sp", "list", "--display-name", "Velmora Vorn",
                                      "--query", "[].objectId", "-o", "tsv"});
  ASSERT_EQ(app.exit_status, 0);
  const auto assigned =
      Respond(*fixture, {"rest", "--method", "GET", "--uri",
                         "https://graph.microsoft.com/beta/servicePrincipals/" +
                             app.out.substr(0, app.out.size() - 1) + "/appRoleAssignedTo",
                         "--query", "value[].principalId", "-o", "tsv"});
  std::string names;
  std::istringstream ids(assigned.out);
  for (std::string id; std::getline(ids, id);) {
    names += Respond(*fixture,
                     {"ad", "user", "show", "--id", id, "--query", "mailNickname", "-o", "tsv"})
                 .out;
  }
  EXPECT_EQ(names, "alice\nbob\n");
}

// The built program: its log lines, streams and exit status.
class FakeAzProgram : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fake-az-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "fixture.yaml") << kFixture;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  // Runs the program with `args` through a shell that redirects its streams to files.
  int RunAz(const std::vector<std::string>& args, const std::string& fixture_variable) {
    std::string command = fixture_variable + " FAKE_AZ_LOG=" + Quoted(dir_ / "az.log") + " " +
                          Quoted(FAKE_AZ_BIN_DIR "/az");
    for (const auto& arg : args) command += " " + Quoted(arg);
    command += " >" + Quoted(dir_ / "out") + " 2>" + Quoted(dir_ / "err");
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) {
    std::ifstream file(dir_ / name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::string FixtureVariable() { return "FAKE_AZ_FIXTURE=" + Quoted(dir_ / "fixture.yaml"); }

  std::filesystem::path dir_;
};

TEST_F(FakeAzProgram, LogsEveryArgumentVectorWithoutThePassword) {
  EXPECT_EQ(RunAz({"login", "-u", "admin@example.test", "-p", "pass word"}, FixtureVariable()), 0);
  EXPECT_EQ(RunAz({"login", "-u", "admin@example.test", "-p", "wrong one"}, FixtureVariable()), 1);
  EXPECT_EQ(Read("err").find("wrong one"), std::string::npos);
  EXPECT_EQ(
      RunAz({"ad", "user", "list", "--query", "[].mailNickname", "-o", "tsv"}, FixtureVariable()),
      0);
  EXPECT_EQ(Read("out"), "alice\nbob\n");
  EXPECT_EQ(RunAz({"ad", "sp", "list", "--display-name", "it's \"odd\" $HOME", "-p", "x y"},
                  FixtureVariable()),
            2);

  EXPECT_EQ(Read("az.log"),
            "[\"login\",\"-u\",\"admin@example.test\",\"-p\",\"<redacted>\"]\n"
            "[\"login\",\"-u\",\"admin@example.test\",\"-p\",\"<redacted>\"]\n"
            "[\"ad\",\"user\",\"list\",\"--query\",\"[].mailNickname\",\"-o\",\"tsv\"]\n"
            "[\"ad\",\"sp\",\"list\",\"--display-name\",\"it's \\\"odd\\\" $HOME\",\"-p\","
            "\"<redacted>\"]\n");
}

TEST_F(FakeAzProgram, WithoutAFixtureItSaysWhatToSet) {
  EXPECT_EQ(
      RunAz({"ad", "user", "list", "--query", "[].mailNickname", "-o", "tsv"}, "FAKE_AZ_FIXTURE="),
      2);
  EXPECT_NE(Read("err").find("set FAKE_AZ_FIXTURE"), std::string::npos);
  EXPECT_EQ(Read("out"), "");
}

}  // namespace
}  // namespace fake_az
