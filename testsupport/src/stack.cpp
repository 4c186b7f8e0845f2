/*
 * Brings up a test system of separate programs on loopback, with their files in one folder, and
 * tells a test how to reach it. Start checks the options, then StartAll reads the test data and
 * starts the simulator, the connector and the gateway in that order, since the configuration of a
 * later program holds the port an earlier one reported. Settings, environments, URLs and exports
 * are worked out from the members filled in on the way, so they are complete once Start has
 * returned without an error. Stop, which the destructor calls too, ends the programs in reverse
 * order.
 */
#include "testsupport/stack.hpp"

#include <signal.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <thread>

#include "platform/api_signature.hpp"
#include "platform/http.hpp"

namespace testsupport {
namespace {

using platform::Fail;
using platform::Result;

constexpr char kHost[] = "127.0.0.1";
constexpr char kDefaultProductName[] = "vorn";
constexpr char kApiVersion[] = "6.7";
constexpr char kSimulatorProgram[] = "tools/vorn-simulator/vorn-simulator";
constexpr char kConnectorProgram[] = "vorn-connector/vorn-connector";
constexpr char kGatewayProgram[] = "scim-gateway/scim-gateway";
constexpr char kAzProgram[] = "tools/fake-az/bin/az";
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kKeygenTimeLimit = std::chrono::seconds(30);

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A port of 0 or less means that there is none to reach, and gives "" in place of a URL that leads
// nowhere.
std::string LocalUrl(int port, std::string_view path) {
  if (port <= 0) return "";
  return "http://" + std::string(kHost) + ":" + std::to_string(port) + std::string(path);
}

// The last lines of a program's output, for an error message.
std::string Tail(const std::string& text, std::size_t lines = 15) {
  // Walks back from the end until it has passed `lines` + 1 newlines, because the last line
  // normally closes with one of its own. With `lines` = 1, "a\nb\n" gives "b\n". An output with
  // fewer lines is returned whole.
  std::size_t start = text.size();
  for (std::size_t seen = 0; start > 0 && seen <= lines;) {
    --start;
    if (text[start] == '\n') ++seen;
  }
  return text.substr(start == 0 ? 0 : start + 1);
}

std::string OutputOf(ChildProcess& process) {
  return Tail(process.stdout_text()) + Tail(process.stderr_text());
}

// The first scalar at `path` (names of mappings, 0 for the first item of a sequence); "" when
// the document has none.
std::string YamlText(const std::string& document, std::initializer_list<std::string_view> path) {
  // A missing name, an empty sequence and a text that does not parse all end in "", so a caller
  // cannot tell them apart. The path {"access_keys", "0"} goes to the member access_keys and takes
  // its first item.
  try {
    YAML::Node node = YAML::Load(document);
    for (std::string_view step : path) {
      if (!node) return "";
      node = step == "0" ? (node.IsSequence() && node.size() > 0 ? node[0] : YAML::Node())
                         : node[std::string(step)];
    }
    return node && node.IsScalar() ? node.as<std::string>() : "";
  } catch (const YAML::Exception&) {
    return "";
  }
}

// Settings as a YAML document: sections follow the dots of the lower-cased keys, every value is
// a double-quoted text.
std::string SettingsYaml(const Settings& settings) {
  // Built as a JSON tree first, then written by a recursive walk. "connector.port" becomes the
  // member port in the section connector; a key without a dot becomes a member at the top.
  Json tree = Json::object();
  for (const auto& [key, value] : settings) {
    Json* slot = &tree;
    std::string_view rest = key;
    for (std::size_t dot; (dot = rest.find('.')) != rest.npos; rest.remove_prefix(dot + 1)) {
      Json& section = (*slot)[std::string(rest.substr(0, dot))];
      // A new member is null, and a key such as "a" may have left a text where "a.b" needs a
      // section. Either becomes an empty object, since a text cannot take members.
      if (!section.is_object()) section = Json::object();
      slot = &section;
    }
    (*slot)[std::string(rest)] = value;
  }
  YAML::Emitter out;
  const std::function<void(const Json&)> emit = [&](const Json& node) {
    if (node.is_object()) {
      out << YAML::BeginMap;
      for (const auto& [name, member] : node.items()) {
        out << YAML::Key << name << YAML::Value;
        emit(member);
      }
      out << YAML::EndMap;
    } else {
      // The quotes keep "600" or "false" a text for a YAML reader instead of a number or a
      // boolean.
      out << YAML::DoubleQuoted << node.get<std::string>();
    }
  };
  emit(tree);
  return std::string(out.c_str()) + "\n";
}

// `base` with `more` on top; keys compared in lower case.
void Overlay(Settings& base, const Settings& more) {
  // `base` has to hold lower-case keys already, or two spellings of one key would stay side by
  // side. ROLES_UPDATE_TIME_IN_MINUTES in `more` then replaces roles_update_time_in_minutes in
  // `base`.
  for (const auto& [key, value] : more) base[Lower(key)] = value;
}

std::string TempFolderName() {
  static std::atomic<int> counter{0};
  return "vvb-stack-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

// The environment variable wins over the folder compiled in as VVB_SOURCE_DIR; set but empty, it
// counts as not set.
std::filesystem::path SourcePath(const std::string& relative_path) {
  const char* from_environment = std::getenv("VVB_SOURCE_DIR");
  const std::filesystem::path dir =
      from_environment != nullptr && *from_environment != '\0' ? from_environment : VVB_SOURCE_DIR;
  return dir / relative_path;
}

Stack::~Stack() { Stop(); }

// Checks the options, settles the shared API key and hands over to StartAll. A stack is used once:
// started_ is set before the checks, so even a Start refused for its options cannot be repeated.
Result<void> Stack::Start(StackOptions options) {
  if (started_) return Fail("the stack has been started already");
  started_ = true;
  options_ = std::move(options);
  if (options_.gateway && !options_.connector) {
    return Fail(
        "scim-gateway needs vorn-connector: it loads the connector's entry points at start");
  }
  if (options_.connector && !options_.simulator) {
    Settings given;
    Overlay(given, options_.connector_settings);
    if (!given.contains("vorn.ip_address") || !given.contains("vorn.port")) {
      return Fail(
          "vorn-connector needs a management center: the simulator, or vorn.ip_address "
          "and vorn.port in its settings");
    }
  }
  // The key the connector and the gateway share, new for each stack unless given.
  api_key_ = options_.api_key;
  if (api_key_.empty()) {
    auto key = platform::api_signature::NewKey();
    if (!key) return Fail(key.error());
    api_key_ = *key;
  }
  // StartAll may fail with some programs running already. They are stopped here without grace, and
  // a temporary folder goes with them unless keep_dir is set.
  auto started = StartAll();
  if (!started) Stop(std::chrono::milliseconds(0));
  return started;
}

Result<void> Stack::StartAll() {
  // The folder: private, since it holds the secrets of the configuration and the environment.
  std::error_code error;
  dir_ = options_.dir;
  if (dir_.empty()) {
    dir_ = std::filesystem::temp_directory_path(error) / TempFolderName();
    std::filesystem::remove_all(dir_, error);
    // Marks the folder for removal in Stop. A folder given in the options is not marked, whatever
    // keep_dir says.
    made_dir_ = !options_.keep_dir;
  }
  std::filesystem::create_directories(dir_, error);
  if (error) return Fail("cannot make the folder " + dir_.string() + ": " + error.message());
  if (options_.dir.empty()) {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, error);
  }
  // Paths built on dir_ go into configuration files, environments and exports, which other
  // processes read from folders of their own; a relative path would lead them astray.
  dir_ = std::filesystem::absolute(dir_, error);

  // The seed and the fixture, and the test data they hold.
  seed_file_ = options_.seed_file.empty() ? SourcePath(kExampleSeed) : options_.seed_file;
  // A seed given as text wins over a seed file, and is written out because the simulator takes a
  // file name.
  if (!options_.seed_text.empty()) {
    seed_file_ = dir_ / "seed.yaml";
    if (!WriteFileAtomically(seed_file_, options_.seed_text)) {
      return Fail("cannot write " + seed_file_.string());
    }
  }
  const std::string seed = ReadFile(seed_file_);
  if (seed.empty()) return Fail("the seed " + seed_file_.string() + " cannot be read");
  access_key_ = YamlText(seed, {"access_keys", "0"});
  ldap_domain_ = YamlText(seed, {"ldap_domains", "0", "name"});

  if (options_.fake_az) {
    // The original text stays in memory so that RestoreAzFixture can bring the copy back after a
    // change. Text in the options wins over a file named there, and that over the example.
    az_fixture_original_ = options_.az_fixture_text;
    if (az_fixture_original_.empty()) {
      const auto source =
          options_.az_fixture.empty() ? SourcePath(kExampleAzFixture) : options_.az_fixture;
      az_fixture_original_ = ReadFile(source);
      if (az_fixture_original_.empty()) {
        return Fail("the az fixture " + source.string() + " cannot be read");
      }
    }
    // Has to be set before RestoreAzFixture, which refuses an empty path and here writes the first
    // copy.
    az_fixture_ = dir_ / "az-fixture.yaml";
    az_log_ = dir_ / "az.log";
    if (auto restored = RestoreAzFixture(); !restored) return restored;
    azure_login_ = YamlText(az_fixture_original_, {"login", "name"});
    azure_password_ = YamlText(az_fixture_original_, {"login", "password"});
    app_name_ = YamlText(az_fixture_original_, {"servicePrincipals", "0", "displayName"});
  }

  if (options_.simulator) {
    if (auto started = StartSimulator(); !started) return started;
  }
  if (options_.connector) {
    connector_config_ = dir_ / "connector.yaml";
    connector_.SetOutputFiles(OutputFile(kConnectorName), ErrorFile(kConnectorName));
    // Port 0 in the file: the connector binds a free port and reports it.
    if (auto written = WriteConnectorConfig(connector_config_); !written) return written;
    auto port = StartConnector(connector_, connector_config_, az_log_);
    if (!port) return Fail(port.error());
    connector_port_ = *port;
  }
  if (options_.gateway) {
    if (auto started = StartGateway(); !started) return started;
    if (options_.issue_token) {
      if (auto issued = IssueToken(); !issued) return issued;
    }
  }
  return {};
}

Result<void> Stack::StartSimulator() {
  simulator_.SetOutputFiles(OutputFile(kSimulatorName), ErrorFile(kSimulatorName));
  if (!simulator_.Start({BuiltProgram(kSimulatorProgram), "--seed", seed_file_.string(), "--host",
                         kHost, "--port", "0", "--quiet"},
                        {}, dir_.string())) {
    return Fail(std::string(kSimulatorName) + " cannot be started");
  }
  auto port = WaitUntilListening(simulator_, kSimulatorName);
  if (!port) return Fail(port.error());
  simulator_port_ = *port;
  // Made after simulator_port_ is set, since SimulatorUrl gives "" until then.
  control_ = SimulatorControl(SimulatorUrl());
  return {};
}

Result<void> Stack::StartGateway() {
  // A fresh signing key, as an operator makes one.
  const ProgramRun keygen =
      RunToEnd({BuiltProgram(kGatewayProgram), "keygen"}, {}, dir_.string(), kKeygenTimeLimit);
  if (!keygen.started) return Fail("scim-gateway keygen cannot be started");
  signing_key_ = keygen.out;
  while (!signing_key_.empty() && signing_key_.back() == '\n') signing_key_.pop_back();
  if (keygen.exit_status != 0 || signing_key_.empty()) {
    return Fail("scim-gateway keygen failed: " + keygen.err);
  }

  gateway_config_ = dir_ / "gateway.yaml";
  gateway_.SetOutputFiles(OutputFile(kGatewayName), ErrorFile(kGatewayName));
  Environment env{{"HOME", dir_.string()},
                  {"TOKEN_SIGNING_KEY", signing_key_},
                  {"CONNECTOR_API_KEY", api_key_}};
  for (const auto& [name, value] : options_.gateway_env) env[name] = value;
  // Port 0 in the file: the gateway binds a free port and reports it.
  if (auto written = WriteGatewayConfig(); !written) return written;
  if (!gateway_.Start({BuiltProgram(kGatewayProgram), "run", "--config", gateway_config_.string()},
                      env, dir_.string())) {
    return Fail(std::string(kGatewayName) + " cannot be started");
  }
  auto port = WaitUntilListening(gateway_, kGatewayName);
  if (!port) return Fail(port.error());
  gateway_port_ = *port;
  return {};
}

Result<void> Stack::IssueToken() {
  const Answer answer = Call("POST", ScimUrl("/token"), TokenRequestBody(),
                             {{"Content-Type", "application/x-www-form-urlencoded"}});
  // Status 0 means that no HTTP answer came; the message then shows the error instead of status
  // and body.
  if (answer.status != 200 || answer.body.empty()) {
    return Fail(
        "no bearer token from " + ScimUrl("/token") + ": " +
        (answer.status != 0 ? std::to_string(answer.status) + " " + answer.body : answer.error));
  }
  token_ = answer.body;
  return {};
}

// Polls the program's standard output until it reports a port or, with `on_socket`, says that it
// listens, which returns 0 for want of a port. The program's end, a cancelled start and the
// deadline each give an error, the first and the last with the tail of its output.
Result<int> Stack::WaitUntilListening(ChildProcess& process, std::string_view name,
                                      bool on_socket) const {
  const auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
  while (true) {
    const std::string output = process.stdout_text();
    // Looked at before the program's state, so a port already printed counts even if the program
    // has ended since.
    if (const auto port = ReportedPort(output)) return *port;
    if (on_socket && output.find("Connector API is listening") != std::string::npos) {
      return 0;
    }
    if (!process.running()) {
      return Fail(std::string(name) + " ended at start (status " +
                  std::to_string(process.Wait(std::chrono::seconds(0)).value_or(-1)) + "):\n" +
                  OutputOf(process));
    }
    if (Cancelled()) return Fail(std::string(name) + ": start cancelled");
    if (std::chrono::steady_clock::now() >= deadline) {
      return Fail(std::string(name) + " does not report a port it listens on after " +
                  std::to_string(options_.start_timeout.count()) + " s:\n" + OutputOf(process));
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Starts a connector and returns its port. With the fake az it also waits until the log shows a
// login, so the caller does not get a connector that has yet to try it. `env` is laid over
// ConnectorEnvironment, which is how RestartConnector sets the port.
Result<int> Stack::StartConnector(ChildProcess& process, const std::filesystem::path& config,
                                  const std::filesystem::path& az_log,
                                  const Environment& env) const {
  // Only a login from now on counts: the log may hold an earlier connector's.
  std::error_code error;
  // With 300 bytes in the log, the search for a login starts at byte 300. A log that does not
  // exist yet counts as 0.
  const auto az_log_from =
      std::filesystem::exists(az_log, error) ? std::filesystem::file_size(az_log, error) : 0;
  Environment all = ConnectorEnvironment(az_log);
  for (const auto& [name, value] : env) all[name] = value;
  if (!process.Start({BuiltProgram(kConnectorProgram), "run", "--config", config.string()}, all,
                     dir_.string())) {
    return Fail(std::string(kConnectorName) + " cannot be started");
  }
  const auto port = WaitUntilListening(process, kConnectorName, options_.connector_socket);
  if (!port || !options_.fake_az) return port;
  // Its reconciliation loop logs in to Azure first (a failed login leaves it serving).
  const auto logged_in = [&] {
    const std::string log = ReadFile(az_log);
    return log.size() > az_log_from && log.find("[\"login\"", az_log_from) != std::string::npos;
  };
  // The wait also ends when the connector ends or the start is cancelled, so `done` alone does not
  // mean success; the second call of logged_in below tells these cases apart.
  const bool done = Eventually([&] { return logged_in() || !process.running() || Cancelled(); },
                               options_.start_timeout);
  if (done && logged_in()) return port;
  return Fail(std::string(kConnectorName) + " did not log in to Azure" +
              (process.running() ? "" : " and ended") + ":\n" + OutputOf(process));
}

Result<void> Stack::RestartConnector() {
  if (!options_.connector || connector_config_.empty()) return Fail("the stack runs no connector");
  connector_.Signal(SIGTERM);
  // The old process has to be gone before the new one can bind the same port, so one that outlasts
  // SIGTERM by five seconds is killed.
  if (!connector_.Wait(std::chrono::seconds(5))) connector_.Kill();
  // Back on its port, where the gateway's configuration points, whatever the file says.
  auto port = StartConnector(connector_, connector_config_, az_log_,
                             {{"CONNECTOR.PORT", std::to_string(connector_port_)}});
  if (!port) return Fail(port.error());
  return {};
}

// Ends the gateway first and the simulator last, so that a program does not lose the one it calls
// while it still runs. A running program gets SIGTERM and is killed if it outlasts `grace`. The
// folder goes last, as the programs' logs are in it. A second call finds made_dir_ false and
// leaves the folder alone.
void Stack::Stop(std::chrono::milliseconds grace) {
  for (ChildProcess* process : {&gateway_, &connector_, &simulator_}) {
    if (process->running()) {
      process->Signal(SIGTERM);
      if (!process->Wait(grace)) process->Kill();
    }
  }
  if (made_dir_) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    made_dir_ = false;
  }
}

// Names the first program that was started and no longer runs, in the order simulator, connector,
// gateway, or gives "". A chosen program without a pid has not been started yet and is not
// reported.
std::string Stack::Ended() {
  struct Program {
    bool chosen;
    ChildProcess* process;
    const char* name;
  };
  for (const Program& program : {Program{options_.simulator, &simulator_, kSimulatorName},
                                 Program{options_.connector, &connector_, kConnectorName},
                                 Program{options_.gateway, &gateway_, kGatewayName}}) {
    if (program.chosen && program.process->pid() > 0 && !program.process->running()) {
      return program.name;
    }
  }
  return "";
}

std::string Stack::SimulatorUrl(std::string_view path) const {
  return LocalUrl(simulator_port_, path);
}
std::string Stack::ConnectorUrl(std::string_view path) const {
  return LocalUrl(connector_port_, path);
}
std::filesystem::path Stack::connector_socket() const {
  return options_.connector_socket ? dir_ / "connector.sock" : std::filesystem::path();
}
std::string Stack::GatewayUrl(std::string_view path) const { return LocalUrl(gateway_port_, path); }
std::string Stack::ScimUrl(std::string_view path) const {
  // The port is checked here as well: LocalUrl gives "" without one, and `path` alone, such as
  // "/token", would remain.
  return gateway_port_ <= 0 ? "" : LocalUrl(gateway_port_, "/scim/v2") + std::string(path);
}

std::filesystem::path Stack::az_folder() const {
  return std::filesystem::path(BuiltProgram(kAzProgram)).parent_path();
}

std::filesystem::path Stack::OutputFile(std::string_view program) const {
  return dir_ / (std::string(program) + ".log");
}
std::filesystem::path Stack::ErrorFile(std::string_view program) const {
  return dir_ / (std::string(program) + ".err");
}

// Read from the connector's merged settings, so a vorn.name given in the options also reaches the
// token request.
std::string Stack::product_name() const {
  const Settings settings = ConnectorSettings();
  const auto name = settings.find("vorn.name");
  return name != settings.end() ? name->second : kDefaultProductName;
}

// A form body whose password is the seed's first access key. The values are escaped so that an &
// or = inside one cannot start another field.
std::string Stack::TokenRequestBody() const {
  return "productName=" + platform::http::QueryEscape(product_name()) +
         "&userName=" + platform::http::QueryEscape(options_.api_admin) +
         "&password=" + platform::http::QueryEscape(access_key_);
}

// Four layers, a later one winning: the defaults, what the stack has learned (the simulator's
// port, names from the seed and the fixture), the options' settings, then `overrides`. With
// roles_update_time_in_minutes 1 in the options and 5 in `overrides`, the 600 here ends as 5.
Settings Stack::ConnectorSettings(const Settings& overrides) const {
  Settings settings{
      {"connector.hostname", kHost},
      {"connector.port", std::to_string(connector_port_)},
      {"vorn.api_version", kApiVersion},
      {"vorn.name", kDefaultProductName},
      {"roles_update_time_in_minutes", "600"},  // no pass disturbs a test, unless it asks
      {"log_format_json", "false"},
      {"health_check_seconds", "0"},  // every health request checks the management center
  };
  if (simulator_port_ > 0) {
    settings["vorn.ip_address"] = kHost;
    settings["vorn.port"] = std::to_string(simulator_port_);
  }
  if (!ldap_domain_.empty()) settings["ldap_domain"] = ldap_domain_;
  if (!app_name_.empty()) settings["app_name"] = app_name_;
  if (!azure_login_.empty()) settings["azure_admin_login_name"] = azure_login_;
  if (options_.connector_socket) settings["connector.socket"] = connector_socket().string();
  Overlay(settings, options_.connector_settings);
  Overlay(settings, overrides);
  return settings;
}

Settings Stack::GatewaySettings(const Settings& overrides) const {
  Settings settings{
      {"scim.hostname", kHost},          {"scim.port", std::to_string(gateway_port_)},
      {"scim.start_delay_seconds", "0"},  // the connector already listens
      {"connector.hostname", kHost},     {"connector.port", std::to_string(connector_port_)},
      {"logger_json_format", "false"},
  };
  if (options_.connector_socket) settings["connector.socket"] = connector_socket().string();
  Overlay(settings, options_.gateway_settings);
  Overlay(settings, overrides);
  return settings;
}

// `path` lets a caller write another configuration beside connector_config_. Once the connector
// has reported its port, the text names that port instead of 0.
Result<void> Stack::WriteConnectorConfig(const std::filesystem::path& path,
                                         const Settings& overrides) const {
  if (WriteFileAtomically(path, SettingsYaml(ConnectorSettings(overrides)))) return {};
  return Fail("cannot write " + path.string());
}

Result<void> Stack::WriteGatewayConfig(const Settings& overrides) const {
  if (gateway_config_.empty()) return Fail("the stack runs no gateway");
  if (WriteFileAtomically(gateway_config_, SettingsYaml(GatewaySettings(overrides)))) return {};
  return Fail("cannot write " + gateway_config_.string());
}

// `az_log` is a parameter so that another connector can keep its az calls in a log of its own.
// connector_env comes last and wins over the values set here.
Environment Stack::ConnectorEnvironment(const std::filesystem::path& az_log) const {
  // Secrets come from the environment, as from the service's environment file.
  Environment env{
      {"HOME", dir_.string()}, {"VORN.KEY", access_key_}, {"CONNECTOR_API_KEY", api_key_}};
  if (options_.fake_az) {
    const char* path = std::getenv("PATH");
    // The fake az's folder goes first, so that an az installed on the machine is not found before
    // it. The fallback covers an unset PATH, where getenv gives a null pointer.
    env["PATH"] = az_folder().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    env["FAKE_AZ_FIXTURE"] = az_fixture_.string();
    env["FAKE_AZ_LOG"] = az_log.string();
    env["AZURE_ADMIN_LOGIN_PASSWORD"] = azure_password_;
  }
  for (const auto& [name, value] : options_.connector_env) env[name] = value;
  return env;
}

Result<void> Stack::RestoreAzFixture() const {
  if (az_fixture_.empty()) return Fail("the stack has no fake az");
  if (WriteFileAtomically(az_fixture_, az_fixture_original_)) return {};
  return Fail("cannot write " + az_fixture_.string());
}

// Follows the programs chosen in the options, so a caller gets no name for one that was left out.
// The access key stands apart because it belongs to the simulator as well as to the connector.
// VVB_TOKEN is missing when no token was issued.
std::vector<std::pair<std::string, std::string>> Stack::Exports() const {
  std::vector<std::pair<std::string, std::string>> out{{"VVB_STACK_DIR", dir_.string()}};
  if (options_.simulator) {
    out.insert(out.end(), {{"VVB_SIMULATOR_URL", SimulatorUrl()},
                           {"VVB_SIMULATOR_LOG", OutputFile(kSimulatorName).string()}});
  }
  if (options_.fake_az) {
    out.insert(out.end(), {{"VVB_AZ_DIR", az_folder().string()},
                           {"FAKE_AZ_FIXTURE", az_fixture_.string()},
                           {"FAKE_AZ_LOG", az_log_.string()},
                           {"VVB_AZURE_LOGIN", azure_login_},
                           {"AZURE_ADMIN_LOGIN_PASSWORD", azure_password_}});
  }
  if (options_.connector) {
    out.insert(out.end(), {{"VVB_CONNECTOR_URL", ConnectorUrl()},
                           {"VVB_CONNECTOR_CONFIG", connector_config_.string()},
                           {"VVB_CONNECTOR_LOG", OutputFile(kConnectorName).string()},
                           {"CONNECTOR_API_KEY", api_key_}});
  }
  if (options_.simulator || options_.connector) out.emplace_back("VVB_ACCESS_KEY", access_key_);
  if (options_.gateway) {
    out.insert(out.end(), {{"VVB_GATEWAY_URL", GatewayUrl()},
                           {"VVB_SCIM_URL", ScimUrl()},
                           {"VVB_GATEWAY_CONFIG", gateway_config_.string()},
                           {"VVB_GATEWAY_LOG", OutputFile(kGatewayName).string()},
                           {"VVB_API_ADMIN", options_.api_admin}});
    if (!token_.empty()) out.emplace_back("VVB_TOKEN", token_);
  }
  return out;
}

}  // namespace testsupport
