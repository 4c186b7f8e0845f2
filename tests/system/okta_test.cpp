// Okta's SCIM 2.0 flow through the whole system, as Okta's published integration guide and its
// conformance check send it: import by pages, look up by userName before creating, create, read
// by id, deactivate and reactivate with PUT of the whole User, and the checks' corner cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "stack.hpp"

namespace system_test {
namespace {

constexpr char kUserUrn[] = "urn:ietf:params:scim:schemas:core:2.0:User";
constexpr char kErrorUrn[] = "urn:ietf:params:scim:api:messages:2.0:Error";
constexpr char kLogin[] = "okta.one@corp.example";

class OktaTest : public SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    ASSERT_TRUE(stack().AddLdapUser("okta.one"));
  }

  // The User as Okta creates it (a password included, which is never answered back).
  static Json OktaUser(const std::string& login) {
    return Json{{"schemas", {kUserUrn}},
                {"userName", login},
                {"name", {{"givenName", "Okta"}, {"familyName", "One"}}},
                {"emails", {{{"primary", true}, {"value", login}, {"type", "work"}}}},
                {"displayName", "Okta One"},
                {"active", true},
                {"password", "okta-initial-pw-41"}};
  }

  // Checks that `answer` is a SCIM error of `status` and gives back its body.
  static Json ScimError(const Answer& answer, int status) {
    EXPECT_EQ(answer.status, status) << answer.body;
    const Json body = answer.json();
    EXPECT_EQ(body.value("schemas", Json()), Json::array({kErrorUrn})) << answer.body;
    EXPECT_EQ(body.value("status", Json()), status) << answer.body;
    return body;
  }

  // The ids of a list answer's Resources, in order.
  static std::vector<std::string> Ids(const Json& list) {
    std::vector<std::string> ids;
    for (const Json& user : list["Resources"]) ids.push_back(user.value("id", ""));
    return ids;
  }
};

TEST_F(OktaTest, OktasProvisioningFlow) {
  // A wrong token: 401 with a SCIM error.
  const Answer unauthorized =
      Call("GET", stack().ScimUrl("/Users?count=1"), "", {{"Authorization", "Bearer not-a-token"}});
  ScimError(unauthorized, 401);

  // Import: every page in one order, whatever startIndex and count are; numbers as numbers.
  Answer answer = stack().Scim("GET", "/Users?startIndex=1&count=100");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json all = answer.json();
  ASSERT_TRUE(all["totalResults"].is_number_integer());
  ASSERT_EQ(all["totalResults"], 2);  // carol and dave, backed by LDAP users; api-admin is not
  EXPECT_EQ(all["startIndex"], 1);
  EXPECT_EQ(all["itemsPerPage"], 2);
  for (const Json& user : all["Resources"]) {
    EXPECT_EQ(user["schemas"], Json::array({kUserUrn})) << user;
    EXPECT_EQ(user["meta"]["resourceType"], "User") << user;
    EXPECT_TRUE(user["userName"].is_string()) << user;
    EXPECT_TRUE(user["active"].is_boolean()) << user;
  }
  std::vector<std::string> paged;
  for (int start = 1; start <= 2; ++start) {
    answer = stack().Scim("GET", "/Users?startIndex=" + std::to_string(start) + "&count=1");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["totalResults"], 2);
    EXPECT_EQ(answer.json()["startIndex"], start);
    EXPECT_EQ(answer.json()["itemsPerPage"], 1);
    for (const std::string& id : Ids(answer.json())) paged.push_back(id);
  }
  EXPECT_EQ(paged, Ids(all));

  // Not there yet: a miss, then the creation.
  answer = stack().Scim("GET", Stack::FilterPath(kLogin));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["totalResults"], 0);

  answer = stack().Scim("POST", "/Users", OktaUser(kLogin));
  ASSERT_EQ(answer.status, 201) << answer.body;
  const Json created = answer.json();
  const std::string id = created.value("id", "");
  EXPECT_EQ(id, stack().LdapUserId("okta.one"));
  EXPECT_EQ(created["schemas"], Json::array({kUserUrn}));
  EXPECT_EQ(created["userName"], kLogin);
  EXPECT_EQ(created["active"], true);
  EXPECT_EQ(created["meta"]["resourceType"], "User");
  EXPECT_FALSE(created.contains("password"));
  EXPECT_EQ(stack().Admin("okta.one")["enabled"], true);

  // The conformance check's lookups: userName in capitals finds the user; the endpoint written
  // in lower case is the same endpoint.
  answer = stack().Scim("GET", Stack::FilterPath("OKTA.ONE@corp.example"));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["totalResults"], 1);
  EXPECT_EQ(Ids(answer.json()), std::vector<std::string>{id});
  EXPECT_EQ(answer.json()["Resources"][0]["userName"], "OKTA.ONE@corp.example");
  answer = stack().Scim("GET", "/users?filter=" + platform::http::QueryEscape(
                                                      "USERNAME EQ \"okta.one@corp.example\""));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["totalResults"], 1);

  // Created again, in any spelling: a conflict.
  for (const char* login : {kLogin, "Okta.One@corp.example"}) {
    const Json conflict = ScimError(stack().Scim("POST", "/Users", OktaUser(login)), 409);
    EXPECT_EQ(conflict["scimType"], "uniqueness");
  }

  // Read by id: the administrator's name is the userName.
  answer = stack().Scim("GET", "/Users/" + id);
  ASSERT_EQ(answer.status, 200) << answer.body;
  Json read = answer.json();
  EXPECT_EQ(read["id"], id);
  EXPECT_EQ(read["userName"], "okta.one");
  EXPECT_EQ(read["active"], true);
  EXPECT_EQ(read["schemas"], Json::array({kUserUrn}));
  EXPECT_EQ(read["meta"]["resourceType"], "User");

  // Deactivation and reactivation: PUT of the whole User as Okta last read it, active changed.
  for (const bool active : {false, true}) {
    SCOPED_TRACE(active ? "reactivate" : "deactivate");
    Json whole = OktaUser(kLogin);
    whole.erase("password");
    whole["id"] = id;
    whole["active"] = active;
    answer = stack().Scim("PUT", "/Users/" + id, whole);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["id"], id);
    EXPECT_EQ(answer.json()["active"], active);
    EXPECT_EQ(answer.json()["userName"], kLogin);
    EXPECT_EQ(answer.json()["meta"]["resourceType"], "User");
    EXPECT_EQ(stack().Admin("okta.one")["enabled"], active);
  }

  // Okta's catalogue integrations deactivate with a PATCH without a path.
  answer = stack().Scim(
      "PATCH", "/Users/" + id,
      Json{{"schemas", {"urn:ietf:params:scim:api:messages:2.0:PatchOp"}},
           {"Operations", {{{"op", "replace"}, {"value", {{"active", false}}}}}}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["active"], false);
  EXPECT_EQ(stack().Admin("okta.one")["enabled"], false);

  // A rename is refused: with no enabled state in the PUT it changes nothing and says why.
  answer = stack().Scim("PUT", "/Users/" + id, Json{{"userName", "okta.two@corp.example"}});
  EXPECT_EQ(ScimError(answer, 400)["scimType"], "mutability");
  EXPECT_FALSE(stack().Admin("okta.one").is_null());
  EXPECT_TRUE(stack().Admin("okta.two").is_null());

  // An unknown id: 404 with a SCIM error. Groups answer a list.
  ScimError(stack().Scim("GET", "/Users/no-such-user"), 404);
  answer = stack().Scim("GET", "/Groups");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json()["schemas"],
            Json::array({"urn:ietf:params:scim:api:messages:2.0:ListResponse"}));

  EXPECT_THAT(stack().gateway.stdout_text(), Not(HasSubstr("okta-initial-pw-41")));
  EXPECT_THAT(stack().connector.stdout_text(), Not(HasSubstr("okta-initial-pw-41")));
}

}  // namespace
}  // namespace system_test
