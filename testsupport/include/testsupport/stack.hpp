#pragma once
// The whole system on loopback, for end-to-end tests, benchmarks and the stack program
// (testsupport/stack): vorn-simulator (the management center) seeded from a file, the fake Azure
// CLI as `az` first on the connector's PATH with a fixture, vorn-connector and scim-gateway, each
// on a free port that it binds itself (port 0) and reports, with their configuration files, the
// fixture and their output in one folder. This is the one place that starts the simulator with a
// seed.
//
//   testsupport::StackOptions options;             // everything, from the example seed and fixture
//   options.gateway = false;                       // ... or fewer programs
//   options.connector_settings["ROLES_UPDATE_TIME_IN_MINUTES"] = "0";
//   testsupport::Stack stack;
//   if (auto started = stack.Start(options); !started) FAIL() << started.error().message;
//   stack.control().ArmFault({{"route", "POST login"}, {"status", 401}});
//   testsupport::Answer users = testsupport::Call("GET", stack.ConnectorUrl("/api/v1/Users"));
//
// Start the stack from the thread that keeps it (a test's own thread, main()): the programs are
// killed when the thread that started them ends. Stop(), or the destructor, ends them all.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "testsupport/call.hpp"
#include "testsupport/child.hpp"
#include "testsupport/simulator_control.hpp"

namespace testsupport {

// Settings of a program's configuration file: a key as the documentation names it, dots between
// section and member, in any letter case ("connector.port", "ROLES_UPDATE_TIME_IN_MINUTES",
// "roles.permissions.viewer"), and its value as text. The file is YAML with one section per dot;
// every value is written as a quoted text, which the programs read as a number or a boolean where
// the key is one. Keys are compared without regard to letter case, so an override replaces the
// launcher's own value of the same key.
using Settings = std::map<std::string, std::string>;
// Environment changes of a program: NAME -> value; an empty value removes NAME.
using Environment = std::map<std::string, std::string>;

// Source files of the tree: the folder from the VVB_SOURCE_DIR environment variable, else the
// one this library was built from.
std::filesystem::path SourcePath(const std::string& relative_path);
inline constexpr char kExampleSeed[] = "tools/vorn-simulator/examples/demo-seed.yaml";
inline constexpr char kExampleAzFixture[] = "tools/fake-az/examples/demo-fixture.yaml";

// Program names, as Stack::Ended() and the output files use them.
inline constexpr char kSimulatorName[] = "vorn-simulator";
inline constexpr char kConnectorName[] = "vorn-connector";
inline constexpr char kGatewayName[] = "scim-gateway";

struct StackOptions {
  // Which programs run. The gateway needs the connector. The connector needs the management
  // center: the simulator, or "vorn.ip_address" and "vorn.port" in connector_settings; and `az`:
  // the fake one (with `fake_az`) or whatever `az` is on PATH.
  bool simulator = true;
  bool fake_az = true;
  bool connector = true;
  bool gateway = true;

  // The simulator's seed: `seed_text` written to <dir>/seed.yaml when not empty, else this file
  // (empty: the example seed). Its first access key is the connector's VORN.KEY and the password
  // of token requests; its first LDAP domain is the connector's LDAP_DOMAIN.
  std::filesystem::path seed_file;
  std::string seed_text;
  // The fake az's fixture, copied to <dir>/az-fixture.yaml (which tests may rewrite, and
  // RestoreAzFixture() puts back): `az_fixture_text` when not empty, else this file (empty: the
  // example fixture). Its login is the connector's Azure administrator; its first service
  // principal's display name the connector's APP_NAME.
  std::filesystem::path az_fixture;
  std::string az_fixture_text;

  // Settings and environment on top of the launcher's own (see ConnectorSettings(),
  // GatewaySettings(), ConnectorEnvironment()).
  Settings connector_settings;
  Settings gateway_settings;
  Environment connector_env;
  Environment gateway_env;

  // The folder of the files and the programs' output; empty: a new private folder under the
  // temporary folder, removed by Stop() unless `keep_dir`. A folder given here is created when
  // missing and never removed.
  std::filesystem::path dir;
  bool keep_dir = false;

  // CONNECTOR_API_KEY of the connector and the gateway; empty: a new one for this stack.
  std::string api_key;
  // The connector listens on the Unix socket <dir>/connector.sock instead of TCP, and the gateway
  // calls it there (connector_port() stays 0).
  bool connector_socket = false;

  // With the gateway: ask it for a bearer token as `api_admin` (Stack::token()).
  bool issue_token = true;
  std::string api_admin = "api-admin";

  // The longest wait for each program to serve.
  std::chrono::seconds start_timeout{60};
  // Polled while Start waits; when it answers true, Start stops what it started and fails.
  std::function<bool()> cancelled;
};

class Stack {
 public:
  Stack() = default;
  ~Stack();  // Stop()
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // Starts the chosen programs (simulator, connector, gateway, in that order) and waits until
  // each serves: the simulator and the gateway accept connections, the connector accepts them
  // and has logged in to Azure; then asks for the token. Each program binds a free port itself
  // and reports it, so no other test can take it meanwhile. On failure everything started is
  // stopped and the error names the program, with the end of its output. A stack starts once.
  platform::Result<void> Start(StackOptions options);

  // Ends the programs (gateway, connector, simulator: SIGTERM, SIGKILL after `grace`) and
  // removes a folder the stack made. Safe to call more than once.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // Ends the stack's connector and starts it again with its configuration file as it is now
  // (settings read only at start apply); waits as Start does.
  platform::Result<void> RestartConnector();

  // The name of a program the stack started that is no longer running; "" while all run.
  std::string Ended();

  // --- where things are (ports are 0, and URLs empty, for programs that do not run)
  const std::filesystem::path& dir() const { return dir_; }
  int simulator_port() const { return simulator_port_; }
  int connector_port() const { return connector_port_; }
  // The connector's socket with `connector_socket`, else empty.
  std::filesystem::path connector_socket() const;
  int gateway_port() const { return gateway_port_; }
  std::string SimulatorUrl(std::string_view path = "") const;  // http://127.0.0.1:PORT + path
  std::string ConnectorUrl(std::string_view path = "") const;
  std::string GatewayUrl(std::string_view path = "") const;
  std::string ScimUrl(std::string_view path = "") const;  // http://127.0.0.1:PORT/scim/v2 + path
  const std::filesystem::path& seed_file() const { return seed_file_; }
  const std::filesystem::path& az_fixture() const { return az_fixture_; }
  const std::filesystem::path& az_log() const { return az_log_; }  // argument vectors az got
  std::filesystem::path az_folder() const;  // the fake az's folder, first on the connector's PATH
  const std::filesystem::path& connector_config() const { return connector_config_; }
  const std::filesystem::path& gateway_config() const { return gateway_config_; }
  // <dir>/<program>.log holds a program's standard output, <dir>/<program>.err its standard error.
  std::filesystem::path OutputFile(std::string_view program) const;
  std::filesystem::path ErrorFile(std::string_view program) const;

  // --- the programs
  ChildProcess& simulator() { return simulator_; }
  ChildProcess& connector() { return connector_; }
  ChildProcess& gateway() { return gateway_; }
  const SimulatorControl& control() const { return control_; }

  // --- credentials: test data of the seed and fixture, and the gateway's
  const std::string& access_key() const { return access_key_; }
  const std::string& azure_login() const { return azure_login_; }
  const std::string& azure_password() const { return azure_password_; }
  const std::string& api_admin() const { return options_.api_admin; }
  std::string product_name() const;  // the connector's VORN.NAME
  const std::string& signing_key() const { return signing_key_; }
  // CONNECTOR_API_KEY of the connector and the gateway (new for each stack): SignedCall() with it
  // calls the connector's API as the gateway does.
  const std::string& api_key() const { return api_key_; }
  const std::string& token() const { return token_; }
  // The form that asks /scim/v2/token for a token as the API administrator.
  std::string TokenRequestBody() const;

  // --- configuration, for tests that change it or run more programs against the stack
  // The connector's settings: the launcher's (listen on 127.0.0.1 at connector_port(), 0 until it
  // started, the simulator with the seed's access key in the environment, the seed's LDAP domain,
  // the fixture's application and Azure administrator, a pass every 600 minutes, text logs, a
  // health check on every request), then the options', then `overrides`.
  Settings ConnectorSettings(const Settings& overrides = {}) const;
  // The gateway's: listen on 127.0.0.1 at gateway_port() (0 until it started) without a start
  // delay, the connector at connector_port(), text logs; then the options', then `overrides`.
  Settings GatewaySettings(const Settings& overrides = {}) const;
  // Writes ConnectorSettings(overrides) to `path` in one step.
  platform::Result<void> WriteConnectorConfig(const std::filesystem::path& path,
                                              const Settings& overrides = {}) const;
  // Rewrites gateway_config() with GatewaySettings(overrides) in one step.
  platform::Result<void> WriteGatewayConfig(const Settings& overrides = {}) const;
  // The environment of a connector: HOME the stack's folder; with the fake az, its folder first
  // on PATH, FAKE_AZ_FIXTURE the stack's fixture and FAKE_AZ_LOG `az_log`; VORN.KEY,
  // CONNECTOR_API_KEY and AZURE_ADMIN_LOGIN_PASSWORD; then the options' connector_env.
  Environment ConnectorEnvironment(const std::filesystem::path& az_log) const;
  // Starts `vorn-connector run --config <config>` in `process` with ConnectorEnvironment(az_log)
  // and `env` on top, and waits until it reports the port it listens on (the configured one, or
  // the free one it bound for port 0) and (with the fake az) has logged in to Azure since this
  // call. The port.
  platform::Result<int> StartConnector(ChildProcess& process, const std::filesystem::path& config,
                                       const std::filesystem::path& az_log,
                                       const Environment& env = {}) const;
  // Puts the fixture the stack started with back in place.
  platform::Result<void> RestoreAzFixture() const;

  // The stack as environment variables, for shells and scripts (the stack program prints them),
  // only for what runs: VVB_STACK_DIR, VVB_SIMULATOR_URL, VVB_SIMULATOR_LOG, VVB_AZ_DIR,
  // FAKE_AZ_FIXTURE, FAKE_AZ_LOG, VVB_AZURE_LOGIN, AZURE_ADMIN_LOGIN_PASSWORD, VVB_CONNECTOR_URL,
  // VVB_CONNECTOR_CONFIG, VVB_CONNECTOR_LOG, CONNECTOR_API_KEY, VVB_ACCESS_KEY (the connector's
  // VORN.KEY, a name a shell cannot export), VVB_GATEWAY_URL, VVB_SCIM_URL, VVB_GATEWAY_CONFIG,
  // VVB_GATEWAY_LOG, VVB_API_ADMIN, VVB_TOKEN.
  std::vector<std::pair<std::string, std::string>> Exports() const;

 private:
  platform::Result<void> StartAll();
  platform::Result<void> StartSimulator();
  platform::Result<void> StartGateway();
  platform::Result<void> IssueToken();
  // Waits until `process` reports the port it listens on (the port), or `on_socket` that it
  // listens on its socket (0), or has ended, or time is up.
  platform::Result<int> WaitUntilListening(ChildProcess& process, std::string_view name,
                                           bool on_socket = false) const;
  bool Cancelled() const { return options_.cancelled && options_.cancelled(); }

  StackOptions options_;
  bool started_ = false;
  bool made_dir_ = false;
  std::filesystem::path dir_;
  std::filesystem::path seed_file_;
  std::filesystem::path az_fixture_;
  std::string az_fixture_original_;
  std::filesystem::path az_log_;
  std::filesystem::path connector_config_;
  std::filesystem::path gateway_config_;
  int simulator_port_ = 0;
  int connector_port_ = 0;
  int gateway_port_ = 0;
  std::string access_key_;
  std::string ldap_domain_;
  std::string app_name_;
  std::string azure_login_;
  std::string azure_password_;
  std::string signing_key_;
  std::string api_key_;
  std::string token_;
  SimulatorControl control_;
  ChildProcess simulator_;
  ChildProcess connector_;
  ChildProcess gateway_;
};

}  // namespace testsupport
