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
                connector_test::LdapUserUrl(sim(), "ops") +
                "\n"
                "plan: 2 role changes, 3 deletions, 1 refusal; nothing was changed\n");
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
