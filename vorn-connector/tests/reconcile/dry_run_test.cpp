// `vorn-connector reconcile --dry-run`, the real program against the simulator and the fake Azure
// CLI of loop_fixture.hpp: the plan it prints (role changes, deletions, refusals, failed reads),
// that it writes nothing (the simulator's journal holds reads, logins and logouts only) and that
// it never prompts.
#include <gmock/gmock.h>

#include "loop_fixture.hpp"
#include "support/by_hand.hpp"

namespace loop_test {
namespace {

using testing::HasSubstr;
using testing::Not;

// What the deleted-user pass leaves alone in the fixture's directory: api-admin and ops are made
// by hand (ops though the directory has a user ops, not assigned); dave and frank are backed by
// LDAP users that no directory user stands for.
const std::string kLeftAloneText =
    "left alone api-admin: hand_made: made by hand, no LDAP user behind it: only administrators of "
    "directory users are deleted, and the directory is not read for it\n"
    "left alone ops: hand_made: made by hand, no LDAP user behind it: only administrators of "
    "directory users are deleted, and the directory is not read for it\n"
    "left alone dave: no_directory_user: backed by an LDAP user, but no directory user has its "
    "name: Azure AD does not say it left\n"
    "left alone frank: no_directory_user: backed by an LDAP user, but no directory user has its "
    "name: Azure AD does not say it left\n";

class DryRunTest : public ProgramTest {
 protected:
  testsupport::ProgramRun Reconcile(std::vector<std::string> flags, const testsupport::Settings& settings = {},
                const testsupport::Environment& env = {}) {
    std::vector<std::string> argv = {testsupport::BuiltProgram("vorn-connector/vorn-connector"),
                                     "reconcile", "--config", WriteConfig(settings)};
    argv.insert(argv.end(), flags.begin(), flags.end());
    auto run = testsupport::RunToEnd(argv, ProgramEnvironment(env), stack_.dir().string(),
                                     std::chrono::minutes(2));
    EXPECT_TRUE(run.started) << "vorn-connector reconcile cannot be started";
    return run;
  }

  // The requests of the journal that are neither a read nor a login or logout.
  static std::vector<std::string> Writes() {
    std::vector<std::string> writes;
    for (const Json& request : Journal()) {
      const std::string route = request.value("route", "");
      if (request.value("method", "") != "GET" && route != "POST login" && route != "PUT logout") {
        writes.push_back(route);
      }
    }
    return writes;
  }
  // The number of journalled requests of each route.
  static std::map<std::string, int> RequestsByRoute() {
    std::map<std::string, int> counts;
    for (const Json& request : Journal()) ++counts[request.value("route", "")];
    return counts;
  }
  // The names the fake `az` was asked to find in the directory, in order.
  std::vector<std::string> NicknameReads() const {
    std::vector<std::string> names;
    constexpr std::string_view kQuery = "mailNickname%20eq%20%27";
    for (const auto& command : ProgramAzCommands()) {
      for (const std::string& argument : command) {
        const auto at = argument.find(kQuery);
        if (at == std::string::npos) continue;
        const auto start = at + kQuery.size();
        names.push_back(argument.substr(start, argument.find("%27", start) - start));
      }
    }
    return names;
  }
  static long long Logins() {
    long long logins = 0;
    for (const Json& request : Journal()) logins += request.value("route", "") == "POST login";
    return logins;
  }
};

TEST_F(DryRunTest, PrintsThePlanOfBothPassesAndWritesNothing) {
  const Json seeded = sim().State();
  const testsupport::ProgramRun run = Reconcile({"--dry-run"});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  // alice's and bob's groups ask for more; ops is made by hand though an Editor member has its
  // name; carol, gina and Henry (the nickname henry, in other letter case) are no longer
  // assigned; the deletion limit (10) is not reached.
  EXPECT_EQ(run.out,
            "roles     alice: Viewer \u2192 Viewer, Editor; superuser false \u2192 false\n"
            "roles     bob: Viewer \u2192 Superuser; superuser false \u2192 true\n"
            "delete    carol (enabled; superuser false)\n"
            "delete    gina (enabled; superuser false)\n"
            "delete    Henry (enabled; superuser false)\n"
            "refused   roles ops: hand_made: not backed by the LDAP user " +
                connector_test::LdapUserUrl(sim(), "ops") + "\n" + kLeftAloneText +
                "plan: 2 role changes, 3 deletions, 1 refusal, 4 left alone; nothing was "
                "changed\n");
  EXPECT_EQ(sim().State(), seeded);
  EXPECT_THAT(Writes(), testing::IsEmpty());
  EXPECT_GE(Logins(), 1);
  EXPECT_EQ(sim().State().value("sessions", -1), 0);  // logged out at the end
  EXPECT_THAT(run.out + run.err, Not(HasSubstr(kAccessKey)));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr(connector_test::kAzurePassword)));
}

TEST_F(DryRunTest, JsonPlanAndTheDeletionLimit) {
  const testsupport::ProgramRun run = Reconcile({"--dry-run", "--json"}, {{"max_deletions_per_pass", "1"}});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;  // a refusal is a plan, not a failure
  const Json plan = Json::parse(run.out, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(plan.is_object()) << run.out;
  EXPECT_EQ(plan["complete"], true);
  EXPECT_EQ(plan["roles"][1], Json({{"admin", "bob"},
                                    {"roles_before", {"Viewer"}},
                                    {"roles_after", {"Superuser"}},
                                    {"superuser_before", false},
                                    {"superuser_after", true}}));
  EXPECT_EQ(plan["deletions"], Json::array());
  ASSERT_EQ(plan["refusals"].size(), 2u) << run.out;
  EXPECT_EQ(plan["refusals"][1],
            Json({{"action", "delete"},
                  {"admin", "carol, gina, Henry"},
                  {"refusal", "deletion_limit"},
                  {"reason", "the pass would delete more than MAX_DELETIONS_PER_PASS (1)"}}));
  EXPECT_EQ(plan["unreadable"], Json::array());
  // What the pass leaves alone is named even when the limit stops it.
  EXPECT_EQ(plan["left_alone"].size(), 4u) << run.out;
  EXPECT_THAT(Writes(), testing::IsEmpty());
}

// ops is made by hand and unassigned: its user is in the directory but not assigned to the
// application. The plan says the pass leaves it alone, and why, from reads the passes make anyway:
// no directory read for it or api-admin, and no management-center request beyond the passes' own.
TEST_F(DryRunTest, NamesTheAdministratorsThePassLeavesAloneAndWhy) {
  ASSERT_TRUE(sim().ClearRequests());
  const testsupport::ProgramRun run = Reconcile({"--dry-run", "--json"});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const Json plan = Json::parse(run.out, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(plan.is_object()) << run.out;
  const auto left = [](const std::string& admin, const std::string& reason) {
    return Json{{"admin", admin},
                {"reason", reason},
                {"why", reason == "hand_made"
                            ? "made by hand, no LDAP user behind it: only administrators of "
                              "directory users are deleted, and the directory is not read for it"
                            : "backed by an LDAP user, but no directory user has its name: Azure "
                              "AD does not say it left"}};
  };
  EXPECT_EQ(plan["left_alone"],
            Json::array({left("api-admin", "hand_made"), left("ops", "hand_made"),
                         left("dave", "no_directory_user"), left("frank", "no_directory_user")}));
  // Neither ops nor api-admin is deleted or refused a deletion.
  for (const Json& deletion : plan["deletions"]) {
    EXPECT_NE(deletion.value("admin", ""), "ops");
  }
  for (const Json& refusal : plan["refusals"]) {
    EXPECT_FALSE(refusal.value("action", "") == "delete" && refusal.value("admin", "") == "ops");
  }
  // The directory is asked only about the unassigned administrators backed by an LDAP user.
  EXPECT_THAT(NicknameReads(),
              testing::UnorderedElementsAre("carol", "dave", "frank", "gina", "Henry"));
  // The management center sees the passes' own reads and nothing more, in three sessions (a
  // login, the entry points and a logout each). The role pass: the roles, the listing twice, the
  // domain and its unit, the role groups, their 8 members and the records of alice, bob, carol
  // and ops, and the roles once more in the unit of each of the 2 role changes, as the running
  // pass reads them before it writes. The deleted-user pass: the listing and all 9 records, then the listing and the
  // records of the 3 it would delete (carol, gina, Henry).
  EXPECT_EQ(RequestsByRoute(), (std::map<std::string, int>{
                                   {"POST login", 3},
                                   {"GET api", 3},
                                   {"PUT logout", 3},
                                   {"GET role", 1 + 2},
                                   {"GET admin_user", 4},
                                   {"GET admin_user/{key}", 4 + 9 + 3},
                                   {"GET external_ldap_user_domain", 1},
                                   {"GET external_ldap_user_domain/{key}/browse", 1},
                                   {"GET external_ldap_user_group/{key}/browse", 4},
                                   {"GET external_ldap_user/{id}", 8},
                               }));
  EXPECT_THAT(Writes(), testing::IsEmpty());
}

TEST_F(DryRunTest, AReadThatFailsIsNamedAndExitsOne) {
  struct Case {
    std::string name;
    testsupport::Environment env;
    std::string unreadable;  // the line naming the failed read
  };
  const Case cases[] = {
      {"unknown application",
       {{"APP_NAME", "Missing App"}},
       "unreadable deleted-user pass: failed in reading the app id: no service principal has the "
       "display name Missing App\n"},
      // The dry run never waits at a password prompt.
      {"no Azure password",
       {{"AZURE_ADMIN_LOGIN_PASSWORD", ""}},
       "unreadable deleted-user pass: the Azure login failed: AZURE_ADMIN_LOGIN_PASSWORD is not "
       "set, and a dry run does not ask for it: set it in the environment\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim().ClearRequests());
    const testsupport::ProgramRun run = Reconcile({"--dry-run"}, {}, c.env);
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    // The role pass needs no Azure read: its plan stands.
    EXPECT_THAT(run.out, HasSubstr("roles     bob: Viewer \u2192 Superuser"));
    EXPECT_THAT(run.out, HasSubstr(c.unreadable));
    EXPECT_THAT(run.out, HasSubstr(", incomplete: a read failed; nothing was changed\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("Enter the current password")));
    EXPECT_THAT(Writes(), testing::IsEmpty());
  }

  // The management center refuses the role groups' unit: the role pass is unreadable.
  ASSERT_TRUE(sim().ArmFault(
      {{"route", "GET external_ldap_user_domain/{key}/browse"}, {"status", 503}, {"count", 1}}));
  const testsupport::ProgramRun run = Reconcile({"--dry-run"});
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("unreadable role pass: Error occur in reading the role groups"));
  EXPECT_THAT(run.out, HasSubstr("delete    carol"));
}

TEST_F(DryRunTest, WithoutDryRunItRefuses) {
  const testsupport::ProgramRun run = Reconcile({});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out,
            "reconcile only shows what the passes would do: the running service (vorn-connector "
            "run) is the only writer; run vorn-connector reconcile --dry-run\n");
  EXPECT_THAT(Journal(), testing::IsEmpty());
}

}  // namespace
}  // namespace loop_test
