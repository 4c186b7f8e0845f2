#include "stack.hpp"

#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/http.hpp"
#include "platform/http_client.hpp"

namespace system_test {
namespace {

constexpr char kSeed[] = "tools/vorn-simulator/examples/demo-seed.yaml";
constexpr char kFixture[] = "tools/fake-az/examples/demo-fixture.yaml";
constexpr char kLdapDomain[] = "velmora-ad";
constexpr char kProductName[] = "vorn";

std::string SourceFile(const std::string& relative) {
  return std::string(VVB_SOURCE_DIR) + "/" + relative;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string LastSegment(const std::string& url) { return url.substr(url.rfind('/') + 1); }

std::string YamlText(const std::string& text) { return Json(text).dump(); }  // quoted, escaped

// Test data of the example files: the seed's access key, the fixture's Azure administrator.
struct ExampleSecrets {
  std::string access_key;
  std::string azure_login;
  std::string azure_password;
};

ExampleSecrets ReadExampleSecrets() {
  ExampleSecrets secrets;
  try {
    const YAML::Node seed = YAML::LoadFile(SourceFile(kSeed));
    secrets.access_key = seed["access_keys"][0].as<std::string>();
    const YAML::Node fixture = YAML::LoadFile(SourceFile(kFixture));
    secrets.azure_login = fixture["login"]["name"].as<std::string>();
    secrets.azure_password = fixture["login"]["password"].as<std::string>();
  } catch (const YAML::Exception& error) {
    ADD_FAILURE() << "the example seed or fixture cannot be read: " << error.what();
  }
  return secrets;
}

const ExampleSecrets& Secrets() {
  static const ExampleSecrets secrets = ReadExampleSecrets();
  return secrets;
}

Stack* the_stack = nullptr;

}  // namespace

const DirectoryUser kAlice{"alice", "alice@velmora-demo.onmicrosoft.com"};
const DirectoryUser kBob{"bob", "bob@velmora-demo.onmicrosoft.com"};

Json Answer::json() const {
  auto parsed = platform::json::DecodeFirst(body);
  return parsed ? *parsed : Json(nullptr);
}

Answer Call(const std::string& method, const std::string& url, const std::string& body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  platform::http::ClientRequest request;
  request.method = method;
  request.url = url;
  request.headers = headers;
  if (!body.empty()) request.body = body;
  const auto result = platform::http::DefaultClient().Do(request);
  Answer answer;
  if (result.response) {
    answer.status = result.response->status;
    answer.body = result.response->body;
  }
  if (result.error) answer.error = result.error->message;
  return answer;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

void WriteFileAtomically(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path partial = path.string() + ".partial";
  std::ofstream(partial) << text;
  std::filesystem::rename(partial, path);
}

std::vector<std::string> LinesFrom(const std::string& text, std::size_t from) {
  std::vector<std::string> lines;
  std::istringstream in(from < text.size() ? text.substr(from) : "");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

Stack& TheStack() { return *the_stack; }

void Stack::SetUp() {
  the_stack = this;
  dir_ = std::filesystem::temp_directory_path() / ("vvb-system-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  ASSERT_FALSE(Secrets().access_key.empty());

  // The management center; port 0 lets it pick one, which it prints.
  ASSERT_TRUE(
      simulator.Start({testsupport::BuiltProgram("tools/vorn-simulator/vorn-simulator"), "--seed",
                       SourceFile(kSeed), "--host", "127.0.0.1", "--port", "0", "--quiet"}));
  ASSERT_TRUE(simulator.WaitForOutput("listening on")) << simulator.stderr_text();
  std::smatch found;
  const std::string banner = simulator.stdout_text();
  ASSERT_TRUE(std::regex_search(banner, found, std::regex(R"(http://127\.0\.0\.1:(\d+)/)")))
      << banner;
  simulator_port_ = std::stoi(found[1]);

  fixture_ = dir_ / "az-fixture.yaml";
  Restore();

  connector_config_ = dir_ / "connector.yaml";
  connector_settings_.port = testsupport::FreePort();
  WriteConnectorConfig(connector_config_, connector_settings_);
  ASSERT_TRUE(
      StartConnector(connector, connector_config_, connector_settings_.port, dir_ / "az.log"));

  // A fresh signing key, as an operator makes one.
  testsupport::ChildProcess keygen;
  ASSERT_TRUE(keygen.Start({testsupport::BuiltProgram("scim-gateway/scim-gateway"), "keygen"}));
  ASSERT_EQ(keygen.Wait(), 0) << keygen.stdout_text();
  std::string signing_key = keygen.stdout_text();
  while (!signing_key.empty() && signing_key.back() == '\n') signing_key.pop_back();
  ASSERT_EQ(signing_key.size(), 512u);

  gateway_config_ = dir_ / "gateway.yaml";
  gateway_port_ = testsupport::FreePort();
  WriteGatewayConfig(false);
  ASSERT_TRUE(gateway.Start({testsupport::BuiltProgram("scim-gateway/scim-gateway"), "run",
                             "--config", gateway_config_.string()},
                            {{"HOME", dir_.string()}, {"TOKEN_SIGNING_KEY", signing_key}},
                            dir_.string()));
  // The gateway waits five seconds for the connector before it loads the entry points.
  ASSERT_TRUE(testsupport::WaitForPort(gateway_port_, std::chrono::seconds(60)))
      << gateway.stdout_text() << gateway.stderr_text();

  const Answer token = Call("POST", ScimUrl("/token"), TokenRequestBody(),
                            {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_EQ(token.status, 200) << token.body << token.error;
  token_ = token.body;
}

void Stack::TearDown() {
  gateway.Kill();
  connector.Kill();
  simulator.Kill();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string Stack::ScimUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(gateway_port_) + "/scim/v2" + path;
}

Answer Stack::Scim(const std::string& method, const std::string& path, const Json& body) const {
  std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + token_}};
  if (!body.is_null()) headers.emplace_back("Content-Type", "application/scim+json");
  return Call(method, ScimUrl(path), body.is_null() ? "" : body.dump(), headers);
}

const std::string& Stack::AccessKey() { return Secrets().access_key; }

std::string Stack::TokenRequestBody() {
  return "productName=" + std::string(kProductName) + "&userName=" + kApiAdmin +
         "&password=" + platform::http::QueryEscape(Secrets().access_key);
}

std::string Stack::FilterPath(const std::string& login) {
  return "/Users?filter=" + platform::http::QueryEscape("userName eq \"" + login + "\"");
}

Json Stack::NewUser(const DirectoryUser& user) {
  return Json{{"schemas",
               {"urn:ietf:params:scim:schemas:core:2.0:User",
                "urn:ietf:params:scim:schemas:extension:enterprise:2.0:User"}},
              {"externalId", user.name},
              {"userName", user.login},
              {"active", true},
              {"displayName", user.name},
              {"emails", {{{"primary", true}, {"type", "work"}, {"value", user.login}}}}};
}

Json Stack::PatchActive(const std::string& value) {
  return Json{{"schemas", {"urn:ietf:params:scim:api:messages:2.0:PatchOp"}},
              {"Operations", {{{"op", "Replace"}, {"path", "active"}, {"value", value}}}}};
}

std::string Stack::Provision(const DirectoryUser& user) const {
  const Answer created = Scim("POST", "/Users", NewUser(user));
  EXPECT_EQ(created.status, 201) << user.name << ": " << created.body << created.error;
  if (created.status != 201) return "";
  return created.json().value("id", "");
}

std::string Stack::SimulatorUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(simulator_port_) + path;
}

Json Stack::State() const { return Call("GET", SimulatorUrl("/_sim/state")).json(); }

Json Stack::Admin(const std::string& name) const {
  const Json state = State();
  for (const Json& admin : state["elements"]["admin_user"]) {
    if (admin.value("name", "") == name) return admin;
  }
  return nullptr;
}

std::vector<std::string> Stack::RolesOf(const Json& admin) const {
  std::map<std::string, std::string> role_names;  // key -> name
  const Json state = State();
  for (const Json& role : state["elements"]["role"]) {
    role_names[role["key"].dump()] = role.value("name", "");
  }
  std::vector<std::string> roles;
  if (!admin.is_object() || !admin.contains("permissions")) return roles;
  for (const Json& permission : admin["permissions"].value("permission", Json::array())) {
    const std::string key = LastSegment(permission.value("role_ref", ""));
    roles.push_back(role_names.contains(key) ? role_names[key] : "role " + key);
  }
  return roles;
}

std::string Stack::LdapUserId(const std::string& name) const {
  const Json state = State();
  for (const Json& domain : state["ldap_domains"]) {
    for (const Json& unit : domain["units"]) {
      for (const Json& user : unit["users"]) {
        if (user.value("name", "") == name) return LastSegment(user.value("href", ""));
      }
    }
  }
  return "";
}

bool Stack::ArmFault(const Json& fault) const {
  return Call("POST", SimulatorUrl("/_sim/faults"), fault.dump(),
              {{"Content-Type", "application/json"}})
             .status == 201;
}

bool Stack::ClearFaults() const {
  return Call("DELETE", SimulatorUrl("/_sim/faults")).status == 204;
}

bool Stack::AddGroupMember(const std::string& group, const std::string& user) const {
  const Json member{{"domain", kLdapDomain}, {"group", group}, {"user", user}};
  return Call("POST", SimulatorUrl("/_sim/ldap/members"), member.dump(),
              {{"Content-Type", "application/json"}})
             .status == 204;
}

void Stack::AssignToApp(const std::vector<std::string>& names) const {
  try {
    YAML::Node fixture = YAML::LoadFile(SourceFile(kFixture));
    YAML::Node assigned(YAML::NodeType::Sequence);
    for (const std::string& name : names) {
      for (const YAML::Node& user : fixture["users"]) {
        if (user["mailNickname"].as<std::string>() == name) assigned.push_back(user["objectId"]);
      }
    }
    for (YAML::Node principal : fixture["servicePrincipals"]) {
      if (principal["displayName"].as<std::string>() == kAppName) {
        principal["appRoleAssignedTo"] = assigned;
      }
    }
    YAML::Emitter out;
    out << fixture;
    WriteFileAtomically(fixture_, out.c_str());
  } catch (const YAML::Exception& error) {
    ADD_FAILURE() << "the fixture cannot be rewritten: " << error.what();
  }
}

void Stack::WriteConnectorConfig(const std::filesystem::path& path,
                                 const ConnectorSettings& settings) const {
  std::ostringstream text;
  text << "connector:\n  hostname: " << YamlText(settings.hostname) << "\n  port: " << settings.port
       << "\n"
       << "vorn:\n  ip_address: 127.0.0.1\n  port: \"" << simulator_port_ << "\"\n"
       << "  api_version: \"6.7\"\n  name: " << kProductName << "\n"
       << "LDAP_DOMAIN: " << kLdapDomain << "\n"
       << "APP_NAME: " << YamlText(kAppName) << "\n"
       << "AZURE_ADMIN_LOGIN_NAME: " << YamlText(Secrets().azure_login) << "\n"
       << "ROLES_UPDATE_TIME_IN_MINUTES: " << settings.interval_minutes << "\n"
       << "LOG_FORMAT_JSON: " << (settings.log_json ? "true" : "false") << "\n"
       << "HEALTH_CHECK_SECONDS: " << settings.health_check_seconds << "\n";
  WriteFileAtomically(path, text.str());
}

void Stack::WriteGatewayConfig(bool log_json) const {
  std::ostringstream text;
  // No start delay: the connector already listens when the gateway starts.
  text << "scim:\n  hostname: 127.0.0.1\n  port: \"" << gateway_port_ << "\"\n"
       << "  start_delay_seconds: 0\n"
       << "connector:\n  hostname: 127.0.0.1\n  port: \"" << connector_settings_.port << "\"\n"
       << "LOGGER_JSON_FORMAT: " << (log_json ? "true" : "false") << "\n";
  WriteFileAtomically(gateway_config_, text.str());
}

std::map<std::string, std::string> Stack::ConnectorEnvironment(
    const std::filesystem::path& az_log) const {
  const std::string az_dir =
      std::filesystem::path(testsupport::BuiltProgram("tools/fake-az/bin/az")).parent_path();
  const char* path = std::getenv("PATH");
  // Secrets come from the environment, as from the service's environment file.
  return {{"HOME", dir_.string()},
          {"PATH", az_dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
          {"FAKE_AZ_FIXTURE", fixture_.string()},
          {"FAKE_AZ_LOG", az_log.string()},
          {"VORN.KEY", Secrets().access_key},
          {"AZURE_ADMIN_LOGIN_PASSWORD", Secrets().azure_password}};
}

std::vector<std::string> CheckRun::lines() const { return LinesFrom(out, 0); }

CheckRun Stack::RunConnectorCheck(const std::filesystem::path& config,
                                  const std::map<std::string, std::string>& env) const {
  auto all = ConnectorEnvironment(dir_ / "check-az.log");
  for (const auto& [name, value] : env) all[name] = value;
  testsupport::ChildProcess process;
  CheckRun run;
  if (!process.Start({testsupport::BuiltProgram("vorn-connector/vorn-connector"), "check",
                      "--config", config.string()},
                     all, dir_.string())) {
    ADD_FAILURE() << "vorn-connector check cannot be started";
    return run;
  }
  run.exit_status = process.Wait(std::chrono::seconds(60));
  run.out = process.stdout_text();
  run.err = process.stderr_text();
  return run;
}

std::string Stack::ConnectorHealthUrl(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/api/v1/health";
}

void Stack::HoldServicePrincipalReads(const std::filesystem::path& hold_file) const {
  try {
    YAML::Node fixture = YAML::LoadFile(fixture_.string());
    fixture["faults"]["rest servicePrincipals"]["holdWhileExists"] = hold_file.string();
    YAML::Emitter out;
    out << fixture;
    WriteFileAtomically(fixture_, out.c_str());
  } catch (const YAML::Exception& error) {
    ADD_FAILURE() << "the fixture cannot be rewritten: " << error.what();
  }
}

bool Stack::StartConnector(testsupport::ChildProcess& process, const std::filesystem::path& config,
                           int port, const std::filesystem::path& az_log) const {
  const auto env = ConnectorEnvironment(az_log);
  if (!process.Start({testsupport::BuiltProgram("vorn-connector/vorn-connector"), "run", "--config",
                      config.string()},
                     env, dir_.string())) {
    ADD_FAILURE() << "vorn-connector cannot be started";
    return false;
  }
  if (!testsupport::WaitForPort(port, std::chrono::seconds(30))) {
    ADD_FAILURE() << "vorn-connector does not listen on " << port << "\n"
                  << process.stdout_text() << process.stderr_text();
    return false;
  }
  // Its reconciliation loop logs in to Azure first.
  if (!Eventually([&] { return ReadFile(az_log.string()).find("[\"login\"") != std::string::npos; },
                  std::chrono::seconds(30))) {
    ADD_FAILURE() << "vorn-connector did not log in to Azure\n"
                  << process.stdout_text() << process.stderr_text();
    return false;
  }
  return true;
}

void Stack::Restore() const {
  const Answer reset = Call("POST", SimulatorUrl("/_sim/reset"));
  EXPECT_EQ(reset.status, 204) << reset.body << reset.error;
  WriteFileAtomically(fixture_, ReadFile(SourceFile(kFixture)));
}

void SystemTest::SetUp() { stack().Restore(); }

void SystemTest::TearDown() {
  EXPECT_TRUE(stack().simulator.running()) << stack().simulator.stderr_text();
  EXPECT_TRUE(stack().connector.running())
      << stack().connector.stdout_text() << stack().connector.stderr_text();
  EXPECT_TRUE(stack().gateway.running())
      << stack().gateway.stdout_text() << stack().gateway.stderr_text();
}

}  // namespace system_test
