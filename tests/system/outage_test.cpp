// A management-center outage seen from Azure AD: every user request fails with a server error
// (so that Azure AD retries it) and changes nothing; no program ends; after the outage the same
// requests succeed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stack.hpp"

namespace system_test {
namespace {

// One SCIM request as Azure AD sends it.
struct ScimRequest {
  const char* method;
  std::string path;
  Json body;
};

class OutageTest : public SystemTest {
 protected:
  // A request of every kind Azure AD makes, about alice (provisioned) and bob (not).
  static std::vector<ScimRequest> EveryUserRequest(const std::string& alice_id) {
    return {
        {"GET", "/Users", nullptr},
        {"GET", Stack::FilterPath(kAlice.login), nullptr},
        {"GET", Stack::FilterPath(kBob.login), nullptr},
        {"GET", "/Users/" + alice_id, nullptr},
        {"POST", "/Users", Stack::NewUser(kBob)},
        {"PATCH", "/Users/" + alice_id, Stack::PatchActive("False")},
        {"DELETE", "/Users/" + alice_id, nullptr},
    };
  }

  // Nothing changed in the management center, every program is still there, and alice is read
  // again once the management center answers.
  void ExpectNothingChanged(const std::string& alice_id) {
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
};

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

    for (const ScimRequest& request : EveryUserRequest(alice_id)) {
      SCOPED_TRACE(std::string(request.method) + " " + request.path);
      const Answer answer = stack().Scim(request.method, request.path, request.body);
      EXPECT_GE(answer.status, 500) << answer.body << answer.error;
      EXPECT_LE(answer.status, 599) << answer.body << answer.error;
    }
    ASSERT_TRUE(stack().ClearFaults());
    ExpectNothingChanged(alice_id);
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

// A management center whose answers cannot be read whole (a maintenance page with status 200, or
// a server error on one kind of read) is never taken for "no such user": Azure AD gets a server
// error with a SCIM error body and retries, instead of recording a user as gone or refused.
TEST_F(OutageTest, UnreadableAnswersAreServerErrorsNeverAbsences) {
  const std::string alice_id = stack().Provision(kAlice);
  ASSERT_FALSE(alice_id.empty());

  const struct {
    const char* name;
    int status;
    const char* body;
  } answers[] = {
      {"a maintenance page with status 200", 200, "<html><body>Down for maintenance</body></html>"},
      {"a server error", 500, "{\"details\": \"internal error\"}"},
  };
  // The listing of administrators and their records (lookups, switches, deletions) and the
  // browse of the unit "AADDC Users" (creations, which keep the rest of the LDAP set-up).
  const char* routes[] = {"GET admin_user", "GET admin_user/{key}",
                          "GET external_ldap_user_group/{key}/browse"};
  for (const auto& fault : answers) {
    SCOPED_TRACE(fault.name);
    for (const char* route : routes) {
      ASSERT_TRUE(stack().ArmFault(
          {{"route", route}, {"count", 100000}, {"status", fault.status}, {"body", fault.body}}));
    }
    for (const ScimRequest& request : EveryUserRequest(alice_id)) {
      SCOPED_TRACE(std::string(request.method) + " " + request.path);
      const Answer answer = stack().Scim(request.method, request.path, request.body);
      EXPECT_EQ(answer.status, 500) << answer.body << answer.error;
      const Json error = answer.json();
      EXPECT_EQ(error.value("schemas", Json::array()),
                Json::array({"urn:ietf:params:scim:api:messages:2.0:Error"}))
          << answer.body;
      EXPECT_EQ(error.value("status", 0), 500) << answer.body;
    }
    ASSERT_TRUE(stack().ClearFaults());
    ExpectNothingChanged(alice_id);
  }
}

// The connector's own API account, made by hand, is no SCIM user: Azure AD can neither see it nor
// switch it off nor delete it, whatever id it sends.
TEST_F(OutageTest, AdministratorsMadeByHandAreOutOfScimsReach) {
  const Answer found = stack().Scim("GET", Stack::FilterPath(std::string(kApiAdmin) + "@x"));
  EXPECT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.json().value("totalResults", -1), 0) << found.body;
  const Answer patched =
      stack().Scim("PATCH", std::string("/Users/") + kApiAdmin, Stack::PatchActive("False"));
  EXPECT_EQ(patched.status, 404) << patched.body;
  const Answer deleted = stack().Scim("DELETE", std::string("/Users/") + kApiAdmin);
  EXPECT_EQ(deleted.status, 404) << deleted.body;
  const Json api_admin = stack().Admin(kApiAdmin);
  ASSERT_FALSE(api_admin.is_null());
  EXPECT_EQ(api_admin["enabled"], true);
}

}  // namespace
}  // namespace system_test
