// What operators see of the connector, against the simulator and the fake Azure CLI of
// loop_fixture.hpp: the audit trail of the background passes, the health report (in this process
// and from the real program) and the `check` command.
#include <gmock/gmock.h>

#include <future>
#include <regex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "loop_fixture.hpp"
#include "support/by_hand.hpp"

namespace loop_test {
namespace {

using namespace std::chrono_literals;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// An audit entry without its time, which no test can know.
Json Untimed(Json entry) {
  // The entry comes in by value, so erasing the time changes this copy alone and the caller's
  // logged entry stays whole.
  entry.erase("time");
  return entry;
}

// An audit entry of a pass: its message, what was done to whom and how it ended, then the
// details of the action; its members in byte order as the JSON log writes them.
Json AuditEntry(const char* msg, const char* action, const char* admin, const char* outcome,
                std::initializer_list<std::pair<const char*, std::string>> details = {}) {
  // The values are texts, "true" and "false" included. An audit entry that logged a real boolean
  // would not compare equal to the one built here.
  std::map<std::string, std::string> entry = {{"audit", "true"},   {"cause", "reconciliation"},
                                              {"level", "info"},   {"msg", msg},
                                              {"action", action},  {"admin", admin},
                                              {"outcome", outcome}};
  // A detail with the name of a fixed member replaces it, since this assigns instead of inserting.
  for (const auto& [key, value] : details) entry[key] = value;
  return Json(entry);
}

// Checks the shape alone: whole seconds in UTC with a closing Z, such as 2024-05-06T07:08:09Z. A
// fraction or an offset like +00:00 fails because the whole text must match; a month 99 would
// pass.
bool IsRfc3339(const std::string& text) {
  return std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
}

using OperatorLoopTest = LoopTest;

using PassAuditTest = OperatorLoopTest;

// The role pass runs before the deletion pass, and the expected entries below follow that order:
// three about roles, then three deletions. Swapping the two calls would break the comparison.
TEST_F(PassAuditTest, EveryChangeOfBothPassesIsOneAuditEntry) {
  ASSERT_TRUE(ApplyRoles(sleeper_));
  ASSERT_TRUE(DetectDeletedUsers());

  std::vector<Json> audits;
  for (const Json& entry : Audits()) audits.push_back(Untimed(entry));
  // ElementsAre wants exactly these six entries in this order, so an extra or repeated audit entry
  // fails as well. The refusal of ops quotes the href of the eighth LDAP user of the first unit
  // (index 7); reordering the simulator's seeded users breaks that lookup.
  EXPECT_THAT(
      audits,
      ElementsAre(
          AuditEntry("audit: roles alice", "roles", "alice", "done",
                     {{"roles_before", "Viewer"},
                      {"roles_after", "Viewer, Editor"},
                      {"superuser_before", "false"},
                      {"superuser_after", "false"}}),
          AuditEntry("audit: roles bob", "roles", "bob", "done",
                     {{"roles_before", "Viewer"},
                      {"roles_after", "Superuser"},
                      {"superuser_before", "false"},
                      {"superuser_after", "true"}}),
          // ops is made by hand: the Editor group does not change it.
          AuditEntry("audit: roles ops refused", "roles", "ops", "refused",
                     {{"roles_before", "Viewer"},
                      {"roles_wanted", "Editor"},
                      {"superuser_before", "false"},
                      {"refusal", "hand_made"},
                      {"reason", "not backed by the LDAP user " +
                                     sim().State()["ldap_domains"][0]["units"][0]["users"][7].value(
                                         "href", "")}}),
          AuditEntry("audit: delete carol", "delete", "carol", "done",
                     {{"enabled_before", "true"}, {"superuser_before", "false"}}),
          AuditEntry("audit: delete gina", "delete", "gina", "done",
                     {{"enabled_before", "true"}, {"superuser_before", "false"}}),
          // The nickname henry, letter case aside.
          AuditEntry("audit: delete Henry", "delete", "Henry", "done",
                     {{"enabled_before", "true"}, {"superuser_before", "false"}})));
  // The ordinary lines stay as they were.
  EXPECT_THAT(Log(), Contains(LogEntry{"info", "new roles: user=bob, roles: Superuser"}));
  // The wording is compared as a whole with what the connector writes, grammar included, so a
  // change to the log text must be made here too.
  EXPECT_THAT(Log(), Contains(LogEntry{"info", "User carol is been deleted"}));
}

TEST_F(PassAuditTest, RefusalsAndFailuresAreAuditEntriesToo) {
  // The deletion limit: one refusal that names everybody it would have deleted.
  config().Set("MAX_DELETIONS_PER_PASS", Json(1));
  // Three accounts are due for deletion and the limit is 1. As 3 > 1, the pass deletes nobody,
  // instead of deleting one and stopping, and reports failure. It runs before the role pass so
  // that its refusal is the first audit entry.
  ASSERT_FALSE(DetectDeletedUsers());
  // A write the management center refuses.
  ASSERT_TRUE(sim().ArmFault({{"route", "PUT admin_user/{key}"}, {"status", 409}}));
  // The armed fault answers one write. Alice's comes first and takes the 409, and bob's then goes
  // through, which gives a count of 1. The pass itself still returns true: one refused write does
  // not fail it.
  reconcile::PassCounts counts;
  ASSERT_TRUE(ApplyRoles(sleeper_, &counts));
  EXPECT_EQ(counts.roles_written, 1);  // bob; alice's write was refused

  const auto audits = Audits();
  // Only the first two entries matter here, and this guards the indexing below. The role pass goes
  // on after alice, so more entries may follow.
  ASSERT_GE(audits.size(), 2u);
  EXPECT_EQ(Untimed(audits[0]),
            AuditEntry("audit: delete carol, gina, Henry refused", "delete", "carol, gina, Henry",
                       "refused",
                       {{"count", "3"},
                        {"names", "carol, gina, Henry"},
                        {"refusal", "deletion_limit"},
                        {"reason", "the pass would delete more than MAX_DELETIONS_PER_PASS (1)"}}));
  EXPECT_EQ(audits[1].value("msg", ""), "audit: roles alice failed");
  EXPECT_EQ(audits[1].value("outcome", ""), "failed");
  EXPECT_EQ(audits[1].value("roles_before", ""), "Viewer");
  // A failed write must not claim a resulting state: the entry keeps the roles from before and
  // gives the error in place of roles_after.
  EXPECT_FALSE(audits[1].contains("roles_after"));
  EXPECT_EQ(audits[1].value("error", ""), "the management center answered with http status 409");
}

TEST_F(PassAuditTest, TextEntriesCarryTheSameFields) {
  // The format has to change before the pass runs, since the test reads the lines that the pass
  // writes. They are searched as raw text because they are no longer JSON.
  connector().log.logger().SetFormat(platform::log::Format::kText);
  ASSERT_TRUE(DetectDeletedUsers());
  std::vector<std::string> audits;
  for (const std::string& line : Lines()) {
    if (line.find("audit=true") != std::string::npos) audits.push_back(line);
  }
  ASSERT_EQ(audits.size(), 3u);
  // The match starts at the blank before level, which leaves out the time in front. After msg the
  // fields stand in name order, from action to superuser_before, and the newline at the end proves
  // that no further field follows.
  EXPECT_THAT(audits[0], HasSubstr(" level=info msg=\"audit: delete carol\" action=delete "
                                   "admin=carol audit=true cause=reconciliation "
                                   "enabled_before=true outcome=done superuser_before=false\n"));
  // This looks at every line, not just the audit entries: the access key must not show up anywhere
  // in the log.
  for (const std::string& line : Lines()) EXPECT_THAT(line, Not(HasSubstr(kAccessKey)));
}

class HealthTest : public OperatorLoopTest {
 protected:
  // One round of the background loop, reported to `status`; the loop is stopped at its next
  // wait.
  void RunOneRound(reconcile::LoopStatus& status) {
    // The loop runs in the test's own thread, so BackgroundLoop returns only because the sleep
    // callback asks it to stop. Without that request the test would hang.
    std::stop_source stop;
    int intervals = 0;
    sleeper_.on_sleep = [&](milliseconds duration) {
      // Only waits of zero length count as the loop's interval; the short-circuit keeps other
      // sleeps from advancing the counter. The first such wait passes, one round runs, and the
      // second requests the stop.
      if (duration == 0ms && ++intervals == 2) stop.request_stop();
    };
    reconciler().BackgroundLoop(stop.get_token(), &status);
    // The callback refers to stop and intervals, which are gone once this method returns, so it
    // must not stay installed for later sleeps.
    sleeper_.on_sleep = nullptr;
  }
};

// One Health object is asked before and after a round. It was built on the same status that the
// loop fills, so its second answer has to show the round without a new object.
TEST_F(HealthTest, ReportsTheAzureLoginAndTheLastRound) {
  reconcile::LoopStatus status;
  connector::api::Health health(status, connector().provisioning(), config());
  // The code is 200 although the Azure part says ok is false: a login that has not finished yet
  // does not make the health check fail.
  auto [code, body] = health.Report();
  EXPECT_EQ(code, 200);
  EXPECT_EQ(
      body["azure"],
      Json({{"ok", false}, {"logged_in", false}, {"error", "the Azure login has not finished"}}));
  EXPECT_TRUE(body["last_pass"].is_null());

  RunOneRound(status);

  std::tie(code, body) = health.Report();
  EXPECT_EQ(code, 200);
  EXPECT_EQ(body["status"], "ok");
  EXPECT_EQ(body["azure"], Json({{"ok", true}, {"logged_in", true}}));
  // A copy, so that the two members that vary from run to run can be taken out and the rest
  // compared exactly. That comparison also shows that a good round carries no error member.
  Json pass = body["last_pass"];
  ASSERT_TRUE(pass.is_object()) << body.dump();
  EXPECT_TRUE(IsRfc3339(pass.value("started_at", ""))) << pass.dump();
  // The default of -1 makes a missing duration fail here, while a round shorter than a millisecond
  // may report 0.
  EXPECT_GE(pass.value("duration_ms", -1), 0);
  pass.erase("started_at");
  pass.erase("duration_ms");
  // alice and bob got their roles; carol, gina and Henry went.
  EXPECT_EQ(pass, Json({{"outcome", "ok"}, {"roles_written", 2}, {"administrators_deleted", 3}}));
}

// Within a round the role pass comes first, so its two writes stand even though the deletion pass
// then refuses: 3 accounts exceed the limit of 1, and the round counts as failed with 2 roles
// written and 0 deletions.
TEST_F(HealthTest, AFailedRoundKeepsItsCountsAndError) {
  config().Set("MAX_DELETIONS_PER_PASS", Json(1));
  reconcile::LoopStatus status;
  RunOneRound(status);
  const auto pass = status.last_pass();
  ASSERT_TRUE(pass);
  EXPECT_FALSE(pass->ok);
  EXPECT_EQ(pass->roles_written, 2);
  EXPECT_EQ(pass->administrators_deleted, 0);
  // The text before the first colon names the pass that failed, the rest is that pass's own
  // message. Only the start is compared; what follows the count is left open.
  EXPECT_THAT(pass->error, testing::StartsWith("deleted-user pass: the deleted-user pass deletes "
                                               "nobody: 3 administrators would be deleted"));
  const auto body =
      connector::api::Health(status, connector().provisioning(), config()).Report().second;
  EXPECT_EQ(body["last_pass"]["outcome"], "failed");
  EXPECT_EQ(body["last_pass"]["error"], pass->error);
}

// Each case arms at most one fault, asks a new Health and compares both parts of the report. The
// HTTP code follows the management center part alone: the last two cases have a failing LDAP part
// and still expect 200.
TEST_F(HealthTest, ManagementCenterAndLdapFailures) {
  struct Case {
    std::string name;
    Json fault;  // null: none
    std::string domain;
    int code;
    Json center;  // without checked_at
    Json ldap;
  };
  const Json healthy_center = {{"ok", true}, {"reachable", true}, {"login_accepted", true}};
  const Json healthy_ldap = {
      {"ok", true}, {"domain", "corp"}, {"domain_found", true}, {"users_unit_found", true}};
  // The LDAP part is read through the management center, so the three cases in which login or
  // entry points fail share this one answer, whatever the cause was.
  const Json unread_ldap = {{"ok", false},
                            {"domain", "corp"},
                            {"domain_found", false},
                            {"users_unit_found", false},
                            {"error", "the management center could not be read"}};
  const Case cases[] = {
      {"healthy", nullptr, "corp", 200, healthy_center, healthy_ldap},
      {"login refused",
       {{"route", "POST login"}, {"status", 401}},
       "corp",
       503,
       {{"ok", false},
        {"reachable", true},
        {"login_accepted", false},
        {"error", "unexpected http status 401 received"}},
       unread_ldap},
      // Dropped more than once: the client sends a request again when a connection drops it.
      {"no answer",
       {{"route", "POST login"}, {"drop", true}, {"count", 5}},
       "corp",
       503,
       {{"ok", false}, {"reachable", false}, {"login_accepted", false}},
       unread_ldap},
      {"no entry points",
       {{"route", "GET api"}, {"status", 500}},
       "corp",
       503,
       {{"ok", false},
        {"reachable", true},
        {"login_accepted", true},
        // The management center's answer is the cause.
        {"error", "Failed in loading EntryPoints: received  unexpected http status code 500"}},
       unread_ldap},
      // The LDAP part does not make the connector unhealthy.
      {"unknown domain",
       nullptr,
       "nowhere",
       200,
       healthy_center,
       {{"ok", false},
        {"domain", "nowhere"},
        {"domain_found", false},
        {"users_unit_found", false},
        {"error", "no LDAP Domain found"}}},
      {"domain without the unit",
       nullptr,
       "corp-empty",
       200,
       healthy_center,
       {{"ok", false},
        {"domain", "corp-empty"},
        {"domain_found", true},
        {"users_unit_found", false},
        {"error", "the LDAP domain corp-empty has no unit AADDC Users"}}},
  };
  // Without entry points the logout has no address: that session stays open in the simulator.
  expect_sessions_closed_ = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fault may be armed for more requests than a case makes, as the dropped login with its
    // count of 5. Whatever is left over would otherwise hit the next case.
    ASSERT_TRUE(sim().ClearFaults());
    if (!c.fault.is_null()) {
      ASSERT_TRUE(sim().ArmFault(c.fault));
    }
    config().Set("LDAP_DOMAIN", Json(c.domain));
    // A new Health per case has no earlier answer to repeat, so every case makes a check of its
    // own under the settings just made.
    reconcile::LoopStatus status;
    auto [code, body] =
        connector::api::Health(status, connector().provisioning(), config()).Report();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(body["status"], c.code == 200 ? "ok" : "failing");
    Json center = body["management_center"];
    EXPECT_TRUE(IsRfc3339(center.value("checked_at", ""))) << center.dump();
    center.erase("checked_at");
    if (c.name == "no answer") center.erase("error");  // the transport's own words
    EXPECT_EQ(center, c.center);
    EXPECT_EQ(body["ldap"], c.ldap);
  }
}

// With 30 seconds the second report falls within the interval and repeats the first; with 0 every
// report checks anew. Both counters and Health start fresh on each turn, so the numbers belong to
// that turn alone.
TEST_F(HealthTest, ChecksAtMostEveryHealthCheckSecondsAndWritesNothing) {
  for (const long long seconds : {30LL, 0LL}) {
    SCOPED_TRACE(seconds);
    config().Set("HEALTH_CHECK_SECONDS", Json(seconds));
    ASSERT_TRUE(sim().ResetCounters());
    reconcile::LoopStatus status;
    connector::api::Health health(status, connector().provisioning(), config());
    Json first = health.Report().second;
    // The cost of one check, measured instead of written down. If it is N requests, the total
    // after the second report stays N with the cache and becomes 2 * N without it.
    const long long requests = sim().TotalRequests();
    Json second = health.Report().second;
    EXPECT_EQ(sim().Count("POST login"), seconds == 0 ? 2 : 1);
    EXPECT_EQ(sim().TotalRequests(), seconds == 0 ? 2 * requests : requests);
    if (seconds == 0) {  // two checks, maybe in two different seconds
      first["management_center"].erase("checked_at");
      second["management_center"].erase("checked_at");
    }
    // In the 30-second turn checked_at is still part of the comparison, so equality there also
    // proves that the time of the old check is kept instead of being renewed.
    EXPECT_EQ(second, first);
  }
  // Only reads, a login and a logout per check.
  const Json counters = sim().Counters();
  // The counters were reset at the start of the last turn, so these are the requests of its two
  // uncached checks. The logout is the one PUT allowed, since each check closes the session it
  // opened.
  for (const auto& [route, count] : counters.items()) {
    EXPECT_TRUE(route.starts_with("GET ") || route == "POST login" || route == "PUT logout")
        << route;
  }
}

// A stranger's request (no signature) learns the status alone: not which part fails, why, or
// whom a refused deletion concerns. The gateway's signed one gets the whole report.
TEST_F(HealthTest, AnUnsignedRequestLearnsTheStatusAlone) {
  config().Set("MAX_DELETIONS_PER_PASS", Json(1));
  reconcile::LoopStatus status;
  RunOneRound(status);  // refused: it names carol and gina
  config().Set("HEALTH_CHECK_SECONDS", Json(0));
  connector::api::Health health(status, connector().provisioning(), config());
  // Hands a request straight to Serve without a socket, so the headers are the only thing in which
  // the two calls of a case differ.
  const auto serve = [&](platform::http::Headers headers) {
    platform::http::Request request;
    request.method = "GET";
    request.target = request.path = connector::api::kHealthPath;
    request.headers = std::move(headers);
    platform::http::Response response;
    health.Serve(response, request);
    return response;
  };
  const platform::http::Headers signed_headers = {
      {"X-Connector-Date", "1"}, {"X-Connector-Nonce", "n"}, {"X-Connector-Signature", "s"}};
  struct Case {
    const char* name;
    Json fault;
    int status;
    Json open;
  };
  const Case cases[] = {
      {"healthy", nullptr, 200, Json{{"status", "ok"}}},
      // Twice: each of the two requests below checks.
      {"login refused", {{"route", "POST login"}, {"status", 401}, {"count", 2}}, 503,
       Json{{"status", "failing"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim().ClearFaults());
    if (!c.fault.is_null()) {
      ASSERT_TRUE(sim().ArmFault(c.fault));
    }
    const auto open = serve({});
    EXPECT_EQ(open.status, c.status);
    // The body is compared as a whole, so any member added to the open answer fails the test, even
    // a harmless one.
    EXPECT_EQ(Json::parse(open.body), c.open) << open.body;
    const auto full = serve(signed_headers);
    EXPECT_EQ(full.status, c.status);
    const Json report = Json::parse(full.body);
    // The refused round happened before the loop over the cases, so its error with the names is in
    // the full report of both cases, whether the management center is healthy or not.
    EXPECT_THAT(report["last_pass"].value("error", ""), HasSubstr("carol")) << full.body;
    EXPECT_TRUE(report.contains("management_center") && report.contains("azure")) << full.body;
  }
}

// One check at a time: while it waits for the management center, other callers get the last
// answer at once instead of queuing behind it, and no second login is made.
TEST_F(HealthTest, WhileACheckRunsOtherCallersGetTheLastAnswer) {
  config().Set("HEALTH_CHECK_SECONDS", Json(0));  // every call would check
  reconcile::LoopStatus status;
  connector::api::Health health(status, connector().provisioning(), config());
  // This first check provides the last answer that the second caller gets below; without it there
  // would be nothing to hand out.
  const auto [first_code, first] = health.Report();
  ASSERT_EQ(first_code, 200);

  ASSERT_TRUE(sim().ResetCounters());
  ASSERT_TRUE(sim().ArmFault({{"route", "POST login"}, {"delay_ms", 3000}}));
  // The future is declared after health and is therefore destroyed first, and its destructor waits
  // for the thread. Even when an assertion leaves the test early, the running check does not
  // outlive the object it uses.
  auto running = std::async(std::launch::async, [&health] { return health.Report(); });
  // Waits until the simulator has counted the login, which it now holds for 3 seconds. Only then
  // is a check certainly under way when the second report is asked for.
  ASSERT_TRUE(connector_test::Eventually([&] { return sim().Count("POST login") == 1; }));
  const auto [code, answer] = health.Report();
  // A wait of zero only looks at the state: the check has to be unfinished after the second report
  // has returned. Had that report queued behind it, the future would be ready by now.
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout)
      << "the second caller waited for the running check";
  EXPECT_EQ(code, 200);
  // Equal in everything, checked_at included, so this is the earlier answer itself and not the
  // result of another check.
  EXPECT_EQ(answer, first);
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(running.get().first, 200);
  EXPECT_EQ(sim().Count("POST login"), 1);
}

// --- The real program ---

using OperatorProgramTest = ProgramTest;

TEST_F(OperatorProgramTest, HealthRouteIsServedBesideTheApiAndCachesItsCheck) {
  for (const char* seconds : {"30", "0"}) {
    SCOPED_TRACE(seconds);
    // The interval reaches the program through the configuration it starts with, so each value
    // needs its own process, and the simulator is put back to its beginning for it.
    ASSERT_TRUE(sim().Reset());
    testsupport::ChildProcess connector;
    // Started means serving and logged in to Azure.
    auto started = StartConnector(connector, {{"health_check_seconds", seconds}});
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_FALSE(ProgramAzCommands().empty());
    // Set to zero after the start, so that the login counts below, 1 or 2, come from the health
    // requests alone.
    ASSERT_TRUE(sim().ResetCounters());

    const auto first = connector_test::Call("GET", Url("/api/v1/health"));
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["ldap"]["ok"], true);
    EXPECT_TRUE(first.json()["last_pass"].is_null());  // the passes wait ten hours
    // Armed between the two calls: a second check would fail with 503, so a second 200 can only
    // come from the cache.
    ASSERT_TRUE(sim().ArmFault({{"route", "POST login"}, {"status", 401}}));
    const auto second = connector_test::Call("GET", Url("/api/v1/health"));
    if (std::string(seconds) == "30") {
      // From the cache: the management center is not asked again.
      EXPECT_EQ(second.status, 200);
      EXPECT_EQ(second.json()["management_center"], first.json()["management_center"]);
      EXPECT_EQ(sim().Count("POST login"), 1);
    } else {
      EXPECT_EQ(second.status, 503) << second.body;
      EXPECT_EQ(second.json()["management_center"]["login_accepted"], false);
      EXPECT_EQ(sim().Count("POST login"), 2);
    }
    // Not a published entry point.
    EXPECT_FALSE(
        connector_test::Call("GET", Url("/api/v1/Entypoints")).json().contains("health"));
    EXPECT_THAT(connector.stdout_text(), Not(HasSubstr(kAccessKey)));
    EXPECT_TRUE(connector_test::Eventually([&] {
      return connector_test::Call("GET", Url("/api/v1/health")).json()["azure"] ==
             Json({{"ok", true}, {"logged_in", true}});
    }));
    connector.Kill();
  }
}

// One run of the check command. The settings go into the configuration file, env and key into the
// environment of the process. The cases are filled in by position, so the order of the members
// matters.
struct CheckCase {
  std::string name;
  testsupport::Settings settings;
  testsupport::Environment env;
  std::string key = kAccessKey;
  int exit_status;
  // Every line, in order; "<...>" stands for a text the case cannot know.
  std::vector<std::string> lines;
};

// `line` matches `pattern` whose "<...>" parts stand for any text.
bool LineMatches(const std::string& line, const std::string& pattern) {
  std::string expression;
  for (std::size_t at = 0; at < pattern.size();) {
    const auto hole = pattern.find("<...>", at);
    // Without a further hole the length is far larger than what remains, and substr cuts it to the
    // end of the pattern, so the last piece of text is still taken before the loop breaks.
    const std::string literal = pattern.substr(at, hole - at);
    for (const char c : literal) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) expression += '\\';
      expression += c;
    }
    if (hole == std::string::npos) break;
    expression += ".*";
    // Skips the five characters of "<...>". If the pattern ends with a hole, at reaches its size
    // and the loop ends by its condition.
    at = hole + 5;
  }
  return std::regex_match(line, std::regex(expression));
}

TEST_F(OperatorProgramTest, CheckReportsEveryStep) {
  const std::string az = (stack_.az_folder() / "az").string();
  const std::string mc = "127.0.0.1:" + std::to_string(sim().port());
  // The path is taken once and used by every case, which relies on the later calls of WriteConfig
  // writing to this same file.
  const std::string config = WriteConfig();
  const std::vector<std::string> healthy_azure = {
      "ok   az found on PATH: " + az,
      "ok   Azure login: logged in as vorn-admin@example.test",
      "ok   service principal found: \"Velmora Vorn\" with 2 assigned users and 0 assigned groups",
  };
  // Takes the lines by value and appends to that copy, so healthy_center can be reused. The Azure
  // steps come after those of the management center in the output.
  const auto with_azure = [&](std::vector<std::string> lines,
                              const std::vector<std::string>& azure) {
    lines.insert(lines.end(), azure.begin(), azure.end());
    return lines;
  };
  // The case of the missing domain picks lines from this list by index (0 to 4 and 7), so a step
  // added in the middle means adjusting those indexes.
  const std::vector<std::string> healthy_center = {
      "ok   configuration loaded: " + config,
      "ok   management center reachable: " + mc + " answered the login request",
      "ok   access key accepted: a session was opened",
      "ok   entry points read: <...> entry points of API version 6.7",
      "ok   LDAP authentication service found: \"LDAP Authentication\"",
      "ok   LDAP domain found: \"corp\"",
      "ok   \"AADDC Users\" unit found: 8 users; role groups: Viewer, Editor, Superuser",
      "ok   roles listed: 9 roles",
  };
  // A failed step skips only the steps that depend on it, and each skipped line names the step
  // that failed. A wrong key skips five steps and leaves Azure untouched; a missing domain skips
  // the unit, while the roles are still listed. One FAIL is enough for exit status 1.
  const CheckCase cases[] = {
      {"everything in place",
       {},
       {},
       kAccessKey,
       0,
       with_azure(healthy_center, healthy_azure)},
      {"wrong access key",
       {},
       {},
       "not-the-key",
       1,
       with_azure({"ok   configuration loaded: " + config,
                   "ok   management center reachable: " + mc + " answered the login request",
                   "FAIL access key accepted: the management center refused the login: "
                   "unexpected http status 401 received \u2014 set VORN.KEY to an API access key "
                   "of the management center",
                   "--   entry points read: skipped, access key accepted failed",
                   "--   LDAP authentication service found: skipped, access key accepted failed",
                   "--   LDAP domain found: skipped, access key accepted failed",
                   "--   \"AADDC Users\" unit found: skipped, access key accepted failed",
                   "--   roles listed: skipped, access key accepted failed"},
                  healthy_azure)},
      {"missing LDAP domain",
       {{"ldap_domain", "nowhere"}},
       {},
       kAccessKey,
       1,
       with_azure({healthy_center[0], healthy_center[1], healthy_center[2], healthy_center[3],
                   healthy_center[4],
                   "FAIL LDAP domain found: the management center has no LDAP domain \"nowhere\" "
                   "\u2014 set LDAP_DOMAIN to the name of the management center's external LDAP "
                   "user domain",
                   "--   \"AADDC Users\" unit found: skipped, LDAP domain found failed",
                   healthy_center[7]},
                  healthy_azure)},
      {"missing application",
       {},
       {{"APP_NAME", "Missing App"}},
       kAccessKey,
       1,
       with_azure(healthy_center,
                  {healthy_azure[0], healthy_azure[1],
                   "FAIL service principal found: failed in reading the app id: no service "
                   "principal has the display name Missing App \u2014 set APP_NAME to the display "
                   "name of exactly one enterprise application"})},
      {"no Azure password",
       {},
       {{"AZURE_ADMIN_LOGIN_PASSWORD", ""}},
       kAccessKey,
       1,
       with_azure(healthy_center,
                  {healthy_azure[0],
                   "FAIL Azure login: no password configured \u2014 set AZURE_ADMIN_LOGIN_PASSWORD "
                   "in the service's environment",
                   "--   service principal found: skipped, Azure login failed"})},
      {"wrong Azure password",
       {},
       {{"AZURE_ADMIN_LOGIN_PASSWORD", "wrong-azure-password"}},
       kAccessKey,
       1,
       with_azure(healthy_center,
                  {healthy_azure[0],
                   "FAIL Azure login: error in validating credentials due to invalid username or "
                   "password \u2014 check AZURE_ADMIN_LOGIN_NAME, AZURE_ADMIN_LOGIN_PASSWORD (or "
                   "AZURE_CERTIFICATE_PATH) and AZURE_TENANT_ID",
                   "--   service principal found: skipped, Azure login failed"})},
      {"no az on PATH",
       {},
       {{"PATH", "/nonexistent"}},
       kAccessKey,
       1,
       with_azure(healthy_center,
                  {"FAIL az found on PATH: no program az on PATH \u2014 install the Azure CLI, or "
                   "put its folder on the service's PATH",
                   "--   Azure login: skipped, az found on PATH failed",
                   "--   service principal found: skipped, az found on PATH failed"})},
  };
  // Taken once before the first run. Each case compares with it, so a change made by any run shows
  // up at that run.
  const Json seeded = sim().State();
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.settings);
    testsupport::Environment env = c.env;
    env["VORN.KEY"] = c.key;
    testsupport::ChildProcess check;
    ASSERT_TRUE(check.Start(
        {testsupport::BuiltProgram("vorn-connector/vorn-connector"), "check", "--config", config},
        ProgramEnvironment(env), stack_.dir().string()));
    EXPECT_EQ(check.Wait(std::chrono::minutes(2)), c.exit_status)
        << check.stdout_text() << check.stderr_text();
    std::vector<std::string> lines;
    std::istringstream out(check.stdout_text());
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // Stops here on a different number of lines, because the loop below uses one index for both
    // lists.
    ASSERT_EQ(lines.size(), c.lines.size()) << check.stdout_text();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(LineMatches(lines[i], c.lines[i])) << lines[i] << "\nexpected: " << c.lines[i];
    }
    // Covers the right key, the key of this case and both Azure passwords, in both output streams.
    // The refused values count too: an error message must not repeat what was configured.
    for (const std::string& secret :
         {std::string(kAccessKey), c.key, std::string(connector_test::kAzurePassword),
          std::string("wrong-azure-password")}) {
      EXPECT_THAT(check.stdout_text() + check.stderr_text(), Not(HasSubstr(secret)));
    }
    // Nothing changed, and the session was closed.
    EXPECT_EQ(sim().State(), seeded);
  }
}

// A role that the ROLES settings grant and the management center does not list fails the roles
// step: every creation would be refused.
TEST_F(OperatorProgramTest, CheckReportsAConfiguredRoleTheManagementCenterLacks) {
  connector_test::ByHand hand(sim(), sim().port(), kAccessKey);
  hand.RenameRole("Editor", "Editor (retired)", /*replace=*/false);
  // Turns the Editor permission on, so the settings grant a role whose name the rename has just
  // taken away.
  const std::string config = WriteConfig({{"roles.permissions.editor", "true"}});
  testsupport::ChildProcess check;
  ASSERT_TRUE(check.Start(
      {testsupport::BuiltProgram("vorn-connector/vorn-connector"), "check", "--config", config},
      ProgramEnvironment({{"VORN.KEY", kAccessKey}}), stack_.dir().string()));
  EXPECT_EQ(check.Wait(std::chrono::minutes(2)), 1) << check.stdout_text() << check.stderr_text();
  // Only the roles line is checked, up to its newline; the other steps are covered by the test
  // above.
  EXPECT_THAT(check.stdout_text(),
              HasSubstr("FAIL roles listed: the management center lists no role Editor, which the "
                        "ROLES settings grant new administrators \u2014 create the role in the "
                        "management center, or turn its ROLES.PERMISSIONS setting off\n"));
}

}  // namespace
}  // namespace loop_test
