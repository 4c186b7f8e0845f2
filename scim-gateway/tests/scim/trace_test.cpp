// What the SCIM trace shows of a body: everything but secrets.
#include "scim/trace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"

namespace gateway::scim {
namespace {

// Redaction swaps the value and keeps the member's name and place, so in the JSON cases the
// expected text is the body with just the secret values replaced.
TEST(TraceRedaction, RequestBodiesShowEverythingButSecrets) {
  struct Case {
    const char* what;
    const char* path;
    std::string body;
    // Empty means that no Content-Type header is sent.
    std::string content_type;
    std::string shown;
  };
  const std::string form = "application/x-www-form-urlencoded";
  // In the PATCH by path the secret sits under the harmless name "value", so the path beside it
  // has to decide, and the operation on active keeps its value. A form is shown as JSON with
  // sorted names and a list for each ordinary field. %74 is an encoded t, so that path is still
  // the token route. The broken body cannot be masked by member, so just its length appears: 1 +
  // 10 + 1 + 8 = 20 bytes.
  const Case cases[] = {
      {"a User with a password", "/scim/v2/Users",
       R"({"userName":"alice@x.com","password":"s3cret","active":"True"})", "",
       R"({"userName":"alice@x.com","password":"[redacted]","active":"True"})"},
      {"secret members in any case and depth", "/scim/v2/Users",
       R"({"x":[{"Access_Key":"k1"},{"nested":{"refreshToken":"t1","PassWord":"p1"}}],"n":1})", "",
       R"({"x":[{"Access_Key":"[redacted]"},{"nested":{"refreshToken":"[redacted]",)"
       R"("PassWord":"[redacted]"}}],"n":1})"},
      {"a PATCH setting a password by its path", "/scim/v2/Users/ab12",
       R"({"Operations":[{"op":"replace","path":"password","value":"s3cret"},)"
       R"({"op":"replace","path":"active","value":false}]})",
       "",
       R"({"Operations":[{"op":"replace","path":"password","value":"[redacted]"},)"
       R"({"op":"replace","path":"active","value":false}]})"},
      {"a PATCH setting a password in a value object", "/scim/v2/Users/ab12",
       R"({"Operations":[{"op":"replace","value":{"password":"s3cret","active":false}}]})", "",
       R"({"Operations":[{"op":"replace","value":{"password":"[redacted]","active":false}}]})"},
      {"the token route's form", "/scim/v2/token",
       "productName=vorn&userName=api-admin&password=s3cret", form,
       R"({"password":"[redacted]","productName":["vorn"],"userName":["api-admin"]})"},
      {"the token route, the path encoded", "/scim/v2/%74oken", "password=s3cret", form,
       R"({"password":"[redacted]"})"},
      {"a body that is not JSON", "/scim/v2/Users", R"({"password":"s3cret")", "",
       "[20 bytes, not JSON: not shown]"},
      {"an empty body", "/scim/v2/Users", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::http::Headers headers;
    if (!c.content_type.empty()) headers.emplace("Content-Type", c.content_type);
    const auto request = MakeRequest("POST", c.path, c.body, headers);
    EXPECT_EQ(TracedRequestBody(request), c.shown);
  }
}

TEST(TraceRedaction, HeadersAndAnswersKeepTheirSecretsOut) {
  struct Case {
    const char* what;
    platform::http::Headers headers;
    std::string shown;
  };
  // A recognised scheme such as Bearer stays visible and what follows it is masked. Without a
  // scheme the whole value goes, since nothing marks where the secret begins. Header names match
  // in any case and are shown as received.
  const Case cases[] = {
      {"a bearer token",
       {{"Authorization", "Bearer eyJ.abc.def"}, {"User-Agent", "Azure"}},
       R"({"Authorization":"Bearer [redacted]","User-Agent":"Azure"})"},
      {"credentials without a scheme",
       {{"authorization", "s3cret"}},
       R"({"authorization":"[redacted]"})"},
      {"other secret headers",
       {{"Cookie", "session=s3cret"}, {"X-Api-Key", "k"}},
       R"({"Cookie":"[redacted]","X-Api-Key":"[redacted]"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TracedHeaders(c.headers), c.shown);
  }

  // A successful answer of the token route is the bare token, with no member name to mask by, so
  // the whole body is withheld.
  Response issued;
  issued.status = 200;
  issued.body = "eyJhbGciOiJIUzUxMiJ9.eyJzdWIiOiJ2b3JuIn0.c2ln";
  EXPECT_EQ(TracedAnswerBody(MakeRequest("POST", "/scim/v2/token"), issued),
            "[the issued token: not shown]");
  // The same route's refusal is shown in full. The word password stands in the detail's text
  // there, not in a member name, and so hides nothing.
  Response refused;
  refused.status = 406;
  refused.body = R"({"detail":"The given password is not valid","status":406})";
  EXPECT_EQ(TracedAnswerBody(MakeRequest("POST", "/scim/v2/token"), refused), refused.body);
  Response user;
  user.body = R"({"active":true,"id":"ab12","userName":"alice"})";
  EXPECT_EQ(TracedAnswerBody(MakeRequest("GET", "/scim/v2/Users/ab12"), user), user.body);
}

TEST(TraceRedaction, LongBodiesAreCut) {
  // The text around the filler adds 16 characters before and 2 after, so the body is 18 over the
  // limit.
  const std::string big = "{\"displayName\":\"" + std::string(kTracedBodyLimit, 'x') + "\"}";
  const std::string shown = TracedRequestBody(MakeRequest("POST", "/scim/v2/Users", big));
  // The mark comes on top of the limit: the shown text has kTracedBodyLimit characters of body
  // plus the 8 of the mark.
  EXPECT_EQ(shown.size(), kTracedBodyLimit + std::string_view("...[cut]").size());
  EXPECT_TRUE(shown.ends_with("...[cut]"));
}

TEST(TraceRedaction, SecretNames) {
  // Longer names such as newPassword and password_proof count as secret too, and case does not
  // matter.
  for (const char* name :
       {"password", "newPassword", "passwd", "client_secret", "access_token", "Access_Key",
        "password_proof", "credentials", "Cookie", "Proxy-Authorization"}) {
    EXPECT_TRUE(NamesSecret(name)) << name;
  }
  // "value" is not secret by its name, so the masking in a PATCH rests on the operation's path.
  for (const char* name : {"userName", "active", "displayName", "externalId", "value", "op"}) {
    EXPECT_FALSE(NamesSecret(name)) << name;
  }
}

}  // namespace
}  // namespace gateway::scim
