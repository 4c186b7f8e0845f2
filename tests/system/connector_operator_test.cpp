// What operators see of vorn-connector in the whole system: its health report (with a finished
// reconciliation round), the `check` command against the stack's management center and Azure AD,
// and the audit trail of changes made through SCIM, in both log formats.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "stack.hpp"

namespace system_test {
namespace {

// Runs vorn-connector as a real process against the stack and compares its answers, log lines and
// command output with exact expected values. The health and time-limit tests that need special
// settings start a second connector, reconciler_, from a configuration file of their own. The
// check test runs the command to its end several times, once as configured and then with one
// environment override per run. The audit test rewrites the configuration of the stack's own
// connector, so it sets a flag that makes TearDown put the file back. Changes in running processes
// are awaited by polling with Eventually, because configuration reloads, rounds and log output
// arrive on their own time.
constexpr char kFailDash[] = " \u2014 ";

// Cleanup sits in TearDown and not at the end of each test, because a failed ASSERT leaves the
// test body at once while TearDown still runs.
class ConnectorOperatorTest : public SystemTest {
 protected:
  void TearDown() override {
    if (reconciler_.pid() > 0) {
      // Asked before Kill, which would end the process anyway: a connector that died after the
      // last assertion of a test still fails that test, with its output in the message.
      EXPECT_TRUE(reconciler_.running()) << reconciler_.stdout_text() << reconciler_.stderr_text();
      reconciler_.Kill();
    }
    // The error_code overload does not throw, so trouble with this file cannot skip the steps
    // below. In most tests the file was not created, and removing a missing file is no error.
    std::error_code ignored;
    std::filesystem::remove(hold_file(), ignored);
    // The test changed a copy of the settings, so connector_settings() still holds the values to
    // write back for the tests that follow.
    if (rewrote_connector_config_) {
      stack().WriteConnectorConfig(stack().connector_config(), stack().connector_settings());
    }
    SystemTest::TearDown();
  }

  // Service principal reads are held while this file exists. The test and TearDown both take the
  // path from here, so a test that fails before releasing the hold still has it released.
  std::filesystem::path hold_file() { return stack().dir() / "hold-service-principal"; }

  testsupport::ChildProcess reconciler_;
  // Must be set before the first rewrite, or a failure in between would leave the changed file in
  // place.
  bool rewrote_connector_config_ = false;
};

TEST_F(ConnectorOperatorTest, HealthOfTheStackConnector) {
  const std::string url = Stack::ConnectorHealthUrl(stack().connector_settings().port);
  // Anyone may ask, and learns the status alone.
  const Answer open = Call("GET", url);
  EXPECT_EQ(open.status, 200) << open.body << open.error;
  // Compares the whole object, so one more member in the open answer, such as the LDAP domain,
  // fails the test.
  EXPECT_EQ(open.json(), Json({{"status", "ok"}}));
  EXPECT_FALSE(platform::http::FirstHeader(open.headers, "X-Connector-Proof").has_value());
  // The gateway's signed request gets the whole report.
  const auto health = Stack::ConnectorCall("GET", url);
  ASSERT_EQ(health.status, 200) << health.body << health.error;
  EXPECT_TRUE(health.proven);
  const Json body = health.json();
  EXPECT_EQ(body["status"], "ok");
  EXPECT_EQ(body["management_center"]["ok"], true);
  EXPECT_EQ(body["ldap"], Json({{"ok", true},
                                {"domain", "velmora-ad"},
                                {"domain_found", true},
                                {"users_unit_found", true}}));
  EXPECT_EQ(body["azure"], Json({{"ok", true}, {"logged_in", true}}));
  EXPECT_TRUE(body["last_pass"].is_null());  // its passes wait ten hours
  // Searches the raw text and not a parsed member, so the key is found wherever in the report it
  // might appear.
  EXPECT_THAT(health.body, Not(HasSubstr("demo-access-key")));
}

TEST_F(ConnectorOperatorTest, HealthReportsTheFinishedRoundWithItsCounts) {
  // alice and bob provisioned: both Viewer. The round to come gives bob Editor (his group) and
  // deletes carol and dave (not assigned).
  ASSERT_FALSE(stack().Provision(kAlice).empty());
  // Provision returns the new user's id, and an empty one means that the user was not created. The
  // counts expected at the end depend on both users being there, hence ASSERT.
  ASSERT_FALSE(stack().Provision(kBob).empty());

  // A second connector whose rounds follow each other. Its first round is held at the
  // deleted-user pass's first Azure read until it has been told to wait ten hours after it.
  std::ofstream(hold_file()) << "held";
  // The file was written above, before the hold is armed and the connector started. With the file
  // missing, the first round could run to its end before the settings are changed.
  stack().HoldServicePrincipalReads(hold_file());
  ConnectorSettings settings;  // port 0: it binds a free one
  settings.interval_minutes = 0;
  const auto config = stack().dir() / "operator-reconciler.yaml";
  stack().WriteConnectorConfig(config, settings);
  // Keeps the port that was really bound. The second WriteConnectorConfig below then names the
  // port in use instead of asking for a free one again.
  settings.port =
      stack().StartConnector(reconciler_, config, stack().dir() / "operator-reconciler-az.log");
  ASSERT_NE(settings.port, 0);
  // Bob's new role shows that the first round has done its role changes and has reached, or is
  // about to reach, the held read.
  ASSERT_TRUE(Eventually([&] {
    return stack().RolesOf(stack().Admin("bob")) == std::vector<std::string>{"Editor"};
  })) << reconciler_.stdout_text();
  const std::string health_url = Stack::ConnectorHealthUrl(settings.port);
  // The roles are already written here, yet the report shows no round: last_pass appears when a
  // round has finished, not when it starts.
  EXPECT_TRUE(Stack::ConnectorCall("GET", health_url).json()["last_pass"].is_null());

  // The long interval has to be in force before the held round ends. A second round would find
  // bob's role set and carol and dave gone, and its counts could replace the ones expected below.
  settings.interval_minutes = 600;
  // A marker to recognise the reload by: the host name comes back in the entry points. The
  // .invalid domain is reserved and does not resolve, which does no harm because the calls here go
  // to 127.0.0.1.
  settings.hostname = "reloaded.invalid";
  stack().WriteConnectorConfig(config, settings);
  const std::string entry_points =
      "http://127.0.0.1:" + std::to_string(settings.port) + "/api/v1/Entypoints";
  ASSERT_TRUE(Eventually([&] {
    return Stack::ConnectorCall("GET", entry_points)
        .json()
        .value("GetUsers", "")
        .starts_with("http://reloaded.invalid:");
  })) << "the reconciler did not read its new settings";
  // Lets the round go on, now that the new host name has proved the new interval to be read as
  // well.
  std::filesystem::remove(hold_file());

  // Declared outside the lambda so that the checks below look at the very answer that ended the
  // wait.
  Json health;
  ASSERT_TRUE(Eventually([&] {
    health = Stack::ConnectorCall("GET", health_url).json();
    // is_object() comes first because indexing an array or a string by name would throw and end
    // the test instead of polling again.
    return health.is_object() && health["last_pass"].is_object();
  })) << reconciler_.stdout_text();
  EXPECT_EQ(health["status"], "ok");
  EXPECT_EQ(health["azure"], Json({{"ok", true}, {"logged_in", true}}));
  Json pass = health["last_pass"];
  // The start time and the duration differ from run to run, so they are checked by form and range
  // and then erased, which leaves an object that can be compared whole. regex_match covers the
  // entire string: 2024-05-01T09:30:00Z passes, the same time with fractions of a second does not.
  EXPECT_TRUE(std::regex_match(pass.value("started_at", ""),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << pass.dump();
  EXPECT_GE(pass.value("duration_ms", -1), 0);
  pass.erase("started_at");
  pass.erase("duration_ms");
  // The one role written is bob's change to Editor. Alice is a Viewer already and adds nothing to
  // the count.
  EXPECT_EQ(pass, Json({{"outcome", "ok"}, {"roles_written", 1}, {"administrators_deleted", 2}}));
  EXPECT_TRUE(stack().Admin("carol").is_null());
  EXPECT_TRUE(stack().Admin("dave").is_null());
}

// A management center that takes the connection and never answers: the request ends at the
// connector's time limit with 502, and the next one is served.
TEST_F(ConnectorOperatorTest, AStalledManagementCenterFailsTheRequestAtTheTimeLimit) {
  ConnectorSettings settings;  // port 0: it binds a free one
  // One second keeps the test short and lies far below the delay armed below, so an answer can
  // only come from the time limit.
  settings.vorn_request_timeout_seconds = 1;
  const auto config = stack().dir() / "stalled.yaml";
  stack().WriteConnectorConfig(config, settings);
  const int port = stack().StartConnector(reconciler_, config, stack().dir() / "stalled-az.log");
  ASSERT_NE(port, 0);
  const std::string users = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/Users";

  // Ten minutes: longer than any test runs.
  ASSERT_TRUE(stack().ArmFault({{"route", "POST login"}, {"delay_ms", 600000}}));
  const Answer stalled = Stack::ConnectorCall("GET", users);
  EXPECT_EQ(stalled.status, 502) << stalled.body;
  const Answer next = Stack::ConnectorCall("GET", users);
  EXPECT_EQ(next.status, 200) << next.body;
  EXPECT_TRUE(next.json().is_array()) << next.body;
}

TEST_F(ConnectorOperatorTest, CheckCommandAgainstTheStack) {
  ConnectorSettings settings;
  settings.port = testsupport::FreePort();
  const auto config = stack().dir() / "check.yaml";
  stack().WriteConnectorConfig(config, settings);
  // Taken before the first check and compared after the last one, so that it covers the failing
  // runs too.
  const Json seeded = stack().State();

  const CheckRun healthy = stack().RunConnectorCheck(config);
  EXPECT_EQ(healthy.exit_status, 0) << healthy.out << healthy.err;
  const auto lines = healthy.lines();
  // ASSERT, because the lines are read by index up to 10 below.
  ASSERT_EQ(lines.size(), 11u) << healthy.out;
  // The marks "ok   ", "FAIL " and "--   " are each five characters wide, which is why the step
  // names further down start at position 5.
  for (const std::string& line : lines) EXPECT_THAT(line, StartsWith("ok   "));
  EXPECT_EQ(lines[0], "ok   configuration loaded: " + config.string());
  EXPECT_EQ(lines[5], "ok   LDAP domain found: \"velmora-ad\"");
  EXPECT_EQ(lines[6], "ok   \"AADDC Users\" unit found: 4 users; role groups: Viewer, Editor");
  EXPECT_EQ(lines[10],
            "ok   service principal found: \"Velmora Vorn\" with 1 assigned user and 1 assigned "
            "group");

  // One way to break the check: env overrides a single setting of the otherwise healthy
  // configuration, and the other two members say which lines must change because of it.
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string failed;                // the line of the failed step, up to the fix
    std::vector<std::string> skipped;  // the steps reported as skipped
  };
  // The skipped steps are those that depend on the failed one. A refused login takes five others
  // with it, a missing domain only the unit inside it. The service principal is the last step of
  // the report, so nothing is skipped after it.
  const Case cases[] = {
      {"wrong access key",
       {{"VORN.KEY", "not-the-access-key"}},
       "FAIL access key accepted: the management center refused the login: unexpected http "
       "status 401 received",
       {"entry points read", "LDAP authentication service found", "LDAP domain found",
        "\"AADDC Users\" unit found", "roles listed"}},
      {"missing LDAP domain",
       {{"LDAP_DOMAIN", "no-such-domain"}},
       "FAIL LDAP domain found: the management center has no LDAP domain \"no-such-domain\"",
       {"\"AADDC Users\" unit found"}},
      {"missing application",
       {{"APP_NAME", "No Such App"}},
       "FAIL service principal found: failed in reading the app id: no service principal has the "
       "display name No Such App",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckRun run = stack().RunConnectorCheck(config, c.env);
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    std::vector<std::string> failed;
    std::vector<std::string> skipped;
    for (const std::string& line : run.lines()) {
      if (line.starts_with("FAIL ")) failed.push_back(line);
      if (line.starts_with("--   ")) skipped.push_back(line);
    }
    // ElementsAre with one matcher demands exactly one FAIL line. Appending the dash to the
    // expected text makes the reason end there, so extra words before the suggested fix would fail
    // the case.
    ASSERT_THAT(failed, ElementsAre(StartsWith(c.failed + kFailDash))) << run.out;
    // Cuts the step's name out of the expected line. In "FAIL LDAP domain found: the..." the colon
    // is at 22, and 22 - 5 = 17 characters from position 5 give "LDAP domain found".
    const std::string step = c.failed.substr(5, c.failed.find(':') - 5);
    std::vector<std::string> expected_skips;
    for (const std::string& name : c.skipped) {
      expected_skips.push_back("--   " + name + ": skipped, " + step + " failed");
    }
    EXPECT_EQ(skipped, expected_skips) << run.out;
    // A failure does not shorten the report: failed and skipped steps keep their lines, so the
    // count equals that of the healthy run.
    EXPECT_EQ(run.lines().size(), 11u) << run.out;
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("not-the-access-key")));
  }
  EXPECT_THAT(healthy.out + healthy.err, Not(HasSubstr("demo-access-key")));
  EXPECT_THAT(healthy.out + healthy.err, Not(HasSubstr("demo-azure-password")));
  // Nothing changed, and every session the checks opened was closed.
  EXPECT_EQ(stack().State(), seeded);
}

TEST_F(ConnectorOperatorTest, ScimChangesAreAuditedInBothLogFormats) {
  ConnectorSettings settings = stack().connector_settings();
  rewrote_connector_config_ = true;
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON" : "text");
    stack().Restore();
    settings.log_json = json;
    stack().WriteConnectorConfig(stack().connector_config(), settings);
    // The format applies once the connector has read the file again; a request shows it.
    ASSERT_TRUE(Eventually([&] {
      // Remembers the length of the output before the request, so that this attempt judges only
      // lines written after it and not older ones in the previous format.
      const std::size_t from = stack().connector.stdout_text().size();
      Stack::ConnectorCall("GET",
                           "http://127.0.0.1:" + std::to_string(settings.port) + "/api/v1/Entypoints");
      const auto lines = LinesFrom(stack().connector.stdout_text(), from);
      // No new line yet means try again. Otherwise the newest line decides: it must begin with a
      // brace for JSON and must not for text.
      return !lines.empty() && lines.back().starts_with("{") == json;
    }));
    // Taken again after the polling, so the search below leaves out its requests and the whole of
    // the previous format's pass.
    const std::size_t from = stack().connector.stdout_text().size();

    const std::string id = stack().Provision(kAlice);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(stack().Scim("PATCH", "/Users/" + id, Stack::PatchActive("False")).status, 200);
    EXPECT_EQ(stack().Scim("DELETE", "/Users/" + id).status, 204);

    std::vector<std::string> audits;
    ASSERT_TRUE(Eventually([&] {
      // Each attempt scans the output from the same position again. Without the clear, the lines
      // found earlier would be counted twice and the size could jump past 3.
      audits.clear();
      for (const std::string& line : LinesFrom(stack().connector.stdout_text(), from)) {
        if (line.find(json ? R"("audit":"true")" : "audit=true") != std::string::npos) {
          audits.push_back(line);
        }
      }
      return audits.size() == 3;
    })) << stack().connector.stdout_text().substr(from);
    // Covers every line of this pass, not just the audit lines.
    for (const std::string& line : LinesFrom(stack().connector.stdout_text(), from)) {
      EXPECT_THAT(line, Not(HasSubstr("demo-access-key")));
    }
    if (json) {
      // The requests were sent one after another, each awaited, so the audit lines stand in the
      // same order: create, disable, delete.
      const Json create = Json::parse(audits[0]);
      EXPECT_EQ(create["msg"], "audit: create alice");
      EXPECT_EQ(create["action"], "create");
      EXPECT_EQ(create["cause"], "scim");
      // The administrator who obtained the stack's token, not its "sub" (the product name).
      EXPECT_EQ(create["subject"], kApiAdmin);
      EXPECT_EQ(create["roles_after"], "Viewer");
      EXPECT_EQ(create["outcome"], "done");
      const Json disable = Json::parse(audits[1]);
      EXPECT_EQ(disable["action"], "disable");
      // Audit values are logged as strings in JSON too, so the comparison is with "true" and not
      // with the boolean.
      EXPECT_EQ(disable["enabled_before"], "true");
      EXPECT_EQ(disable["enabled_after"], "false");
      EXPECT_EQ(disable["subject"], kApiAdmin);
      const Json deletion = Json::parse(audits[2]);
      EXPECT_EQ(deletion["action"], "delete");
      EXPECT_EQ(deletion["admin"], "alice");
      EXPECT_EQ(deletion["enabled_before"], "false");
    } else {
      EXPECT_THAT(audits[0], HasSubstr("level=info msg=\"audit: create alice\" "));
      // One substring holds several neighbouring fields, so it also fixes their order, which is
      // alphabetical by name. The spaces at both ends keep a longer name or value from matching.
      EXPECT_THAT(audits[0], HasSubstr(" action=create admin=alice audit=true cause=scim "));
      EXPECT_THAT(audits[0], HasSubstr(" subject=api-admin "));
      EXPECT_THAT(audits[1], HasSubstr(" action=disable admin=alice audit=true cause=scim "
                                       "enabled_after=false enabled_before=true outcome=done "));
      EXPECT_THAT(audits[2], HasSubstr("msg=\"audit: delete alice\""));
    }
  }
}

}  // namespace
}  // namespace system_test
