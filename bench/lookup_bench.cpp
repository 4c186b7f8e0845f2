// Cost of the connector's administrator lookups through its API, with 10, 100, 1,000 and 10,000
// administrators in the management center: the requests the management center receives (from
// vorn-simulator's counters) and the wall time of the API call, for
//   - a cold lookup by user id: the first after the connector's start, of the last administrator
//     listed (the connector has read nobody yet, so every administrator's details are read);
//   - a warm lookup by user id: another administrator's, after that;
//   - a lookup by login name that finds its administrator, and one that finds nobody.
//
//   lookup_bench [--sizes 10,100,1000,10000] [--bin-dir BUILD_DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "testsupport/signed_call.hpp"
#include "testsupport/stack.hpp"

namespace {

using platform::json::Json;
constexpr char kAccessKey[] = "bench-access-key";
// The connector logs in to Azure at start: the fake `az` answers, with an empty directory.
constexpr char kEmptyAzureDirectory[] =
    "login: {name: bench@example.test, password: bench-password}\n"
    "users: []\nservicePrincipals: []\n";

struct Figures {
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

// One lookup of `id` through the connector's API, which must find the administrator `expected`
// ("" for nobody).
Figures Lookup(testsupport::Stack& stack, const std::string& id, const std::string& expected) {
  Figures figures;
  if (!stack.control().ResetCounters()) return figures;
  const auto start = std::chrono::steady_clock::now();
  const testsupport::Answer answer = testsupport::SignedCall(
      stack.api_key(), "GET", stack.ConnectorUrl("/api/v1/Users?id=" + id));
  figures.milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (answer.status != 200) {
    std::cerr << "lookup of " << id << " failed: " << answer.status << " " << answer.body
              << answer.error << "\n";
    return figures;
  }
  const Json found = answer.json();
  figures.requests = stack.control().TotalRequests();
  figures.logins = stack.control().Count("POST login");
  figures.ok = expected.empty() ? found.is_null()
                                : found.is_array() && found.size() == 1 &&
                                      found[0].value("name", "") == expected;
  if (!figures.ok) std::cerr << "lookup of " << id << " answered " << answer.body << "\n";
  return figures;
}

void Print(int administrators, const char* lookup, const Figures& figures) {
  if (!figures.ok) {
    std::printf("%-15d %-22s failed\n", administrators, lookup);
    return;
  }
  std::printf("%-15d %-22s %-24lld %-8lld %.1f ms\n", administrators, lookup, figures.requests,
              figures.logins, figures.milliseconds);
}

// The simulator with `administrators` administrators and the connector in front of it (its
// background passes wait ten hours, out of the measurement), started by the stack launcher.
bool Measure(int administrators) {
  testsupport::StackOptions options;
  options.gateway = false;
  options.seed_text = Seed(administrators);
  options.az_fixture_text = kEmptyAzureDirectory;
  testsupport::Stack stack;
  if (auto started = stack.Start(options); !started) {
    std::cerr << "the stack did not start: " << started.error().message << "\n";
    return false;
  }
  const int last = administrators - 1;
  const int middle = administrators / 2;
  const Figures cold = Lookup(stack, "uid-" + std::to_string(last), "user" + std::to_string(last));
  const Figures warm =
      Lookup(stack, "uid-" + std::to_string(middle), "user" + std::to_string(middle));
  const Figures hit = Lookup(stack, "user" + std::to_string(middle) + "%40example.test",
                             "user" + std::to_string(middle));
  const Figures miss = Lookup(stack, "nobody%40example.test", "");
  Print(administrators, "by user id, cold", cold);
  Print(administrators, "by user id, warm", warm);
  Print(administrators, "by name, hit", hit);
  Print(administrators, "by name, miss", miss);
  return cold.ok && warm.ok && hit.ok && miss.ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {10, 100, 1000, 10000};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--sizes") {
      sizes.clear();
      std::istringstream list(argv[i + 1]);
      for (std::string size; std::getline(list, size, ',');) sizes.push_back(std::stoi(size));
    } else if (flag == "--bin-dir") {
      ::setenv("VVB_BIN_DIR", argv[i + 1], 1);
    } else {
      std::cerr << "usage: lookup_bench [--sizes 10,100,1000,10000] [--bin-dir BUILD_DIR]\n";
      return 2;
    }
  }
  std::printf("%-15s %-22s %-24s %-8s %s\n", "administrators", "lookup", "management-center reqs",
              "logins", "time");
  int status = 0;
  for (int size : sizes) {
    if (!Measure(size)) status = 1;
  }
  return status;
}
