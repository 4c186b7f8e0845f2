// Azure AD's provisioning cycle of two users through the whole system: every SCIM answer, and the
// administrator in the management center after each step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http.hpp"
#include "stack.hpp"

namespace system_test {
namespace {

class LifecycleTest : public SystemTest {
 protected:
  // A token from the form fields `body` and `query` of POST /scim/v2/token; "" when refused.
  std::string FormToken(const std::string& body, const std::string& query = "") {
    const Answer answer =
        Call("POST", stack().ScimUrl("/token") + (query.empty() ? "" : "?" + query), body,
             {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.status == 200 ? answer.body : "";
  }
};

TEST_F(LifecycleTest, TokensComeFromFormFieldsInTheBodyOrTheQuery) {
  const std::string key = platform::http::QueryEscape(Stack::AccessKey());
  const std::string credentials = Stack::TokenRequestBody();
  for (const std::string& token :
       {FormToken(credentials), FormToken("", credentials),
        FormToken("productName=vorn", std::string("userName=") + kApiAdmin + "&password=" + key)}) {
    ASSERT_FALSE(token.empty());
    const Answer answer =
        Call("GET", stack().ScimUrl("/Groups"), "", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  const Answer refused =
      Call("POST", stack().ScimUrl("/token"),
           std::string("productName=vorn&userName=") + kApiAdmin + "&password=wrong",
           {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(refused.status, 406);
  EXPECT_EQ(refused.json(),
            Json::parse(R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:Error"],
                                           "status":406,
                                           "detail":"The given password is not valid"})"));
  EXPECT_EQ(Call("GET", stack().ScimUrl("/Users")).status, 401);
  // The password stays out of the log, also when sent in the query.
  EXPECT_THAT(stack().gateway.stdout_text(), Not(HasSubstr(Stack::AccessKey())));
}

// Behind the TLS proxy every client is a loopback peer: the address the proxy appended counts.
TEST_F(LifecycleTest, TheEleventhFailedTokenRequestInAMinuteIs429) {
  const auto ask = [&](const std::string& client, const std::string& password) {
    return Call("POST", stack().ScimUrl("/token"),
                std::string("productName=vorn&userName=") + kApiAdmin + "&password=" + password,
                {{"Content-Type", "application/x-www-form-urlencoded"},
                 {"X-Forwarded-For", "203.0.113.1, " + client}});
  };
  for (int i = 0; i < 10; ++i) ASSERT_EQ(ask("192.0.2.77", "wrong").status, 406) << i;
  const Answer limited = ask("192.0.2.77", platform::http::QueryEscape(Stack::AccessKey()));
  EXPECT_EQ(limited.status, 429) << limited.body;
  EXPECT_EQ(limited.json()["status"], 429);
  EXPECT_EQ(ask("192.0.2.78", platform::http::QueryEscape(Stack::AccessKey())).status, 200);
}

TEST_F(LifecycleTest, SecretsInAQueryStringStayOutOfEveryLog) {
  const Answer answer = stack().Scim(
      "GET", "/Users?access_token=tok-5f1e9a&password=pw-77c3d2&Client_Secret=cs-9b1a&count=1");
  EXPECT_EQ(answer.status, 200) << answer.body;
  ASSERT_TRUE(Eventually([&] {
    return stack().gateway.stdout_text().find("access_token=[redacted]") != std::string::npos;
  })) << stack().gateway.stdout_text();
  for (const std::string& log : {stack().gateway.stdout_text(), stack().connector.stdout_text()}) {
    for (const char* secret : {"tok-5f1e9a", "pw-77c3d2", "cs-9b1a"}) {
      EXPECT_THAT(log, Not(HasSubstr(secret)));
    }
  }
}

// The gateway prints the groups Azure AD sends; a name with line breaks stays on its line and
// cannot pass for a log entry of its own.
TEST_F(LifecycleTest, AGroupNameCannotForgeALineOfTheGatewaysOutput) {
  const std::string forged = "time=2026-01-01T00:00:00Z level=info msg=forged-entry";
  const Answer created = stack().Scim(
      "POST", "/Groups",
      Json{{"schemas", {"urn:ietf:params:scim:schemas:core:2.0:Group"}},
           {"displayName", "ops\n" + forged + "\r\n\tx\\"}});
  EXPECT_EQ(created.status, 201) << created.body;
  ASSERT_TRUE(Eventually([&] {
    return stack().gateway.stdout_text().find("msg=forged-entry") != std::string::npos;
  })) << stack().gateway.stdout_text();
  const std::string out = stack().gateway.stdout_text();
  EXPECT_THAT(out, Not(HasSubstr("\n" + forged)));
  EXPECT_THAT(out, HasSubstr("ops\\n" + forged + "\\r\\n\\tx\\\\"));
}

TEST_F(LifecycleTest, AzureAdProvisionsDisablesEnablesAndDeletesEachUser) {
  const std::size_t seeded_admins = stack().State()["elements"]["admin_user"].size();

  for (const DirectoryUser& user : {kAlice, kBob}) {
    SCOPED_TRACE(user.name);
    const std::string ldap_id = stack().LdapUserId(user.name);
    ASSERT_FALSE(ldap_id.empty());

    // Azure AD first looks the user up by userName: nobody yet.
    Answer answer = stack().Scim("GET", Stack::FilterPath(user.login));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["totalResults"], 0);
    EXPECT_TRUE(stack().Admin(user.name).is_null());

    // Create: an enabled administrator backed by the LDAP user, with the default role.
    answer = stack().Scim("POST", "/Users", Stack::NewUser(user));
    ASSERT_EQ(answer.status, 201) << answer.body;
    const std::string id = answer.json().value("id", "");
    EXPECT_EQ(id, ldap_id);
    EXPECT_EQ(answer.json()["userName"], user.login);
    // The schemas sent: the core one first, then the extension.
    EXPECT_EQ(answer.json()["schemas"],
              Json::array({"urn:ietf:params:scim:schemas:core:2.0:User",
                           "urn:ietf:params:scim:schemas:extension:enterprise:2.0:User"}));
    EXPECT_EQ(answer.json()["meta"]["resourceType"], "User");
    Json admin = stack().Admin(user.name);
    ASSERT_FALSE(admin.is_null());
    EXPECT_EQ(admin["enabled"], true);
    EXPECT_EQ(admin["superuser"], false);
    EXPECT_TRUE(admin.value("ldap_user", "").ends_with("/" + ldap_id)) << admin.dump();
    EXPECT_THAT(stack().RolesOf(admin), ElementsAre("Viewer"));

    answer = stack().Scim("GET", "/Users/" + id);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["id"], id);
    EXPECT_EQ(answer.json()["active"], true);
    EXPECT_EQ(answer.json()["userName"], user.name);  // the administrator's name

    answer = stack().Scim("GET", Stack::FilterPath(user.login));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["totalResults"], 1);
    EXPECT_EQ(answer.json()["Resources"][0]["id"], id);
    EXPECT_EQ(answer.json()["Resources"][0]["userName"], user.login);

    // Disable, as Azure AD sends it ("False" as text). Azure AD repeats an update whose outcome
    // it did not see: the repetition must leave the administrator disabled.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE("disable, attempt " + std::to_string(attempt));
      answer = stack().Scim("PATCH", "/Users/" + id, Stack::PatchActive("False"));
      ASSERT_EQ(answer.status, 200) << answer.body;
      EXPECT_EQ(answer.json()["active"], false);
      EXPECT_EQ(stack().Admin(user.name)["enabled"], false);
    }
    answer = stack().Scim("GET", "/Users/" + id);
    EXPECT_EQ(answer.json()["active"], false) << answer.body;

    answer = stack().Scim("PATCH", "/Users/" + id, Stack::PatchActive("True"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["active"], true);
    admin = stack().Admin(user.name);
    EXPECT_EQ(admin["enabled"], true);
    EXPECT_THAT(stack().RolesOf(admin), ElementsAre("Viewer"));

    // A second creation of the same user is a conflict, which Azure AD does not retry.
    answer = stack().Scim("POST", "/Users", Stack::NewUser(user));
    EXPECT_EQ(answer.status, 409) << answer.body;
    EXPECT_EQ(answer.json()["scimType"], "uniqueness");

    answer = stack().Scim("DELETE", "/Users/" + id);
    EXPECT_EQ(answer.status, 204) << answer.body;
    EXPECT_TRUE(answer.body.empty());
    EXPECT_TRUE(stack().Admin(user.name).is_null());

    // Gone for Azure AD too; a repeated delete is "not found", which Azure AD takes as done.
    answer = stack().Scim("GET", "/Users/" + id);
    EXPECT_EQ(answer.status, 404) << answer.body;
    EXPECT_EQ(answer.json()["detail"], "User " + id + " not found");
    answer = stack().Scim("DELETE", "/Users/" + id);
    EXPECT_EQ(answer.status, 404) << answer.body;
  }

  // Nobody else was touched: the seeded administrators are all still there.
  const Json admins = stack().State()["elements"]["admin_user"];
  EXPECT_EQ(admins.size(), seeded_admins);
  for (const std::string name : {kApiAdmin, "carol", "dave"}) {
    EXPECT_FALSE(stack().Admin(name).is_null()) << name;
  }
}

}  // namespace
}  // namespace system_test
