// `scim-gateway check`, step by step, over a scripted connector: no socket.
#include "cli/check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_client.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"
#include "testsupport/temp_dir.hpp"

namespace gateway::cli {
namespace {

// Runs the steps of the check command and compares the text each one yields. Configuration values
// and scripted HTTP answers go in through the fixture, a real VelmoraConnector reads them by way
// of a FakeClient, CheckSteps turns the outcome into CheckStep values, and CheckLine renders each
// as "ok" or "FAIL" with its name, its finding and, for failures, a remedy after a dash. The
// fixture starts out healthy, so a test spoils only what it is about, and must do so before the
// steps run. Loading the configuration is tested apart from this, with files in a temporary
// folder.
constexpr const char* kEntryPoints =
    R"({"CreateUser":"http://c:1/api/v1/CreateUsers","DeleteUser":"http://c:1/api/v1/Users/{id}",)"
    R"("GetUsers":"http://c:1/api/v1/Users","TokenPermission":"http://c:1/api/v1/TokenPermission",)"
    R"("UpdateUser":"http://c:1/api/v1/UpdateUsers"})";

// Built anew on each call, so a test can overwrite one part while the others keep passing. The
// domain and the checked_at time come back in the expected lines; last_pass yields no line.
Json HealthyReport() {
  return Json{{"status", "ok"},
              {"management_center",
               {{"ok", true},
                {"reachable", true},
                {"login_accepted", true},
                {"checked_at", "2026-12-11T10:00:00Z"}}},
              {"ldap",
               {{"ok", true},
                {"domain", "velmora-ad"},
                {"domain_found", true},
                {"users_unit_found", true}}},
              {"azure", {{"ok", true}, {"logged_in", true}}},
              {"last_pass", nullptr}};
}

// Sets up a connector that passes each step. The later tests depend on a second On for the same
// request taking the place of the answer scripted in the constructor.
class CheckStepsTest : public ::testing::Test {
 protected:
  CheckStepsTest() {
    // Host and port must spell the address used in the scripted request lines below; otherwise the
    // fake client has no answer for the call.
    harness_.config.Set("CONNECTOR.HOSTNAME", Json("127.0.0.1"));
    harness_.config.Set("CONNECTOR.PORT", Json("9000"));
    client_.On("GET http://127.0.0.1:9000/api/v1/Entypoints", Answer(200, kEntryPoints));
    client_.On(kHealth, Answer(200, HealthyReport().dump()));
  }

  // Runs all the steps again on each call, so it reflects the configuration and answers as they
  // stand at that moment.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const CheckStep& step : CheckSteps(harness_.config, connector_)) {
      lines.push_back(CheckLine(step));
    }
    return lines;
  }

  // Shared by the constructor and the tests, so that an override hits exactly the request scripted
  // at first.
  static constexpr const char* kHealth = "GET http://127.0.0.1:9000/api/v1/health";
  gateway_test::Harness harness_;
  FakeClient client_;
  // Has to stay below harness_ and client_: members are constructed in declaration order, and its
  // initializer uses both.
  connector_client::VelmoraConnector connector_{client_, harness_.config, harness_.logger,
                                                harness_.services.print_line};
};

TEST_F(CheckStepsTest, AHealthySetUpPassesEveryStep) {
  // ElementsAre fixes the number of lines and their order as well as their text; other tests pick
  // steps by index and rely on that order.
  EXPECT_THAT(Lines(),
              ElementsAre("ok   signing key: TOKEN_SIGNING_KEY is well formed",
                          "ok   connector key: CONNECTOR_API_KEY is well formed",
                          StartsWith("ok   public URL: SCIM.PUBLIC_URL is not set"),
                          "ok   connector: entry points loaded from 127.0.0.1:9000",
                          "ok   management center: reachable, login accepted (checked at "
                          "2026-12-11T10:00:00Z)",
                          "ok   LDAP: domain \"velmora-ad\" and its unit \"AADDC Users\" found",
                          "ok   Azure: the connector is logged in to Azure"));
}

TEST_F(CheckStepsTest, EachFailureSaysWhatWentWrongAndWhatToFix) {
  const std::string key = gateway_test::TestKey();
  // Keeps the start of the real key, so the leak check at the end of this test would notice either
  // key in a message.
  harness_.config.Set("TOKEN_SIGNING_KEY", Json(key.substr(0, 511) + "a"));
  harness_.config.Set("SCIM.PUBLIC_URL", Json("scim.example.com"));
  Json report = HealthyReport();
  // The error text holds a line break on purpose: "\r" and "\n" each come out as a space, giving
  // "login refused:  401" with two spaces, and the step stays on one line.
  report["management_center"] = {{"ok", false},
                                 {"reachable", true},
                                 {"login_accepted", false},
                                 {"error", "login refused:\r\n401"}};
  report["ldap"] = {{"ok", false}, {"domain", "nope"}, {"domain_found", false}};
  report["azure"] = {{"ok", false}, {"logged_in", false}};
  // A 503 still carries a report that is read part by part, so each failing part gets its own line
  // instead of one failure for the whole call.
  client_.On(kHealth, Answer(503, report.dump()));
  const auto lines = Lines();
  EXPECT_THAT(
      lines, ElementsAre(AllOf(StartsWith("FAIL signing key: TOKEN_SIGNING_KEY is malformed"),
                               HasSubstr(" — set TOKEN_SIGNING_KEY")),
                         StartsWith("ok   connector key:"),
                         StartsWith("FAIL public URL: SCIM.PUBLIC_URL is malformed"),
                         StartsWith("ok   connector:"),
                         AllOf(StartsWith("FAIL management center: login refused:  401 — "),
                               HasSubstr("VORN.KEY")),
                         AllOf(StartsWith("FAIL LDAP: domain \"nope\" not found — "),
                               HasSubstr("LDAP_DOMAIN")),
                         AllOf(StartsWith("FAIL Azure: the connector is not logged in to Azure — "),
                               HasSubstr("AZURE_ADMIN_LOGIN_NAME"))));
  for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr(key.substr(0, 40))));
}

// Without an error text of its own, a failing part is named by the first flag it sets false; a
// part without a readable "ok" says so.
TEST_F(CheckStepsTest, AFailingPartWithoutItsOwnErrorIsNamedByItsFlags) {
  struct Case {
    const char* part;
    Json value;
    const char* line;
  };
  // The order of the flags matters: with both reachable and login_accepted false, the line says
  // "not reachable". With no flag at all it falls back to "failing". The string "yes" is not a
  // boolean, so it counts as unreadable rather than as true.
  const Case cases[] = {
      {"management_center",
       {{"ok", false}, {"reachable", false}, {"login_accepted", false}},
       "FAIL management center: not reachable — "},
      {"management_center",
       {{"ok", false}, {"reachable", true}, {"login_accepted", false}},
       "FAIL management center: login refused — "},
      {"management_center", {{"ok", false}}, "FAIL management center: failing — "},
      {"ldap",
       {{"ok", false}, {"domain", "d"}, {"domain_found", true}, {"users_unit_found", false}},
       "FAIL LDAP: domain \"d\" has no unit \"AADDC Users\" — "},
      {"ldap", {{"ok", false}, {"domain", "d"}}, "FAIL LDAP: failing — "},
      {"azure", {{"ok", "yes"}}, "FAIL Azure: the health report has no readable part for it — "},
  };
  for (const Case& c : cases) {
    Json report = HealthyReport();
    report[c.part] = c.value;
    client_.On(kHealth, Answer(503, report.dump()));
    EXPECT_THAT(Lines(), ::testing::Contains(StartsWith(c.line))) << c.line;
  }
}

TEST_F(CheckStepsTest, AnUnreachableConnectorFailsItsStepsAndAnOldOneItsHealth) {
  FakeClient nobody;  // answers nothing
  connector_client::VelmoraConnector unreachable{nobody, harness_.config, harness_.logger,
                                                 harness_.services.print_line};
  auto steps = CheckSteps(harness_.config, unreachable);
  // Without a usable health report, one "connector health" step stands in for the management
  // center, LDAP and Azure: 7 - 3 + 1 = 5.
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_THAT(CheckLine(steps[3]),
              AllOf(StartsWith("FAIL connector: the entry points at 127.0.0.1:9000 cannot be "
                               "loaded: "),
                    HasSubstr("connection refused"), HasSubstr(" — start vorn-connector")));
  EXPECT_THAT(CheckLine(steps[4]), StartsWith("FAIL connector health: "));

  client_.On(kHealth, Answer(404, "404 page not found"));
  // Valid JSON with one of the five entry points: the step must name the four that are absent.
  client_.On("GET http://127.0.0.1:9000/api/v1/Entypoints", Answer(200, R"({"GetUsers":"u"})"));
  steps = CheckSteps(harness_.config, connector_);
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_THAT(CheckLine(steps[3]),
              HasSubstr("lack CreateUser, DeleteUser, TokenPermission, UpdateUser"));
  EXPECT_THAT(CheckLine(steps[4]),
              AllOf(StartsWith("FAIL connector health: unexpected http status code"),
                    HasSubstr("/api/v1/health")));
}

// Without a usable key nothing is sent: the step says how to make one, and the connector's
// steps fail for it.
TEST_F(CheckStepsTest, AMissingApiKeyFailsItsStepAndEveryCall) {
  harness_.config.Set("CONNECTOR_API_KEY", Json("short"));
  const auto lines = Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_THAT(lines[1], AllOf(StartsWith("FAIL connector key: CONNECTOR_API_KEY is shorter than"),
                              HasSubstr("scim-gateway keygen --api-key")));
  EXPECT_THAT(lines[3], StartsWith("FAIL connector:"));
  // Shows that the calls were never sent, not merely that they failed.
  EXPECT_TRUE(client_.requests().empty());
}

// An answer that does not prove it comes from the connector is no answer.
TEST_F(CheckStepsTest, AnAnswerWithoutItsProofIsATransportFailure) {
  // Status and body are those that pass in the healthy set-up, so only the proof can make this
  // step fail.
  auto unproven = Answer(200, kEntryPoints);
  unproven->headers.emplace("X-Connector-Proof", "forged");
  client_.On("GET http://127.0.0.1:9000/api/v1/Entypoints", unproven);
  const auto lines = Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_THAT(lines[3], AllOf(StartsWith("FAIL connector:"),
                              HasSubstr("carries no valid proof that vorn-connector sent it")));
}

class LoadConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hides the real environment, so variables set on the machine running the tests cannot change
    // the values read.
    store_.SetEnvironment([](const std::string&) { return std::nullopt; });
  }

  testsupport::TempDir folder_{"scim-gateway-check"};
  // Initialized from folder_, so it must be declared after it.
  const std::filesystem::path dir_ = folder_.path();
  platform::ConfigStore store_;
};

TEST_F(LoadConfigurationTest, SaysWhichFileWasReadOrWhyNone) {
  const auto file = dir_ / "gateway.yaml";
  // The temporary stream closes at the end of this statement, so the content is on disk before
  // LoadConfiguration reads it.
  std::ofstream(file) << "connector:\n  port: \"9999\"\n";
  const CheckStep read = LoadConfiguration(store_, file.string(), std::nullopt);
  EXPECT_EQ(CheckLine(read), "ok   configuration: read " + file.string());
  EXPECT_EQ(store_.GetString("CONNECTOR.PORT"), "9999");
  EXPECT_EQ(store_.GetString("CONNECTOR.HOSTNAME"), "localhost");  // defaults registered

  // A fresh store holds nothing from the file loaded above. SetUp covers only store_, so this one
  // needs its own empty environment.
  platform::ConfigStore other;
  other.SetEnvironment([](const std::string&) { return std::nullopt; });
  const CheckStep none = LoadConfiguration(other, "", dir_ / "empty-home");
  // Finding no file is fine when none was named; a named file that does not exist fails, as the
  // next test shows.
  EXPECT_TRUE(none.ok);
  EXPECT_THAT(none.what, HasSubstr("no configuration file"));
}

TEST_F(LoadConfigurationTest, FailsForAMissingOrUnusableFile) {
  const CheckStep missing = LoadConfiguration(store_, (dir_ / "nope.yaml").string(), dir_);
  EXPECT_THAT(CheckLine(missing), AllOf(StartsWith("FAIL configuration: "),
                                        HasSubstr("nope.yaml does not exist"), HasSubstr(" — ")));
  const auto broken = dir_ / "broken.yaml";
  std::ofstream(broken) << "scim: [unclosed\n";
  EXPECT_THAT(CheckLine(LoadConfiguration(store_, broken.string(), dir_)),
              AllOf(StartsWith("FAIL configuration: " + broken.string() + " cannot be used"),
                    HasSubstr("defaults and environment only")));
  const auto refused = dir_ / "refused.yaml";
  // Well-formed YAML, unlike the file before it, but with a list where the server section belongs,
  // so it gets a different message.
  std::ofstream(refused) << "server: [1, 2]\n";
  EXPECT_THAT(
      CheckLine(LoadConfiguration(store_, refused.string(), dir_)),
      AllOf(StartsWith("FAIL configuration: " + refused.string()), HasSubstr("`run` refuses")));
}

}  // namespace
}  // namespace gateway::cli
