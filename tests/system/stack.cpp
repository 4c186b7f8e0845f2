/*
 * Drives one running system for all tests of the binary and turns test steps into HTTP calls,
 * control calls and file rewrites. gtest calls Stack::SetUp before the first test; it publishes
 * the object through the_stack, starts the programs through launcher_ and records the connector's
 * port. Each SystemTest then begins with Restore and ends by checking that the three programs
 * still run. In between, Scim acts as Azure AD, launcher_.control() reads and changes the
 * management center, and the Azure side changes by rewriting the YAML fixture.
 */
#include "stack.hpp"

#include <yaml-cpp/yaml.h>

#include <regex>
#include <sstream>

#include "platform/http.hpp"

namespace system_test {
namespace {

// AddGroupMember and AddLdapUser both use this domain, so a user added by one can be named to the
// other.
constexpr char kLdapDomain[] = "velmora-ad";

// Null until Stack::SetUp runs, and TheStack() dereferences it unchecked. TheStack() and the
// static members that go through it (AccessKey, ApiKey, TokenRequestBody, ConnectorCall) may
// therefore be called only from then on.
Stack* the_stack = nullptr;

// A connector's settings as configuration-file settings of the launcher.
testsupport::Settings SettingsOf(const ConnectorSettings& settings) {
  testsupport::Settings all = {
      {"connector.hostname", settings.hostname},
      {"connector.port", std::to_string(settings.port)},
      {"ROLES_UPDATE_TIME_IN_MINUTES", std::to_string(settings.interval_minutes)},
      {"LOG_FORMAT_JSON", settings.log_json ? "true" : "false"},
      {"HEALTH_CHECK_SECONDS", std::to_string(settings.health_check_seconds)},
      {"VORN.REQUEST_TIMEOUT_SECONDS", std::to_string(settings.vorn_request_timeout_seconds)},
      {"METRICS.PORT", settings.metrics_port}};
  // Assigned last, so an entry of `more` replaces a field's value under the same key:
  // {"LOG_FORMAT_JSON", "true"} wins over log_json = false.
  for (const auto& [key, value] : settings.more) all[key] = value;
  return all;
}

}  // namespace

const DirectoryUser kAlice{"alice", "alice@velmora-demo.onmicrosoft.com"};
const DirectoryUser kBob{"bob", "bob@velmora-demo.onmicrosoft.com"};

// `from` is usually the output size noted earlier, so only newer output is split. Empty lines are
// dropped: "a\n\nb\n" from byte 2 gives just "b". A `from` inside a line gives the rest of that
// line.
std::vector<std::string> LinesFrom(const std::string& text, std::size_t from) {
  std::vector<std::string> lines;
  // substr throws when the start lies beyond the end, so a mark past the text gives no lines
  // instead.
  std::istringstream in(from < text.size() ? text.substr(from) : "");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

Stack& TheStack() { return *the_stack; }

void Stack::SetUp() {
  // Must come before the AccessKey() check below, which reaches this object through TheStack().
  the_stack = this;
  // The example seed and fixture; the connector's passes wait ten hours, unless a test asks.
  testsupport::StackOptions options;
  // Both programs serve their metrics, each on a free port of its own.
  connector_settings_.metrics_port = "0";
  options.gateway_settings["metrics.port"] = "0";
  options.connector_settings = SettingsOf(connector_settings_);
  options.connector_settings.erase("connector.port");  // the launcher's free port
  const auto started = launcher_.Start(options);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  // Kept so that a configuration written later from connector_settings() names the port in use
  // instead of the default 0.
  connector_settings_.port = launcher_.connector_port();
  ASSERT_FALSE(AccessKey().empty());
}

void Stack::TearDown() { launcher_.Stop(); }

std::string Stack::ScimUrl(const std::string& path) const { return launcher_.ScimUrl(path); }

Answer Stack::Scim(const std::string& method, const std::string& path, const Json& body) const {
  testsupport::HeaderList headers{{"Authorization", "Bearer " + token()}};
  // A null body means no body at all. Dumping it would send the text "null", so the header and the
  // text are both left out.
  if (!body.is_null()) headers.emplace_back("Content-Type", "application/scim+json");
  return Call(method, ScimUrl(path), body.is_null() ? "" : body.dump(), headers);
}

const std::string& Stack::AccessKey() { return TheStack().launcher_.access_key(); }

const std::string& Stack::ApiKey() { return TheStack().launcher_.api_key(); }

testsupport::SignedAnswer Stack::ConnectorCall(const std::string& method, const std::string& url,
                                               const std::string& body) {
  return testsupport::SignedCall(ApiKey(), method, url, body);
}

bool Stack::RestartConnector() {
  const auto restarted = launcher_.RestartConnector();
  if (!restarted) ADD_FAILURE() << restarted.error().message;
  return restarted.has_value();
}

std::string Stack::TokenRequestBody() { return TheStack().launcher_.TokenRequestBody(); }

std::string Stack::FilterPath(const std::string& login) {
  // The filter contains spaces and quotation marks, which cannot stand raw in a URL, so the whole
  // expression is escaped as one query value.
  return "/Users?filter=" + platform::http::QueryEscape("userName eq \"" + login + "\"");
}

Json Stack::NewUser(const DirectoryUser& user) {
  // Brace depth decides the JSON shape: pairs in braces form an object, and one more pair of
  // braces around it makes a list. "emails" thus becomes [{"primary": true, ...}]; with one level
  // less it would be a plain object.
  return Json{{"schemas",
               {"urn:ietf:params:scim:schemas:core:2.0:User",
                "urn:ietf:params:scim:schemas:extension:enterprise:2.0:User"}},
              {"externalId", user.name},
              {"userName", user.login},
              {"active", true},
              {"displayName", user.name},
              {"emails", {{{"primary", true}, {"type", "work"}, {"value", user.login}}}}};
}

// The value travels as a JSON string: PatchActive("False") sends "value": "False", not the boolean
// false.
Json Stack::PatchActive(const std::string& value) {
  return Json{{"schemas", {"urn:ietf:params:scim:api:messages:2.0:PatchOp"}},
              {"Operations", {{{"op", "Replace"}, {"path", "active"}, {"value", value}}}}};
}

std::string Stack::Provision(const DirectoryUser& user) const {
  const Answer created = Scim("POST", "/Users", NewUser(user));
  EXPECT_EQ(created.status, 201) << user.name << ": " << created.body << created.error;
  // EXPECT_EQ does not stop the test, so callers assert that the id is not empty before they build
  // paths from it.
  if (created.status != 201) return "";
  return created.json().value("id", "");
}

std::string Stack::SimulatorUrl(const std::string& path) const {
  return launcher_.SimulatorUrl(path);
}

Json Stack::State() const { return launcher_.control().State(); }

Json Stack::Admin(const std::string& name) const { return launcher_.control().Admin(name); }

std::vector<std::string> Stack::RolesOf(const Json& admin) const {
  return launcher_.control().RolesOf(admin);
}

std::string Stack::LdapUserId(const std::string& name) const {
  return launcher_.control().LdapUserId(name);
}

bool Stack::ArmFault(const Json& fault) const { return launcher_.control().ArmFault(fault); }

bool Stack::ClearFaults() const { return launcher_.control().ClearFaults(); }

bool Stack::AddGroupMember(const std::string& group, const std::string& user) const {
  return launcher_.control().AddGroupMember(kLdapDomain, group, user);
}

bool Stack::AddLdapUser(const std::string& name) const {
  return launcher_.control().AddLdapUser(
      Json{{"domain", kLdapDomain}, {"unit", "AADDC Users"}, {"name", name}});
}

// Starts from the example fixture, not from the stack's current one, so each call replaces earlier
// assignments and also drops a hold set by HoldServicePrincipalReads. Names are compared with
// mailNickname; one that matches no user adds nothing.
void Stack::AssignToApp(const std::vector<std::string>& names) const {
  try {
    YAML::Node fixture = YAML::LoadFile(testsupport::SourcePath(testsupport::kExampleAzFixture));
    // Typed as a sequence from the start, so that an empty `names` is written as an empty list,
    // not as null.
    YAML::Node assigned(YAML::NodeType::Sequence);
    for (const std::string& name : names) {
      for (const YAML::Node& user : fixture["users"]) {
        if (user["mailNickname"].as<std::string>() == name) assigned.push_back(user["objectId"]);
      }
    }
    // A YAML::Node copy refers to the same underlying node, so assigning through `principal`
    // changes `fixture` itself.
    for (YAML::Node principal : fixture["servicePrincipals"]) {
      if (principal["displayName"].as<std::string>() == kAppName) {
        principal["appRoleAssignedTo"] = assigned;
      }
    }
    YAML::Emitter out;
    out << fixture;
    // A running connector may call az at this moment; replacing the file in one step keeps it from
    // reading a half-written fixture.
    WriteFileAtomically(launcher_.az_fixture(), out.c_str());
  } catch (const YAML::Exception& error) {
    ADD_FAILURE() << "the fixture cannot be rewritten: " << error.what();
  }
}

// Writes every field of `settings`, defaults included. To change one setting of the stack's own
// connector, alter a copy of connector_settings(), as ReloadTest does; a fresh ConnectorSettings
// would put back port 0 and an empty metrics port.
void Stack::WriteConnectorConfig(const std::filesystem::path& path,
                                 const ConnectorSettings& settings) const {
  const auto written = launcher_.WriteConnectorConfig(path, SettingsOf(settings));
  EXPECT_TRUE(written.has_value()) << written.error().message;
}

void Stack::WriteGatewayConfig(bool log_json) const {
  const auto written =
      launcher_.WriteGatewayConfig({{"LOGGER_JSON_FORMAT", log_json ? "true" : "false"}});
  EXPECT_TRUE(written.has_value()) << written.error().message;
}

std::vector<std::string> CheckRun::lines() const { return LinesFrom(out, 0); }

CheckRun Stack::RunConnectorCheck(const std::filesystem::path& config,
                                  const std::map<std::string, std::string>& env) const {
  auto all = launcher_.ConnectorEnvironment(dir() / "check-az.log");
  for (const auto& [name, value] : env) all[name] = value;
  // CheckRun adds no data of its own, so the braces place the result of RunToEnd in its ProgramRun
  // base.
  CheckRun run{testsupport::RunToEnd(
      {testsupport::BuiltProgram("vorn-connector/vorn-connector"), "check", "--config",
       config.string()},
      all, dir().string(), std::chrono::seconds(60))};
  EXPECT_TRUE(run.started) << "vorn-connector check cannot be started";
  return run;
}

std::string Stack::MetricsUrl(const testsupport::ChildProcess& program) {
  static const std::regex served(
      R"(msg="Metrics are served at /metrics" address=([0-9.]+:[0-9]+))");
  // A named copy, because the regex iterators and their matches point into this string during the
  // loop.
  const std::string out = program.stdout_text();
  std::string address;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), served); it != std::sregex_iterator();
       ++it) {
    address = (*it)[1];
  }
  return address.empty() ? "" : "http://" + address + "/metrics";
}

std::string Stack::ConnectorHealthUrl(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/api/v1/health";
}

void Stack::HoldServicePrincipalReads(const std::filesystem::path& hold_file) const {
  try {
    // Loads the stack's current fixture, so assignments made by AssignToApp stay. To combine the
    // two, call AssignToApp first.
    YAML::Node fixture = YAML::LoadFile(launcher_.az_fixture().string());
    fixture["faults"]["rest servicePrincipals"]["holdWhileExists"] = hold_file.string();
    YAML::Emitter out;
    out << fixture;
    WriteFileAtomically(launcher_.az_fixture(), out.c_str());
  } catch (const YAML::Exception& error) {
    ADD_FAILURE() << "the fixture cannot be rewritten: " << error.what();
  }
}

int Stack::StartConnector(testsupport::ChildProcess& process, const std::filesystem::path& config,
                          const std::filesystem::path& az_log) const {
  const auto port = launcher_.StartConnector(process, config, az_log);
  if (!port) ADD_FAILURE() << port.error().message;
  return port.value_or(0);
}

// Configuration files are not rewritten here, so a test that edits them puts them back itself, as
// ReloadTest::TearDown does.
void Stack::Restore() const {
  EXPECT_TRUE(launcher_.control().Reset());
  const auto restored = launcher_.RestoreAzFixture();
  EXPECT_TRUE(restored.has_value()) << restored.error().message;
}

// Restoring before each test, not after it, gives a clean start even when the previous test
// stopped halfway.
void SystemTest::SetUp() { stack().Restore(); }

// A fixture that overrides TearDown must call this one too, or a program that exited during its
// test goes unnoticed there.
void SystemTest::TearDown() {
  EXPECT_TRUE(stack().simulator.running()) << stack().simulator.stderr_text();
  EXPECT_TRUE(stack().connector.running())
      << stack().connector.stdout_text() << stack().connector.stderr_text();
  EXPECT_TRUE(stack().gateway.running())
      << stack().gateway.stdout_text() << stack().gateway.stderr_text();
}

}  // namespace system_test
