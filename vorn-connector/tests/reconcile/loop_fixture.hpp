#pragma once
// The background passes in this process, against vorn-simulator over real HTTP and the fake Azure
// CLI run as `az` from PATH. The simulator and the fake serve one directory:
//
//   LDAP domain "corp", unit "AADDC Users": groups Viewer [alice bob carol], Editor [alice carol
//   erin ops], Superuser [bob], viewer [dave] (a role name in other letter case), Firewall Team
//   [alice dave] (no role name). Domain "other" has its own Owner group [frank]; domain
//   "corp-empty" has no unit "AADDC Users".
//   Administrators: api-admin (made by hand, no LDAP user), alice, bob, dave, frank, gina: Viewer;
//   carol: Viewer and Editor; ops (made by hand, though an LDAP user has its name): Viewer; Henry
//   (LDAP user henry).
//   Azure AD: users alice bob carol gina ops henry; application "Velmora Vorn" assigned to alice
//   and bob; "Empty App" assigned to nobody.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "reconcile/reconciler.hpp"
#include "support/connector_fixture.hpp"
#include "testsupport/seed_text.hpp"
#include "testsupport/stack.hpp"

namespace loop_test {

using connector_test::Json;
using connector_test::LogEntry;
using std::chrono::milliseconds;
namespace settings = connector::settings;
namespace reconcile = connector::reconcile;

inline constexpr char kAccessKey[] = "loop-access-key-7c1e";
inline constexpr char kAppName[] = "Velmora Vorn";

inline const std::string kSeed =
    testsupport::CorpSeed(kAccessKey, {{"alice"}, {"bob"}, {"carol"}, {"dave"}, {"erin"},
                                       {"gina"}, {"henry"}, {"ops"}}) +
    R"(        groups:
          - {name: Viewer, members: [alice, bob, carol]}
          - {name: Editor, members: [alice, carol, erin, ops]}
          - {name: Superuser, members: [bob]}
          - {name: viewer, members: [dave]}
          - {name: Firewall Team, members: [alice, dave]}
      - name: AADDC Computers
  - name: corp-empty
    units:
      - name: AADDC Computers
  - name: other
    units:
      - name: AADDC Users
        users:
          - {name: frank, unique_id: uid-frank}
        groups:
          - {name: Owner, members: [frank]}
)" +
    testsupport::SeedAdmins({{.name = "alice", .roles = {"Viewer"}},
                             {.name = "bob", .roles = {"Viewer"}},
                             {.name = "carol", .roles = {"Viewer", "Editor"}},
                             {.name = "dave", .roles = {"Viewer"}},
                             {.name = "frank", .ldap_domain = "other", .roles = {"Viewer"}},
                             {.name = "gina", .roles = {"Viewer"}},
                             {.name = "ops", .ldap_domain = "", .roles = {"Viewer"}},
                             {.name = "Henry", .ldap_name = "henry", .roles = {"Viewer"}}});

inline const std::string kDirectory =
    connector_test::AzureDirectory({"alice", "bob", "carol", "gina", "ops", "henry"}) +
    R"(servicePrincipals:
  - {displayName: Velmora Vorn, objectId: sp-vorn, appRoleAssignedTo: [id-alice, id-bob]}
  - {displayName: Empty App, objectId: sp-empty}
)";

// Records every wait; `on_sleep` runs on the waiting thread before the wait returns.
class RecordingSleeper : public platform::Sleeper {
 public:
  void Sleep(milliseconds duration) override {
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(duration);
    }
    if (on_sleep) on_sleep(duration);
  }
  std::vector<milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  std::function<void(milliseconds)> on_sleep;

 private:
  mutable std::mutex mutex_;
  std::vector<milliseconds> waits_;
};

class LoopTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new connector_test::TempDir("vorn-connector-loop");
    simulator_ = new connector_test::Simulator(kSeed);
  }
  static void TearDownTestSuite() {
    delete simulator_;
    delete dir_;
    simulator_ = nullptr;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(simulator_, nullptr);
    ASSERT_TRUE(simulator_->Reset());
    WriteDirectory(kDirectory);
    std::filesystem::remove(*dir_ / "az.log");
    connector_ =
        std::make_unique<connector_test::InProcessConnector>(*simulator_, *dir_, kAccessKey,
                                                             &sleeper_);
    config().Set(settings::kLdapDomain, Json("corp"));
    config().Set(settings::kAppName, Json(kAppName));
    config().Set(settings::kRolesUpdateTimeInMinutes, Json(0));
    // The passes' own sessions are what these tests look at: every unit logs out at its end, as
    // with no idle time (the kept login is tested through the API).
    config().Set(settings::kSessionIdleSeconds, Json(0));
  }

  void TearDown() override {
    // Every pass ends its session.
    if (expect_sessions_closed_) {
      EXPECT_EQ(sim().State().value("sessions", -1), 0);
    }
    connector_.reset();
  }

  static connector_test::Simulator& sim() { return *simulator_; }
  connector_test::InProcessConnector& connector() { return *connector_; }
  platform::ConfigStore& config() { return connector_->config; }
  reconcile::Reconciler& reconciler() { return connector_->reconciler(); }

  // One role pass whose waits go to `sleeper`.
  platform::Result<> ApplyRoles(platform::Sleeper& sleeper,
                                reconcile::PassCounts* counts = nullptr) {
    reconcile::Reconciler with_sleeper(connector_->provisioning(), connector_->azure(), config(),
                                       connector_->log.logger(), sleeper);
    return with_sleeper.ApplyRoles(counts);
  }
  platform::Result<> DetectDeletedUsers(reconcile::PassCounts* counts = nullptr) {
    return reconciler().DetectDeletedUsers(counts);
  }

  void WriteDirectory(const std::string& yaml) {
    connector_test::WriteFile(*dir_ / "fixture.yaml", yaml);
  }

  // The ordinary log entries, without the audit entries.
  std::vector<LogEntry> Log() const { return connector_->log.Entries(); }
  // The audit entries, whole.
  std::vector<Json> Audits() const { return connector_->log.Audits(); }
  // Every line written, as written.
  std::vector<std::string> Lines() const { return connector_->log.Lines(); }

  // The argument vectors the fake `az` received, in order, without the program.
  static std::vector<std::vector<std::string>> AzCommands() {
    return connector_test::AzCommands(*dir_ / "az.log");
  }
  // What each `az` run of AzCommands() was about: "login", or for a read "service principal",
  // "assignments", "users by id", "members of <group>" or "nickname <name>".
  static std::vector<std::string> AzReads() {
    std::vector<std::string> reads;
    for (const auto& command : AzCommands()) {
      if (!command.empty() && command[0] == "login") {
        reads.push_back("login");
        continue;
      }
      const auto uri = std::find(command.begin(), command.end(), "--uri");
      if (command.empty() || command[0] != "rest" || uri == command.end() ||
          uri + 1 == command.end()) {
        continue;
      }
      const std::string& url = *(uri + 1);
      if (url.find("/servicePrincipals?") != std::string::npos) {
        reads.push_back("service principal");
      } else if (url.find("/appRoleAssignedTo") != std::string::npos) {
        reads.push_back("assignments");
      } else if (url.find("/transitiveMembers/") != std::string::npos) {
        const auto start = url.find("/groups/") + 8;
        reads.push_back("members of " + url.substr(start, url.find('/', start) - start));
      } else if (const auto at = url.find("mailNickname%20eq%20%27"); at != std::string::npos) {
        const auto start = at + 23;
        reads.push_back("nickname " + url.substr(start, url.find("%27", start) - start));
      } else if (url.find("/users?") != std::string::npos) {
        reads.push_back("users by id");
      } else {
        reads.push_back(url);
      }
    }
    return reads;
  }

  // The names of the roles the administrator `name` holds, in order; "superuser" appended when its
  // superuser flag is set. Empty when there is no such administrator.
  static std::vector<std::string> RolesOf(const std::string& name) {
    const Json state = sim().State();
    std::map<std::string, std::string> role_names;
    for (const Json& role : state["elements"]["role"]) {
      role_names[role["link"][0].value("href", "")] = role.value("name", "");
    }
    std::vector<std::string> roles;
    for (const Json& admin : state["elements"]["admin_user"]) {
      if (admin.value("name", "") != name) continue;
      for (const Json& permission : admin["permissions"]["permission"]) {
        const auto found = role_names.find(permission.value("role_ref", ""));
        roles.push_back(found == role_names.end() ? "?" + permission.value("role_ref", "")
                                                  : found->second);
      }
      if (admin.value("superuser", false)) roles.push_back("superuser");
    }
    return roles;
  }

  // The simulator's journal of API requests, oldest first.
  static Json Journal() { return sim().Requests(); }

  static std::vector<std::string> AdminNames() {
    std::vector<std::string> names;
    const Json state = sim().State();
    for (const Json& admin : state["elements"]["admin_user"]) {
      names.push_back(admin.value("name", ""));
    }
    return names;
  }

  RecordingSleeper sleeper_;
  bool expect_sessions_closed_ = true;
  static connector_test::TempDir* dir_;
  static connector_test::Simulator* simulator_;

 private:
  std::unique_ptr<connector_test::InProcessConnector> connector_;
};

// The real vorn-connector as a child process, started through the stack launcher on this test's
// simulator (in-process) and the fixture's directory served by the fake `az`.
class ProgramTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    // A killed connector may leave its session open in the simulator.
    expect_sessions_closed_ = false;
    testsupport::StackOptions options;
    options.simulator = false;
    options.connector = false;
    options.gateway = false;
    options.seed_text = kSeed;
    options.az_fixture_text = kDirectory;
    options.connector_settings = {{"vorn.ip_address", "127.0.0.1"},
                                  {"vorn.port", std::to_string(sim().port())}};
    options.connector_env = {{"VORN.KEY", kAccessKey}};
    options.api_key = testsupport::kTestApiKey;  // connector_test::Call signs with it
    auto started = stack_.Start(options);
    ASSERT_TRUE(started) << started.error().message;
  }

  // Writes the configuration of a connector that binds a free port: the launcher's settings,
  // then `settings`.
  std::string WriteConfig(const testsupport::Settings& settings = {}) {
    const std::string config = (stack_.dir() / "connector.yaml").string();
    testsupport::Settings all = settings;
    all.emplace("connector.port", "0");
    all.emplace("session_idle_seconds", "0");  // as the in-process passes: see LoopTest
    auto written = stack_.WriteConnectorConfig(config, all);
    EXPECT_TRUE(written) << written.error().message;
    return config;
  }

  // The environment of a connector (PATH with the fake `az`, its fixture and log, the secrets),
  // then `env`.
  testsupport::Environment ProgramEnvironment(const testsupport::Environment& env = {}) const {
    testsupport::Environment all = stack_.ConnectorEnvironment(stack_.az_log());
    for (const auto& [name, value] : env) all[name] = value;
    return all;
  }

  // Starts `vorn-connector run` in `process` with `settings` over the launcher's; the outcome of
  // the wait until it serves and has logged in to Azure.
  platform::Result<void> StartConnector(testsupport::ChildProcess& process,
                                        const testsupport::Settings& settings = {}) {
    auto port = stack_.StartConnector(process, WriteConfig(settings), stack_.az_log());
    if (!port) return platform::Fail(port.error());
    port_ = *port;
    return {};
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The argument vectors the stack's fake `az` received.
  std::vector<std::vector<std::string>> ProgramAzCommands() const {
    return connector_test::AzCommands(stack_.az_log().string());
  }

  testsupport::Stack stack_;
  int port_ = 0;  // the last connector's; the configuration asks for a free one
};

inline connector_test::TempDir* LoopTest::dir_ = nullptr;
inline connector_test::Simulator* LoopTest::simulator_ = nullptr;

}  // namespace loop_test
