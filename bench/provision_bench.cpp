// Cost of Azure AD's first provisioning cycle through the real gateway and connector against
// vorn-simulator, for 100 and 1,000 users of the directory: for each user, in turn, what Azure AD
// sends (a filter by userName that finds nobody, the creation, a read by id, PATCH active false,
// PATCH active true). Reports the management-center requests per user (from the simulator's
// counters) and the time per user; the requests per user should not grow with the directory.
// Then, among the administrators the cycle made, the requests of one DELETE, the first and a
// later one (a DELETE reads every record only when no read of every record came before it since
// the start; here the token check at the stack's start made one), and the same cycle and a DELETE
// again while the simulator delays every request by 20 ms, as a management center across a
// network would. A cycle of more than 12 requests per user, or a DELETE of more than 5, fails the
// run (exit status 1): those are what one user may cost.
//
//   provision_bench [--sizes 100,1000] [--bin-dir BUILD_DIR]
#include <chrono>
#include <cstdio>
#include <functional>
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

// What a management center across a network costs each request.
constexpr int kDelayMs = 20;
// Users provisioned while every request is delayed.
constexpr int kDelayedUsers = 20;
// The most management-center requests one user's cycle, and one DELETE, may cost.
constexpr double kMostCycleRequests = 12;
constexpr long long kMostDeleteRequests = 5;

// The LDAP set-up a creation reads once after a start and keeps: not a cost of each user.
constexpr const char* kSetUpRoutes[] = {"GET authentication_service",
                                        "GET external_ldap_user_domain",
                                        "GET external_ldap_user_domain/{key}/browse"};
constexpr long long kMostSetUpRequests = 3;

struct Figures {
  long long requests = 0;
  long long set_up = 0;  // of `requests`, the reads of the kept LDAP set-up
  long long logins = 0;
  double milliseconds = 0;
};

using Scim = std::function<testsupport::Answer(const std::string& method, const std::string& path,
                                               const Json& body, int expected)>;

Scim ScimCaller(const testsupport::Stack& stack) {
  return [&stack](const std::string& method, const std::string& path, const Json& body,
                  int expected) {
    const testsupport::HeaderList bearer{{"Authorization", "Bearer " + stack.token()},
                                         {"Content-Type", "application/scim+json"}};
    const testsupport::Answer answer =
        testsupport::Call(method, stack.ScimUrl(path), body.is_null() ? "" : body.dump(), bearer);
    if (answer.status != expected) {
      std::cerr << method << " " << path << " answered " << answer.status << " " << answer.body
                << answer.error << "\n";
    }
    return answer;
  };
}

// Plays the cycle for users [first, last); false (with the reason on standard error) at the first
// answer that is not Azure AD's expected one.
bool Cycle(const testsupport::Stack& stack, int first, int last, Figures& figures) {
  const Scim scim = ScimCaller(stack);
  if (!stack.control().ResetCounters()) return false;
  const auto start = std::chrono::steady_clock::now();
  for (int i = first; i < last; ++i) {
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
  for (const char* route : kSetUpRoutes) figures.set_up += stack.control().Count(route);
  return true;
}

// One DELETE of the user `index` through SCIM.
bool Delete(const testsupport::Stack& stack, int index, Figures& figures) {
  if (!stack.control().ResetCounters()) return false;
  const auto start = std::chrono::steady_clock::now();
  const bool deleted =
      ScimCaller(stack)("DELETE", "/Users/uid-" + std::to_string(index), nullptr, 204).status ==
      204;
  figures.milliseconds = bench::MillisecondsSince(start);
  figures.requests = stack.control().TotalRequests();
  figures.logins = stack.control().Count("POST login");
  return deleted;
}

// Prints the cycle's line; false (said on the line) when it cost more than its limit.
// The requests per user leave out the set-up read once after the start (shown as "+N once"),
// which the cycles of later users do not pay again.
bool PrintCycle(int users, const char* run, int cycled, const Figures& figures) {
  const double per_user = static_cast<double>(figures.requests - figures.set_up) / cycled;
  const bool within = per_user <= kMostCycleRequests && figures.set_up <= kMostSetUpRequests;
  char per_user_text[48];
  std::snprintf(per_user_text, sizeof per_user_text,
                figures.set_up > 0 ? "%.1f +%lld once" : "%.1f", per_user, figures.set_up);
  std::printf("%-8d %-22s %-12lld %-14s %-16.2f %.3f s%s\n", users, run, figures.requests,
              per_user_text, static_cast<double>(figures.logins) / cycled,
              figures.milliseconds / cycled / 1000,
              within ? "" : "  (more than 12 a user, or the set-up read more than once)");
  return within;
}

bool PrintDelete(int users, const char* run, const Figures& figures) {
  const bool within = figures.requests <= kMostDeleteRequests;
  std::printf("%-8d %-22s %-12lld %-14s %-16lld %.3f s%s\n", users, run, figures.requests, "",
              figures.logins, figures.milliseconds / 1000, within ? "" : "  (more than 5)");
  return within;
}

bool Measure(int users) {
  testsupport::StackOptions options;
  options.seed_text = Seed(users + kDelayedUsers);
  testsupport::Stack stack;
  if (!bench::StartStack(stack, options)) return false;
  Figures cycle;
  if (!Cycle(stack, 0, users, cycle)) {
    std::printf("%-8d failed\n", users);
    return false;
  }
  bool within = PrintCycle(users, "cycle", users, cycle);

  Figures cold;
  Figures warm;
  if (!Delete(stack, 0, cold) || !Delete(stack, 1, warm)) {
    std::printf("%-8d DELETE failed\n", users);
    return false;
  }
  within = PrintDelete(users, "DELETE, first", cold) && within;
  within = PrintDelete(users, "DELETE, later", warm) && within;

  if (!stack.control().ArmFault(Json{{"route", "*"}, {"delay_ms", kDelayMs}, {"count", 1000000}})) {
    std::printf("%-8d the delay could not be armed\n", users);
    return false;
  }
  Figures delayed;
  Figures delayed_delete;
  if (!Cycle(stack, users, users + kDelayedUsers, delayed) || !Delete(stack, 2, delayed_delete)) {
    std::printf("%-8d failed with the delay\n", users);
    return false;
  }
  within = PrintCycle(users, "cycle, 20 ms a request", kDelayedUsers, delayed) && within;
  within = PrintDelete(users, "DELETE, 20 ms a req.", delayed_delete) && within;
  return within;
}

}  // namespace

int main(int argc, char** argv) {
  char heading[160];
  std::snprintf(heading, sizeof heading, "%-8s %-22s %-12s %-14s %-16s %s", "users", "run",
                "MC requests", "reqs per user", "logins per user", "time per user (DELETE: time)");
  return bench::MeasureEachSize(argc, argv, "provision_bench", {100, 1000}, heading, Measure);
}
