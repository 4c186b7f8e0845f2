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
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "stack_bench.hpp"
#include "testsupport/signed_call.hpp"
#include "testsupport/stack.hpp"

namespace {

using platform::json::Json;

struct Figures {
  long long requests = 0;
  long long logins = 0;
  double milliseconds = 0;
  bool ok = false;
};

std::string Seed(int administrators) {
  std::ostringstream seed;
  seed << testsupport::CorpSeed(bench::kAccessKey, bench::NumberedUsers(administrators))
       << "admins:\n";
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
  const testsupport::Answer answer =
      testsupport::SignedCall(stack.api_key(), "GET", stack.ConnectorUrl("/api/v1/Users?id=" + id));
  figures.milliseconds = bench::MillisecondsSince(start);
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
  testsupport::Stack stack;
  if (!bench::StartStack(stack, options)) return false;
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
  char heading[128];
  std::snprintf(heading, sizeof heading, "%-15s %-22s %-24s %-8s %s", "administrators", "lookup",
                "management-center reqs", "logins", "time");
  return bench::MeasureEachSize(argc, argv, "lookup_bench", {10, 100, 1000, 10000}, heading,
                                Measure);
}
