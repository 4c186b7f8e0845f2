// Cost of one administrator lookup by user id through the connector's API, with 10, 100 and 1,000
// administrators in the management center: the requests the management center receives (from
// vorn-simulator's counters) and the wall time of the API call. The administrator looked up is the
// last one listed, so every administrator's details are read.
//
//   lookup_bench [--sizes 10,100,1000] [--bin-dir BUILD_DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "testsupport/stack.hpp"

namespace {

using platform::json::Json;
constexpr char kAccessKey[] = "bench-access-key";
// The connector logs in to Azure at start: the fake `az` answers, with an empty directory.
constexpr char kEmptyAzureDirectory[] =
    "login: {name: bench@example.test, password: bench-password}\n"
    "users: []\nservicePrincipals: []\n";

struct Figures {
  int administrators = 0;
  long long requests = 0;
  long long logins = 0;
  double milliseconds = 0;
  bool ok = false;
};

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

// The simulator with `administrators` administrators and the connector in front of it (its
// background passes wait ten hours, out of the measurement), started by the stack launcher.
Figures Measure(int administrators) {
  Figures figures{.administrators = administrators};
  testsupport::StackOptions options;
  options.gateway = false;
  options.seed_text = Seed(administrators);
  options.az_fixture_text = kEmptyAzureDirectory;
  testsupport::Stack stack;
  if (auto started = stack.Start(options); !started) {
    std::cerr << "the stack did not start: " << started.error().message << "\n";
    return figures;
  }
  stack.control().ResetCounters();

  const std::string id = "uid-" + std::to_string(administrators - 1);
  const auto start = std::chrono::steady_clock::now();
  const testsupport::Answer answer =
      testsupport::Call("GET", stack.ConnectorUrl("/api/v1/Users?id=" + id));
  figures.milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  const Json counters = stack.control().Counters();
  if (answer.status != 200 || !counters.is_object()) {
    std::cerr << "lookup failed: " << answer.status << " " << answer.body << answer.error << "\n";
    return figures;
  }
  const Json found = answer.json();
  figures.requests = stack.control().TotalRequests();
  figures.logins = counters.value("POST login", 0LL);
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
  std::printf("%-15s %-24s %-8s %s\n", "administrators", "management-center reqs", "logins",
              "lookup time");
  int status = 0;
  for (int size : sizes) {
    const Figures figures = Measure(size);
    if (!figures.ok) {
      status = 1;
      std::printf("%-15d failed\n", size);
      continue;
    }
    std::printf("%-15d %-24lld %-8lld %.1f ms\n", figures.administrators, figures.requests,
                figures.logins, figures.milliseconds);
  }
  return status;
}
