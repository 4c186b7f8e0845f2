// Cost of one administrator lookup by user id through the connector's API, with 10, 100 and 1,000
// administrators in the management center: the requests the management center receives (from
// vorn-simulator's counters) and the wall time of the API call. The administrator looked up is the
// last one listed, so every administrator's details are read.
//
//   lookup_bench [--sizes 10,100,1000] [--bin-dir BUILD_DIR]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/json.hpp"
#include "testsupport/child.hpp"

namespace {

using platform::json::Json;
constexpr char kAccessKey[] = "bench-access-key";

struct Figures {
  int administrators = 0;
  long long requests = 0;
  long long logins = 0;
  double milliseconds = 0;
  bool ok = false;
};

platform::http::ClientResult Get(const std::string& url) {
  platform::http::ClientRequest request;
  request.url = url;
  return platform::http::DefaultClient().Do(request);
}

std::string Seed(int administrators) {
  std::ostringstream seed;
  seed << "access_keys: [" << kAccessKey << "]\n"
       << "ldap_domains:\n  - name: corp\n    units:\n      - name: AADDC Users\n        users:\n";
  for (int i = 0; i < administrators; ++i) {
    seed << "          - {name: user" << i << ", unique_id: uid-" << i << "}\n";
  }
  seed << "admins:\n";
  for (int i = 0; i < administrators; ++i) {
    seed << "  - name: user" << i << "\n    enabled: true\n"
         << "    ldap_user: {domain: corp, name: user" << i << "}\n    roles: [Viewer]\n";
  }
  return seed.str();
}

// The connector logs in to Azure at start: the fake `az` (tools/fake-az) answers, with an empty
// directory, and the background passes wait ten hours so that they stay out of the measurement.
std::map<std::string, std::string> AzureEnvironment(const std::filesystem::path& dir) {
  const auto fixture = dir / "az-fixture.yaml";
  std::ofstream(fixture) << "login: {name: bench@example.test, password: bench-password}\n"
                         << "users: []\nservicePrincipals: []\n";
  const auto az_folder =
      std::filesystem::path(testsupport::BuiltProgram("tools/fake-az/bin/az")).parent_path();
  const char* path = std::getenv("PATH");
  return {{"HOME", dir.string()},
          {"PATH", az_folder.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
          {"FAKE_AZ_FIXTURE", fixture.string()},
          {"AZURE_ADMIN_LOGIN_NAME", "bench@example.test"},
          {"AZURE_ADMIN_LOGIN_PASSWORD", "bench-password"},
          {"ROLES_UPDATE_TIME_IN_MINUTES", "600"}};
}

Figures Measure(int administrators, const std::filesystem::path& dir) {
  Figures figures{.administrators = administrators};
  const auto seed_file = dir / ("seed-" + std::to_string(administrators) + ".yaml");
  std::ofstream(seed_file) << Seed(administrators);

  const int simulator_port = testsupport::FreePort();
  testsupport::ChildProcess simulator;
  if (!simulator.Start({testsupport::BuiltProgram("tools/vorn-simulator/vorn-simulator"), "--seed",
                        seed_file.string(), "--port", std::to_string(simulator_port), "--quiet"}) ||
      !testsupport::WaitForPort(simulator_port)) {
    std::cerr << "vorn-simulator did not start: " << simulator.stderr_text() << "\n";
    return figures;
  }
  const int connector_port = testsupport::FreePort();
  const auto config_file = dir / "config.yaml";
  std::ofstream(config_file) << "connector:\n  hostname: 127.0.0.1\n  port: " << connector_port
                             << "\nvorn:\n  ip_address: 127.0.0.1\n  port: \"" << simulator_port
                             << "\"\n  key: " << kAccessKey << "\n";
  testsupport::ChildProcess connector;
  if (!connector.Start({testsupport::BuiltProgram("vorn-connector/vorn-connector"), "run",
                        "--config", config_file.string()},
                       AzureEnvironment(dir), dir.string()) ||
      !testsupport::WaitForPort(connector_port)) {
    std::cerr << "vorn-connector did not start: " << connector.stderr_text() << "\n";
    return figures;
  }

  const std::string simulator_url = "http://127.0.0.1:" + std::to_string(simulator_port);
  platform::http::ClientRequest reset{.method = "DELETE", .url = simulator_url + "/_sim/counters"};
  platform::http::DefaultClient().Do(reset);

  const std::string id = "uid-" + std::to_string(administrators - 1);
  const auto start = std::chrono::steady_clock::now();
  const auto answer =
      Get("http://127.0.0.1:" + std::to_string(connector_port) + "/api/v1/Users?id=" + id);
  figures.milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  const auto counters = Get(simulator_url + "/_sim/counters");
  if (!answer.ok() || answer.response->status != 200 || !counters.ok()) {
    std::cerr << "lookup failed: " << (answer.response ? answer.response->status : 0) << "\n";
    return figures;
  }
  const Json found = Json::parse(answer.response->body);
  const Json counted = Json::parse(counters.response->body);
  for (const auto& [route, count] : counted.items()) figures.requests += count.get<long long>();
  figures.logins = counted.value("POST login", 0LL);
  figures.ok = found.is_array() && found.size() == 1 && found[0].value("id", "") == id;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {10, 100, 1000};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--sizes") {
      sizes.clear();
      std::istringstream list(argv[i + 1]);
      for (std::string size; std::getline(list, size, ',');) sizes.push_back(std::stoi(size));
    } else if (flag == "--bin-dir") {
      ::setenv("VVB_BIN_DIR", argv[i + 1], 1);
    } else {
      std::cerr << "usage: lookup_bench [--sizes 10,100,1000] [--bin-dir BUILD_DIR]\n";
      return 2;
    }
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("vorn-lookup-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  std::printf("%-15s %-24s %-8s %s\n", "administrators", "management-center reqs", "logins",
              "lookup time");
  int status = 0;
  for (int size : sizes) {
    const Figures figures = Measure(size, dir);
    if (!figures.ok) {
      status = 1;
      std::printf("%-15d failed\n", size);
      continue;
    }
    std::printf("%-15d %-24lld %-8lld %.1f ms\n", figures.administrators, figures.requests,
                figures.logins, figures.milliseconds);
  }
  std::filesystem::remove_all(dir);
  return status;
}
