// Cost of Azure AD's first provisioning cycle through the real gateway and connector against
// vorn-simulator, for 100 and 1,000 users of the directory: for each user, in turn, what Azure AD
// sends (a filter by userName that finds nobody, the creation, a read by id, PATCH active false,
// PATCH active true). Reports the management-center requests per user (from the simulator's
// counters) and the time per user; the requests per user should not grow with the directory.
//
//   provision_bench [--sizes 100,1000] [--bin-dir BUILD_DIR]
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/http.hpp"
#include "platform/json.hpp"
#include "stack_bench.hpp"
#include "testsupport/stack.hpp"

namespace {

using platform::json::Json;

// `users` LDAP users in "AADDC Users" and no administrator but the one that asks for the token.
std::string Seed(int users) {
  return testsupport::CorpSeed(bench::kAccessKey, bench::NumberedUsers(users)) +
         testsupport::SeedAdmins({});
}

Json NewUser(const std::string& login, const std::string& name) {
  return Json{{"schemas", {"urn:ietf:params:scim:schemas:core:2.0:User"}},
              {"externalId", name},
              {"userName", login},
              {"active", true},
              {"displayName", name}};
}

Json PatchActive(const char* value) {
  return Json{{"schemas", {"urn:ietf:params:scim:api:messages:2.0:PatchOp"}},
              {"Operations", {{{"op", "Replace"}, {"path", "active"}, {"value", value}}}}};
}

struct Figures {
  long long requests = 0;
  long long logins = 0;
  double milliseconds = 0;
};

// Plays the cycle for every user; false (with the reason on standard error) at the first answer
// that is not Azure AD's expected one.
bool Cycle(const testsupport::Stack& stack, int users, Figures& figures) {
  const testsupport::HeaderList bearer{{"Authorization", "Bearer " + stack.token()},
                                       {"Content-Type", "application/scim+json"}};
  const auto scim = [&](const std::string& method, const std::string& path, const Json& body,
                        int expected) {
    const testsupport::Answer answer =
        testsupport::Call(method, stack.ScimUrl(path), body.is_null() ? "" : body.dump(), bearer);
    if (answer.status != expected) {
      std::cerr << method << " " << path << " answered " << answer.status << " " << answer.body
                << answer.error << "\n";
    }
    return answer;
  };
  if (!stack.control().ResetCounters()) return false;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < users; ++i) {
    const std::string name = "user" + std::to_string(i);
    const std::string login = name + "@example.test";
    const std::string filter =
        "/Users?filter=" + platform::http::QueryEscape("userName eq \"" + login + "\"");
    auto answer = scim("GET", filter, nullptr, 200);
    if (answer.status != 200 || answer.json().value("totalResults", -1) != 0) return false;
    answer = scim("POST", "/Users", NewUser(login, name), 201);
    if (answer.status != 201) return false;
    const std::string id = answer.json().value("id", "");
    if (scim("GET", "/Users/" + id, nullptr, 200).status != 200) return false;
    if (scim("PATCH", "/Users/" + id, PatchActive("False"), 200).status != 200) return false;
    if (scim("PATCH", "/Users/" + id, PatchActive("True"), 200).status != 200) return false;
  }
  figures.milliseconds = bench::MillisecondsSince(start);
  figures.requests = stack.control().TotalRequests();
  figures.logins = stack.control().Count("POST login");
  return true;
}

bool Measure(int users) {
  testsupport::StackOptions options;
  options.seed_text = Seed(users);
  testsupport::Stack stack;
  if (!bench::StartStack(stack, options)) return false;
  Figures figures;
  if (!Cycle(stack, users, figures)) {
    std::printf("%-8d failed\n", users);
    return false;
  }
  std::printf("%-8d %-20lld %-18.1f %-16.1f %.2f ms\n", users, figures.requests,
              static_cast<double>(figures.requests) / users,
              static_cast<double>(figures.logins) / users, figures.milliseconds / users);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  char heading[128];
  std::snprintf(heading, sizeof heading, "%-8s %-20s %-18s %-16s %s", "users",
                "management-center reqs", "reqs per user", "logins per user", "time per user");
  return bench::MeasureEachSize(argc, argv, "provision_bench", {100, 1000}, heading, Measure);
}
