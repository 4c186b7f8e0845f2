// What each SCIM call costs at the management center, through the whole system: the requests the
// simulator's journal holds for Azure AD's create cycle of a user, and four callers side by side
// while every management-center request takes 20 ms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "stack.hpp"

namespace system_test {
namespace {

class ManagementCenterCostTest : public SystemTest {
 protected:
  // The routes of the simulator's journal, oldest first.
  std::vector<std::string> Routes() const {
    std::vector<std::string> routes;
    const Json journal = Call("GET", TheStack().SimulatorUrl("/_sim/requests")).json();
    for (const Json& request : journal["requests"]) {
      routes.push_back(request.value("route", ""));
    }
    return routes;
  }
  bool ClearJournal() const {
    return Call("DELETE", TheStack().SimulatorUrl("/_sim/requests")).status == 204;
  }

  // Azure AD's create cycle: a filter that finds nobody, the creation, a read by id, PATCH active
  // "False", PATCH active "True". The routes of each call.
  std::vector<std::vector<std::string>> Cycle(const DirectoryUser& user) {
    std::vector<std::vector<std::string>> costs;
    const auto call = [&](const std::string& method, const std::string& path, const Json& body,
                          int expected) {
      EXPECT_TRUE(ClearJournal());
      const Answer answer = stack().Scim(method, path, body);
      EXPECT_EQ(answer.status, expected) << method << " " << path << ": " << answer.body;
      costs.push_back(Routes());
      return answer;
    };
    call("GET", Stack::FilterPath(user.login), nullptr, 200);
    const std::string id = call("POST", "/Users", Stack::NewUser(user), 201).json().value("id", "");
    call("GET", "/Users/" + id, nullptr, 200);
    const Answer off = call("PATCH", "/Users/" + id, Stack::PatchActive("False"), 200);
    EXPECT_EQ(off.json()["active"], false) << off.body;
    EXPECT_EQ(off.json()["id"], id);
    const Answer on = call("PATCH", "/Users/" + id, Stack::PatchActive("True"), 200);
    EXPECT_EQ(on.json()["active"], true) << on.body;
    return costs;
  }
};

TEST_F(ManagementCenterCostTest, AzureAdsCreateCycleCostsOneLoginAndTwelveRequestsWhenWarm) {
  // The first cycle logs in once (the simulator forgot any session of the tests before) and reads
  // the LDAP set-up once.
  int logins = 0;
  for (const auto& routes : Cycle(kAlice)) {
    logins += static_cast<int>(std::count(routes.begin(), routes.end(), "POST login"));
  }
  EXPECT_EQ(logins, 1);

  // The second: the floor of each call, in the login kept open.
  using RouteList = std::vector<std::string>;
  EXPECT_THAT(Cycle(kBob),
              ElementsAre(RouteList{"GET admin_user"},
                          RouteList{"GET external_ldap_user_group/{key}/browse",
                                    "GET external_ldap_user/{id}", "GET role", "POST admin_user"},
                          RouteList{"GET admin_user/{key}"},
                          RouteList{"GET admin_user/{key}", "GET elements",
                                    "PUT admin_user/{key}/enable_disable"},
                          RouteList{"GET admin_user/{key}", "GET elements",
                                    "PUT admin_user/{key}/enable_disable"}));
  EXPECT_EQ(stack().Admin(kBob.name)["enabled"], true);
}

TEST_F(ManagementCenterCostTest, FourCallersSideBySideAtTwentyMillisecondsGetNo5xx) {
  const std::string alice = stack().Provision(kAlice);
  const std::string bob = stack().Provision(kBob);
  ASSERT_FALSE(alice.empty());
  ASSERT_FALSE(bob.empty());
  ASSERT_TRUE(stack().ArmFault({{"route", "*"}, {"delay_ms", 20}, {"count", 100000}}));
  const auto caller = [&](const DirectoryUser& user, const std::string& id) {
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i) {
      statuses.push_back(stack().Scim("GET", Stack::FilterPath(user.login)).status);
      statuses.push_back(stack().Scim("GET", "/Users/" + id).status);
      statuses.push_back(
          stack()
              .Scim("PATCH", "/Users/" + id, Stack::PatchActive(i % 2 ? "True" : "False"))
              .status);
    }
    return statuses;
  };
  std::vector<std::future<std::vector<int>>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(
        std::async(std::launch::async, caller, i % 2 ? kBob : kAlice, i % 2 ? bob : alice));
  }
  for (auto& statuses : callers) EXPECT_THAT(statuses.get(), ::testing::Each(200));
  EXPECT_TRUE(stack().ClearFaults());
}

}  // namespace
}  // namespace system_test
