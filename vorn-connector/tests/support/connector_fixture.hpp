#pragma once
// The connector's parts in this process, wired as the program wires them but with their own
// configuration store and logger: the management center is vorn-simulator served in-process on a
// free loopback port, and Azure AD is the fake `az` (tools/fake-az) run as a real child process.
// Nothing process-wide is changed: no global store, logger or environment variable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/handlers.hpp"
#include "api/health.hpp"
#include "api/routes.hpp"
#include "azure/azure_cli.hpp"
#include "platform/clock.hpp"
#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "platform/http_server.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/router.hpp"
#include "provisioning/operations.hpp"
#include "provisioning/provisioning.hpp"
#include "reconcile/reconciler.hpp"
#include "seed.hpp"
#include "settings/settings.hpp"
#include "simulator.hpp"
#include "support/settings.hpp"
#include "testsupport/call.hpp"
#include "testsupport/child.hpp"
#include "testsupport/signed_call.hpp"
#include "testsupport/simulator_control.hpp"
#include "testsupport/temp_dir.hpp"

namespace connector_test {

namespace settings = connector::settings;

using platform::json::Json;
using testsupport::Answer;
using testsupport::Eventually;
using testsupport::TempDir;

// Replaces the file in one step, so that a reader never sees half of it.
inline void WriteFile(const std::string& path, const std::string& text) {
  EXPECT_TRUE(testsupport::WriteFileAtomically(path, text)) << path;
}

// One HTTP exchange, signed as the gateway signs under testsupport::kTestApiKey (the key of
// the connectors these tests start); a body goes out as JSON.
inline Answer Call(const std::string& method, const std::string& url, const std::string& body = "",
                   testsupport::HeaderList headers = {}) {
  if (!body.empty() || method == "POST" || method == "PUT") {
    headers.emplace_back("Content-Type", "application/json");
  }
  return testsupport::SignedCall(testsupport::kTestApiKey, method, url, body, headers);
}

// vorn-simulator served in this process on a free loopback port, seeded from a text; driven
// through its control surface like the program. `sleeper` (when given, it must outlive the
// simulator) takes the waits of its "delay_ms" faults.
class SimulatorServer {
 protected:
  explicit SimulatorServer(const std::string& seed_yaml, platform::Sleeper* sleeper = nullptr) {
    auto state = vorn_simulator::SeedFromText(seed_yaml, "6.7");
    if (!state) {
      ADD_FAILURE() << "seed: " << state.error().message;
      state = vorn_simulator::State();
    }
    simulator_ = std::make_unique<vorn_simulator::Simulator>(
        std::move(*state), vorn_simulator::SimulatorOptions{.sleeper = sleeper});
    server_ = std::make_unique<platform::http::Server>(simulator_->AsHandler());
    auto started = server_->Start("127.0.0.1", "0");
    EXPECT_TRUE(started) << started.error().message;
    simulator_->SetDefaultHost("127.0.0.1:" + std::to_string(server_->port()));
  }
  ~SimulatorServer() { server_.reset(); }  // stopped before the simulator it serves

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  std::unique_ptr<vorn_simulator::Simulator> simulator_;
  std::unique_ptr<platform::http::Server> server_;
};

class Simulator : private SimulatorServer, public testsupport::SimulatorControl {
 public:
  explicit Simulator(const std::string& seed_yaml, platform::Sleeper* sleeper = nullptr)
      : SimulatorServer(seed_yaml, sleeper), testsupport::SimulatorControl(BaseUrl()) {}
  int port() const { return server_->port(); }
};

// The fake Azure CLI: the built tools/fake-az program, named `az`, reading the fixture file of a
// folder and logging each argument vector it receives there.
inline constexpr char kAzureLoginName[] = "vorn-admin@example.test";
inline constexpr char kAzurePassword[] = "fake-az-password";
// A directory with no users and no applications, whose login is the one above.
inline constexpr char kEmptyAzureDirectory[] =
    "login: {name: vorn-admin@example.test, password: fake-az-password}\n"
    "users: []\nservicePrincipals: []\n";

// The head of a fixture of the fake `az`: the login of the Azure administrator, then under
// `users:` one user per name, its object id "id-<name>" and its mail nickname the name. The rest
// (groups, service principals, faults) is the caller's text, appended as it stands.
inline std::string AzureDirectory(const std::vector<std::string>& nicknames,
                                  const std::string& password = kAzurePassword) {
  std::string directory = "login: {name: " + std::string(kAzureLoginName) + ", password: \"" +
                          password + "\"}\nusers:\n";
  for (const std::string& name : nicknames) {
    directory += "  - {objectId: id-" + name + ", mailNickname: " + name + "}\n";
  }
  return directory;
}

inline std::string FakeAzProgram() { return testsupport::BuiltProgram("tools/fake-az/bin/az"); }

// Runs the fake `az` with its fixture and log given in the child's own environment (through
// env(1)), so that the test process's environment stays as it is. A program that is not there is
// run directly, so that it fails to start as it would without env(1).
class FakeAzRunner final : public platform::CommandRunner {
 public:
  FakeAzRunner(std::string fixture_file, std::string log_file)
      : fixture_file_(std::move(fixture_file)), log_file_(std::move(log_file)) {}

  platform::Result<platform::ProcessResult> Run(
      const std::vector<std::string>& argv,
      std::optional<std::chrono::milliseconds> time_limit) override {
    if (argv.empty() || access(argv.front().c_str(), X_OK) != 0) {
      return platform::RunProcess(argv, time_limit);
    }
    std::vector<std::string> with_environment = {"env", "FAKE_AZ_FIXTURE=" + fixture_file_,
                                                 "FAKE_AZ_LOG=" + log_file_};
    with_environment.insert(with_environment.end(), argv.begin(), argv.end());
    return platform::RunProcess(with_environment, time_limit);
  }

 private:
  const std::string fixture_file_;
  const std::string log_file_;
};

// One log entry: level and message.
struct LogEntry {
  std::string level;
  std::string msg;
  bool operator==(const LogEntry&) const = default;
};

inline void PrintTo(const LogEntry& entry, std::ostream* os) {
  *os << entry.level << ": " << entry.msg;
}

// A logger of its own whose JSON lines are kept: ordinary entries, audit entries and every line.
class CapturedLog {
 public:
  CapturedLog() {
    logger_.SetFormat(platform::log::Format::kJson);
    logger_.SetWriter([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      // Text lines (a test may switch the format) are kept in Lines() only.
      const Json entry = Json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (entry.is_discarded()) return;
      if (entry.value("audit", "") == "true") {
        audits_.push_back(entry);
        return;
      }
      entries_.push_back(LogEntry{entry.value("level", ""), entry.value("msg", "")});
    });
    // A fatal entry must not end the test binary.
    logger_.SetExit([](int status) { throw FatalExit{status}; });
  }

  struct FatalExit {
    int status;
  };

  platform::log::Logger& logger() { return logger_; }
  // The ordinary entries, without the audit entries.
  std::vector<LogEntry> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // The audit entries, whole.
  std::vector<Json> Audits() const {
    std::lock_guard lock(mutex_);
    return audits_;
  }
  // Every line written, as written.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    audits_.clear();
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
  std::vector<Json> audits_;
  std::vector<std::string> lines_;
  platform::log::Logger logger_;
};

inline constexpr char kDefaultAccessKey[] = "connector-test-key";

// The connector's parts wired in this process against `simulator` and the fake `az` of `dir`
// (fixture "fixture.yaml", log "az.log"): configuration store, logger, HTTP client, vornlib
// client, provisioning, Azure CLI adapter, reconciler, API handlers and router, and on request an
// HTTP server on a free port.
class InProcessConnector {
 public:
  InProcessConnector(Simulator& simulator, const TempDir& dir,
                     std::string access_key = kDefaultAccessKey,
                     platform::Sleeper* sleeper = nullptr)
      : dir_(dir), access_key_(std::move(access_key)) {
    UseDefaultsOnly(config);
    config.Set(settings::kVornIpAddress, Json("127.0.0.1"));
    config.Set(settings::kVornPort, Json(std::to_string(simulator.port())));
    config.Set(settings::kVornKey, Json(access_key_));
    config.Set(settings::kAzureAdminLoginName, Json(kAzureLoginName));
    config.Set(settings::kAzureAdminLoginPassword, Json(kAzurePassword));
    if (!std::filesystem::exists(FixtureFile())) WriteFile(FixtureFile(), kEmptyAzureDirectory);
    sleeper_ = sleeper != nullptr ? sleeper : &platform::DefaultSleeper();
    vorn_ = std::make_unique<vornlib::Client>(*http_, settings::VornEndpoint(config),
                                              [this] { return settings::SessionIdleTime(config); });
    provisioning_ =
        std::make_unique<connector::provisioning::Provisioning>(*vorn_, config, log.logger());
    azure_ = std::make_unique<connector::azure::AzureCLI>(runner_, FakeAzProgram(), config,
                                                          log.logger());
    reconciler_ = std::make_unique<connector::reconcile::Reconciler>(
        *provisioning_, *azure_, config, log.logger(), *sleeper_);
    operations_ = std::make_unique<connector::provisioning::ManagementCenterOperations>(
        *provisioning_, log.logger());
    handlers_ = std::make_unique<connector::api::Handlers>(*operations_, config, log.logger(),
                                                           testsupport::kTestApiKey);
    health_ = std::make_unique<connector::api::Health>(status, *provisioning_, config);
    auto added = connector::api::AddRoutes(router_, *handlers_, health_.get());
    EXPECT_TRUE(added) << added.error().message;
  }
  ~InProcessConnector() { server_.reset(); }  // stopped before the parts it serves

  std::string FixtureFile() const { return dir_ / "fixture.yaml"; }
  std::string AzLogFile() const { return dir_ / "az.log"; }

  connector::provisioning::Provisioning& provisioning() { return *provisioning_; }
  connector::azure::AzureCLI& azure() { return *azure_; }
  connector::reconcile::Reconciler& reconciler() { return *reconciler_; }
  connector::api::Handlers& handlers() { return *handlers_; }
  connector::api::Health& health() { return *health_; }
  platform::http::Router& router() { return router_; }
  vornlib::Client& vorn() { return *vorn_; }

  // Serves the router on a free loopback port (once) and gives the base URL.
  std::string Serve() {
    if (!server_) {
      server_ = std::make_unique<platform::http::Server>(router_.AsHandler());
      auto started = server_->Start("127.0.0.1", "0");
      EXPECT_TRUE(started) << started.error().message;
    }
    return "http://127.0.0.1:" + std::to_string(server_->port());
  }

  platform::ConfigStore config;
  CapturedLog log;
  connector::reconcile::LoopStatus status;

 private:
  const TempDir& dir_;
  const std::string access_key_;
  std::unique_ptr<platform::http::Client> http_ = platform::http::NewCurlClient();
  FakeAzRunner runner_{FixtureFile(), AzLogFile()};
  platform::Sleeper* sleeper_ = nullptr;
  std::unique_ptr<vornlib::Client> vorn_;
  std::unique_ptr<connector::provisioning::Provisioning> provisioning_;
  std::unique_ptr<connector::azure::AzureCLI> azure_;
  std::unique_ptr<connector::reconcile::Reconciler> reconciler_;
  std::unique_ptr<connector::provisioning::ManagementCenterOperations> operations_;
  std::unique_ptr<connector::api::Handlers> handlers_;
  std::unique_ptr<connector::api::Health> health_;
  platform::http::Router router_;
  std::unique_ptr<platform::http::Server> server_;
};

// The argument vectors the fake `az` logged to `log_file`, in order.
inline std::vector<std::vector<std::string>> AzCommands(const std::string& log_file) {
  std::vector<std::vector<std::string>> commands;
  std::ifstream log(log_file);
  for (std::string line; std::getline(log, line);) {
    commands.push_back(Json::parse(line).get<std::vector<std::string>>());
  }
  return commands;
}

}  // namespace connector_test
