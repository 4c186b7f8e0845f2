#pragma once
// The running programs of end-to-end tests: vorn-simulator and vorn-connector started as children
// on free loopback ports, with their files in a temporary folder, and plain HTTP calls to them.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/http_client.hpp"
#include "platform/json.hpp"
#include "testsupport/child.hpp"

namespace connector_test {

using platform::json::Json;

struct Answer {
  int status = 0;
  std::string body;
  platform::http::Headers headers;
  Json json() const { return Json::parse(body); }
};

inline Answer Call(const std::string& method, const std::string& url, std::string body = "",
                   const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  platform::http::ClientRequest request;
  request.method = method;
  request.url = url;
  request.headers = headers;
  if (!body.empty() || method == "POST" || method == "PUT") {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
  }
  const auto result = platform::http::DefaultClient().Do(request);
  if (!result.response) return Answer{};
  return Answer{result.response->status, result.response->body, result.response->headers};
}

// A fresh folder under the system's temporary folder, removed with the value.
class TempDir {
 public:
  explicit TempDir(const std::string& name) {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Replaces the file in one step, so that a watcher never reads half of it.
inline void WriteFile(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  std::ofstream(partial) << text;
  std::filesystem::rename(partial, path);
}

// Polls `done` every 20 ms until it holds; false after `timeout`.
template <class Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class Simulator {
 public:
  // Starts vorn-simulator with the seed `seed_yaml`; false when it does not come up.
  bool Start(const TempDir& dir, const std::string& seed_yaml) {
    const std::string seed = dir / "seed.yaml";
    std::ofstream(seed) << seed_yaml;
    port_ = testsupport::FreePort();
    const std::string program = testsupport::BuiltProgram("tools/vorn-simulator/vorn-simulator");
    return process_.Start({program, "--seed", seed, "--host", "127.0.0.1", "--port",
                           std::to_string(port_), "--quiet"}) &&
           testsupport::WaitForPort(port_);
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Back to the seeded state, with counters, faults and journal cleared.
  bool Reset() { return Call("POST", Url("/_sim/reset")).status == 204; }
  Json Counters() { return Call("GET", Url("/_sim/counters")).json(); }
  bool ResetCounters() { return Call("DELETE", Url("/_sim/counters")).status == 204; }
  long long Count(const std::string& route) { return Counters().value(route, 0LL); }
  long long TotalRequests() {
    long long total = 0;
    const Json counters = Counters();
    for (const auto& [route, count] : counters.items()) total += count.get<long long>();
    return total;
  }
  bool ArmFault(const Json& fault) {
    return Call("POST", Url("/_sim/faults"), fault.dump()).status == 201;
  }
  bool ClearFaults() { return Call("DELETE", Url("/_sim/faults")).status == 204; }
  Json State() { return Call("GET", Url("/_sim/state")).json(); }
  // The administrator element named `name` as the API renders it; null when there is none.
  Json Admin(const std::string& name) {
    const Json state = State();
    for (const Json& admin : state["elements"]["admin_user"]) {
      if (admin.value("name", "") == name) return admin;
    }
    return nullptr;
  }
  testsupport::ChildProcess& process() { return process_; }

 private:
  testsupport::ChildProcess process_;
  int port_ = 0;
};

// The fake Azure CLI (tools/fake-az) stands in for `az`: the connector's background loop logs in
// to Azure at start and ends the process when it cannot.
inline constexpr char kAzureLoginName[] = "vorn-admin@example.test";
inline constexpr char kAzurePassword[] = "fake-az-password";
// A directory with no users and no applications, whose login is the one above.
inline constexpr char kEmptyAzureDirectory[] =
    "login: {name: vorn-admin@example.test, password: fake-az-password}\n"
    "users: []\nservicePrincipals: []\n";

inline std::string FakeAzFolder() {
  return std::filesystem::path(testsupport::BuiltProgram("tools/fake-az/bin/az"))
      .parent_path()
      .string();
}

// The environment that puts the fake `az` first on PATH with `fixture_file`, logs the argument
// vectors it receives to `log_file`, and gives the connector the login the fixture accepts.
inline std::map<std::string, std::string> AzureEnvironment(const std::string& fixture_file,
                                                           const std::string& log_file) {
  const char* path = std::getenv("PATH");
  return {{"PATH", FakeAzFolder() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
          {"FAKE_AZ_FIXTURE", fixture_file},
          {"FAKE_AZ_LOG", log_file},
          {"AZURE_ADMIN_LOGIN_NAME", kAzureLoginName},
          {"AZURE_ADMIN_LOGIN_PASSWORD", kAzurePassword}};
}

class Connector {
 public:
  // Starts `vorn-connector run --config <file>` (when `config_file` is not empty) in `dir` with
  // HOME pointing there too, plus `env`. Unless `env` says otherwise, the fake `az` serves an
  // empty directory (fixture "az-fixture.yaml", log "az.log" in `dir`) and the background passes
  // wait ten hours, so that they do not disturb the test.
  bool Start(const TempDir& dir, const std::string& config_file,
             std::map<std::string, std::string> env = {}) {
    env.emplace("HOME", dir.path().string());
    if (!env.contains("FAKE_AZ_FIXTURE")) {
      WriteFile(dir / "az-fixture.yaml", kEmptyAzureDirectory);
      env.emplace("FAKE_AZ_FIXTURE", dir / "az-fixture.yaml");
    }
    for (auto& [name, value] : AzureEnvironment(env.at("FAKE_AZ_FIXTURE"), dir / "az.log")) {
      env.emplace(name, value);
    }
    env.emplace("ROLES_UPDATE_TIME_IN_MINUTES", "600");
    std::vector<std::string> argv = {testsupport::BuiltProgram("vorn-connector/vorn-connector"),
                                     "run"};
    if (!config_file.empty()) {
      argv.push_back("--config");
      argv.push_back(config_file);
    }
    return process_.Start(argv, env, dir.path().string());
  }
  bool WaitUntilListening(int port) {
    port_ = port;
    return testsupport::WaitForPort(port);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  testsupport::ChildProcess& process() { return process_; }

 private:
  testsupport::ChildProcess process_;
  int port_ = 0;
};

// A configuration file for the connector in YAML.
inline std::string ConnectorConfig(const std::string& hostname, int port, int vorn_port,
                                   const std::string& access_key, const std::string& extra = "") {
  return "connector:\n  hostname: \"" + hostname + "\"\n  port: " + std::to_string(port) +
         "\nvorn:\n  ip_address: 127.0.0.1\n  port: \"" + std::to_string(vorn_port) +
         "\"\n  key: \"" + access_key + "\"\n" + extra;
}

}  // namespace connector_test
