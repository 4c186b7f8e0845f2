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
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/vornapi.hpp"
#include "lib/configuration.hpp"
#include "platform/clock.hpp"
#include "platform/config.hpp"
#include "platform/log.hpp"
#include "stack.hpp"

namespace loop_test {

using connector_test::Json;
using std::chrono::milliseconds;

inline constexpr char kAccessKey[] = "loop-access-key-7c1e";
inline constexpr char kAppName[] = "Velmora Vorn";

inline constexpr char kSeed[] = R"(
access_keys: [loop-access-key-7c1e]
ldap_domains:
  - name: corp
    units:
      - name: AADDC Users
        users:
          - {name: alice, unique_id: uid-alice}
          - {name: bob, unique_id: uid-bob}
          - {name: carol, unique_id: uid-carol}
          - {name: dave, unique_id: uid-dave}
          - {name: erin, unique_id: uid-erin}
          - {name: gina, unique_id: uid-gina}
          - {name: henry, unique_id: uid-henry}
          - {name: ops, unique_id: uid-ops}
        groups:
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
admins:
  - {name: api-admin, enabled: true, superuser: true, can_use_api: true}
  - {name: alice, enabled: true, ldap_user: {domain: corp, name: alice}, roles: [Viewer]}
  - {name: bob, enabled: true, ldap_user: {domain: corp, name: bob}, roles: [Viewer]}
  - {name: carol, enabled: true, ldap_user: {domain: corp, name: carol}, roles: [Viewer, Editor]}
  - {name: dave, enabled: true, ldap_user: {domain: corp, name: dave}, roles: [Viewer]}
  - {name: frank, enabled: true, ldap_user: {domain: other, name: frank}, roles: [Viewer]}
  - {name: gina, enabled: true, ldap_user: {domain: corp, name: gina}, roles: [Viewer]}
  - {name: ops, enabled: true, roles: [Viewer]}
  - {name: Henry, enabled: true, ldap_user: {domain: corp, name: henry}, roles: [Viewer]}
)";

inline constexpr char kDirectory[] = R"(
login: {name: vorn-admin@example.test, password: fake-az-password}
users:
  - {objectId: id-alice, mailNickname: alice}
  - {objectId: id-bob, mailNickname: bob}
  - {objectId: id-carol, mailNickname: carol}
  - {objectId: id-gina, mailNickname: gina}
  - {objectId: id-ops, mailNickname: ops}
  - {objectId: id-henry, mailNickname: henry}
servicePrincipals:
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

struct LogEntry {
  std::string level;
  std::string msg;
  bool operator==(const LogEntry&) const = default;
};

inline void PrintTo(const LogEntry& entry, std::ostream* os) {
  *os << entry.level << ": " << entry.msg;
}

class LoopTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new connector_test::TempDir("vorn-connector-loop");
    simulator_ = new connector_test::Simulator();
    ASSERT_TRUE(simulator_->Start(*dir_, kSeed)) << simulator_->process().stderr_text();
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
    static const std::string original_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", original_path.c_str(), 1);
    for (const auto& [name, value] :
         connector_test::AzureEnvironment(*dir_ / "fixture.yaml", *dir_ / "az.log")) {
      setenv(name.c_str(), value.c_str(), 1);
    }

    auto& config = platform::ConfigStore::Global();
    lib::RegisterDefaults(config);  // as the program does at start
    config.Set("LDAP_DOMAIN", Json("corp"));
    config.Set("APP_NAME", Json(kAppName));
    config.Set("ROLES_UPDATE_TIME_IN_MINUTES", Json(0));

    vorn::Vorn fresh;
    fresh.Hostname = "127.0.0.1";
    fresh.Port = std::to_string(simulator_->port());
    fresh.APIVersion = "6.7";
    fresh.AccessKey = kAccessKey;
    {
      std::lock_guard lock(vorn::SessionLock());
      cmd::VornInstance() = std::move(fresh);
    }

    auto& logger = platform::log::Logger::Global();
    logger.SetFormat(platform::log::Format::kJson);
    logger.SetWriter([this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      lines_.emplace_back(line);
      // Audit entries come beside the ordinary lines; Audits() has them. Text lines (a test may
      // switch the format) are kept in Lines() only.
      const Json entry = Json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (entry.is_discarded()) return;
      if (entry.value("audit", "") == "true") {
        audits_.push_back(entry);
        return;
      }
      log_.push_back(LogEntry{entry.value("level", ""), entry.value("msg", "")});
    });
  }

  void TearDown() override {
    platform::log::Logger::Global().SetWriter(nullptr);
    // Every pass ends its session.
    if (expect_sessions_closed_) {
      EXPECT_EQ(sim().State().value("sessions", -1), 0);
    }
  }

  static connector_test::Simulator& sim() { return *simulator_; }

  void WriteDirectory(const std::string& yaml) {
    connector_test::WriteFile(*dir_ / "fixture.yaml", yaml);
  }

  // The ordinary log entries, without the audit entries.
  std::vector<LogEntry> Log() const {
    std::lock_guard lock(log_mutex_);
    return log_;
  }
  // The audit entries, whole.
  std::vector<Json> Audits() const {
    std::lock_guard lock(log_mutex_);
    return audits_;
  }
  // Every line written, as written.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(log_mutex_);
    return lines_;
  }

  // The argument vectors the fake `az` received, in order.
  static std::vector<std::vector<std::string>> AzCommands() {
    std::vector<std::vector<std::string>> commands;
    std::ifstream log(*dir_ / "az.log");
    for (std::string line; std::getline(log, line);) {
      commands.push_back(Json::parse(line).get<std::vector<std::string>>());
    }
    return commands;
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
  static Json Journal() { return connector_test::Call("GET", sim().Url("/_sim/requests")).json(); }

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
  mutable std::mutex log_mutex_;
  std::vector<LogEntry> log_;
  std::vector<Json> audits_;
  std::vector<std::string> lines_;
};

inline connector_test::TempDir* LoopTest::dir_ = nullptr;
inline connector_test::Simulator* LoopTest::simulator_ = nullptr;

}  // namespace loop_test
