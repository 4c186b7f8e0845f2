#pragma once
// The whole system on loopback, started once for every test of the binary through the stack
// launcher (testsupport/stack.hpp): vorn-simulator seeded with the example directory, the fake
// Azure CLI as `az` (first on the connector's PATH, fixture in the stack's temporary folder that
// tests may rewrite), vorn-connector and scim-gateway with their configuration files in that
// folder and a fresh signing key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.hpp"
#include "testsupport/call.hpp"
#include "testsupport/child.hpp"
#include "testsupport/matchers.hpp"
#include "testsupport/signed_call.hpp"
#include "testsupport/stack.hpp"

namespace system_test {

using platform::json::Json;
// One HTTP exchange (`headers` as name/value pairs), polling with a time limit, and files
// replaced in one step, as testsupport gives them.
using testsupport::Answer;
using testsupport::Call;
using testsupport::Eventually;
using testsupport::WriteFileAtomically;
// The matchers the system tests share.
using namespace testsupport::matchers;

// The lines of `text` from byte `from` on.
std::vector<std::string> LinesFrom(const std::string& text, std::size_t from);

// A user of the example directory as Azure AD provisions it.
struct DirectoryUser {
  std::string name;   // mail nickname, LDAP user and administrator name
  std::string login;  // user principal name, sent as userName
};
extern const DirectoryUser kAlice;
extern const DirectoryUser kBob;

inline constexpr char kAppName[] = "Velmora Vorn";
inline constexpr char kApiAdmin[] = "api-admin";

struct ConnectorSettings {
  int port = 0;
  int interval_minutes = 600;  // no pass while the tests run, unless a test asks for one
  bool log_json = false;
  // The host in the published entry points (it does not move the listener after the start).
  std::string hostname = "127.0.0.1";
  // 0: every health request checks the management center, so a failing login shows at once.
  int health_check_seconds = 0;
  int vorn_request_timeout_seconds = 20;  // the program's default
  testsupport::Settings more;  // any other key, on top of the above
  // METRICS.PORT: "0" serves the metrics on a free port, "" (the default) not at all.
  std::string metrics_port;
};

// One run of `vorn-connector check`.
struct CheckRun : testsupport::ProgramRun {
  std::vector<std::string> lines() const;  // the lines of `out`
};

class Stack : public ::testing::Environment {
  testsupport::Stack launcher_;  // declared first: the members below refer to its programs

 public:
  void SetUp() override;
  void TearDown() override;

  // --- SCIM, as Azure AD's provisioning service calls it ---
  std::string ScimUrl(const std::string& path) const;
  // With the stack's bearer token; a non-null body is sent as application/scim+json.
  Answer Scim(const std::string& method, const std::string& path, const Json& body = nullptr) const;
  static std::string FilterPath(const std::string& login);  // /Users?filter=userName eq "..."
  static Json NewUser(const DirectoryUser& user);
  static Json PatchActive(const std::string& value);  // Replace active, value as Azure AD sends it
  // Creates the user through SCIM; its SCIM id, or "" on failure (reported to gtest).
  std::string Provision(const DirectoryUser& user) const;
  // The form an operator posts to /scim/v2/token for the API administrator.
  static std::string TokenRequestBody();
  // The seed's access key (test data): the API administrator's password for a token.
  static const std::string& AccessKey();
  // CONNECTOR_API_KEY of the stack's connector and gateway, and a call of the connector's API
  // signed under it, as the gateway makes one.
  static const std::string& ApiKey();
  static testsupport::SignedAnswer ConnectorCall(const std::string& method, const std::string& url,
                                                 const std::string& body = "");
  // Ends the stack's connector and starts it again on its port; false after a failure reported
  // to gtest.
  bool RestartConnector();
  int gateway_port() const { return launcher_.gateway_port(); }
  const std::string& token() const { return launcher_.token(); }

  // --- the management center (vorn-simulator) ---
  std::string SimulatorUrl(const std::string& path) const;
  Json State() const;
  // The administrator named `name` as the API renders it; null when there is none.
  Json Admin(const std::string& name) const;
  // The names of the roles granted to an administrator, as the role elements name them.
  std::vector<std::string> RolesOf(const Json& admin) const;
  // The id of the LDAP user `name`: the last segment of its URL, which SCIM uses as the user id.
  std::string LdapUserId(const std::string& name) const;
  bool ArmFault(const Json& fault) const;
  bool ClearFaults() const;
  bool AddGroupMember(const std::string& group, const std::string& user) const;
  // Adds the LDAP user `name` to the unit "AADDC Users" of the stack's LDAP domain.
  bool AddLdapUser(const std::string& name) const;

  // --- Azure AD (the fake az's fixture) ---
  // Rewrites the fixture so that exactly `names` are assigned to the application.
  void AssignToApp(const std::vector<std::string>& names) const;

  // --- configuration files of the stack's programs (watched by them) ---
  void WriteConnectorConfig(const std::filesystem::path& path,
                            const ConnectorSettings& settings) const;
  void WriteGatewayConfig(bool log_json) const;
  const std::filesystem::path& connector_config() const { return launcher_.connector_config(); }
  const ConnectorSettings& connector_settings() const { return connector_settings_; }

  // Starts a vorn-connector with `config` and waits until it listens and has logged in to Azure.
  // Its calls of `az` are appended to `az_log`. The port it listens on (the free one it bound when
  // the configuration says 0), or 0 after a failure reported to gtest.
  int StartConnector(testsupport::ChildProcess& process, const std::filesystem::path& config,
                     const std::filesystem::path& az_log) const;
  // Runs `vorn-connector check --config <config>` in the environment a started connector gets,
  // with `env` on top (an empty value unsets).
  CheckRun RunConnectorCheck(const std::filesystem::path& config,
                             const std::map<std::string, std::string>& env = {}) const;
  // The connector's health URL for a connector listening on `port`.
  static std::string ConnectorHealthUrl(int port);
  // The URL of the metrics that `program` (scim-gateway or a vorn-connector) serves, from the
  // address the last "Metrics are served" line of its output names; "" when there is none.
  static std::string MetricsUrl(const testsupport::ChildProcess& program);

  // --- Azure AD (the fake az's fixture) ---
  // Makes every read of the application's service principal wait while `hold_file` exists
  // (at most a minute). Restore() takes it away.
  void HoldServicePrincipalReads(const std::filesystem::path& hold_file) const;

  // Back to the state the stack started in: the simulator's seed, no faults, the fixture's
  // assignments. The programs keep running.
  void Restore() const;

  const std::filesystem::path& dir() const { return launcher_.dir(); }

  testsupport::ChildProcess& simulator = launcher_.simulator();
  testsupport::ChildProcess& connector = launcher_.connector();
  testsupport::ChildProcess& gateway = launcher_.gateway();

 private:
  ConnectorSettings connector_settings_;
};

// The stack of this test binary.
Stack& TheStack();

// Base of the tests: starts each from the seeded state and checks that no program has exited.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Stack& stack() { return TheStack(); }
};

}  // namespace system_test
