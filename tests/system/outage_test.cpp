// A management-center outage seen from Azure AD: every user request fails with a server error
// (so that Azure AD retries it) and changes nothing; no program ends; after the outage the same
// requests succeed.
#include <gtest/gtest.h>

#include "stack.hpp"

namespace system_test {
namespace {

class OutageTest : public SystemTest {};

struct Outage {
  const char* name;
  Json fault;  // armed on every API request of the management center
};

TEST_F(OutageTest, UserRequestsFailWithServerErrorsDuringAnOutageAndSucceedAfterIt) {
  const std::string alice_id = stack().Provision(kAlice);
  ASSERT_FALSE(alice_id.empty());

  const Outage outages[] = {
      {"management center answers 503",
       {{"route", "*"}, {"count", 100000}, {"status", 503}, {"body", "maintenance"}}},
      {"management center drops connections", {{"route", "*"}, {"count", 100000}, {"drop", true}}},
  };
  for (const Outage& outage : outages) {
    SCOPED_TRACE(outage.name);
    ASSERT_TRUE(stack().ArmFault(outage.fault));

    const struct {
      const char* method;
      std::string path;
      Json body;
    } requests[] = {
        {"GET", "/Users", nullptr},
        {"GET", Stack::FilterPath(kAlice.login), nullptr},
        {"GET", "/Users/" + alice_id, nullptr},
        {"POST", "/Users", Stack::NewUser(kBob)},
        {"PATCH", "/Users/" + alice_id, Stack::PatchActive("False")},
        {"DELETE", "/Users/" + alice_id, nullptr},
    };
    for (const auto& request : requests) {
      SCOPED_TRACE(std::string(request.method) + " " + request.path);
      const Answer answer = stack().Scim(request.method, request.path, request.body);
      EXPECT_GE(answer.status, 500) << answer.body << answer.error;
      EXPECT_LE(answer.status, 599) << answer.body << answer.error;
    }
    ASSERT_TRUE(stack().ClearFaults());

    // Nothing changed in the management center, and every program is still there.
    const Json alice = stack().Admin("alice");
    ASSERT_FALSE(alice.is_null());
    EXPECT_EQ(alice["enabled"], true);
    EXPECT_TRUE(stack().Admin("bob").is_null());
    EXPECT_TRUE(stack().connector.running()) << stack().connector.stdout_text();
    EXPECT_TRUE(stack().gateway.running()) << stack().gateway.stdout_text();

    const Answer after = stack().Scim("GET", "/Users/" + alice_id);
    EXPECT_EQ(after.status, 200) << after.body;
    EXPECT_EQ(after.json()["active"], true);
  }

  // After the outage the requests Azure AD retries succeed.
  Answer answer = stack().Scim("PATCH", "/Users/" + alice_id, Stack::PatchActive("False"));
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(stack().Admin("alice")["enabled"], false);
  answer = stack().Scim("POST", "/Users", Stack::NewUser(kBob));
  EXPECT_EQ(answer.status, 201) << answer.body;
  answer = stack().Scim("DELETE", "/Users/" + alice_id);
  EXPECT_EQ(answer.status, 204) << answer.body;
  EXPECT_TRUE(stack().Admin("alice").is_null());
}

}  // namespace
}  // namespace system_test
