/*
 * Exercises GetToken, which reads credentials from a request, asks the connector whether a token
 * may be issued, and answers with a signed JWT or a SCIM error. The tests call the handler
 * directly with a mocked connector and a harness that supplies the clock, the random source, the
 * signing key and the captured log. They pin the claims and the signature, the order in which
 * missing fields are reported, and which failures are a 406 and which a 500. Several also check
 * that passwords and key material stay out of the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <set>

#include "handlers/token_issuance.hpp"
#include "scim/request_log.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"
#include "support/token_support.hpp"

namespace gateway::handlers {
namespace {

using scim::kTokenPath;
using scim::TokenRequest;

constexpr const char* kForm = "application/x-www-form-urlencoded";

// Builds a token request whose fields may sit in the body, in the query or in both. The form
// Content-Type is sent even with an empty body.
platform::http::Request FormRequest(std::string body, std::string query = "") {
  return MakeRequest("POST", std::string(kTokenPath) + (query.empty() ? "" : "?" + query),
                     std::move(body), {{"Content-Type", kForm}});
}

class GetTokenTest : public ::testing::Test {
 protected:
  // Local time decides the expiry; the tests pin it.
  void SetUp() override {
    // Remembers whether TZ was set at all, so that TearDown can tell restoring a value from
    // removing the variable. The environment belongs to the whole process and would otherwise leak
    // into later tests.
    if (const char* tz = getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    // The C library keeps the zone it last read; tzset makes it take up the changed variable, here
    // and again in TearDown.
    tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // Runs the handler alone, without the router, so the captured log holds just what the handler
  // and the services it uses write.
  platform::http::Response Call(platform::http::Request request) {
    platform::http::Response response;
    GetToken(harness_.services, response, request);
    return response;
  }

  // For tests about something other than the decision: the connector agrees however often it is
  // asked.
  void AllowTokens() {
    EXPECT_CALL(harness_.connector, TokenPermission(_))
        .WillRepeatedly(Return(TokenDecision{true, ""}));
  }

  Harness harness_;
  std::optional<std::string> saved_tz_;
};

// The five registered claims, and the administrator who obtained the token: "sub" is the product
// name, the same in every token, so the audit trail names the administrator.
TEST_F(GetTokenTest, IssuesAnHs512TokenWithItsClaimsAndItsAdministrator) {
  // The form decodes "+vorn+" to " vorn " with its blanks. The connector must receive it
  // untrimmed, and the "sub" claim below carries the same text.
  EXPECT_CALL(harness_.connector,
              TokenPermission(AllOf(Field(&TokenRequest::product_name, " vorn "),
                                    Field(&TokenRequest::user_name, "admin"),
                                    Field(&TokenRequest::password, "key"))))
      .WillOnce(Return(TokenDecision{true, ""}));
  auto response = Call(FormRequest("productName=+vorn+&userName=admin&password=key"));
  ASSERT_EQ(response.status, 200);
  // The handler sets no headers of its own, not even a Content-Type.
  EXPECT_TRUE(response.headers.empty());

  const auto parts = gateway_test::SplitToken(response.body);
  ASSERT_EQ(parts.size(), 3u);
  const auto header = platform::json::Json::parse(gateway_test::UrlDecode64(parts[0]));
  const auto claims = platform::json::Json::parse(gateway_test::UrlDecode64(parts[1]));
  EXPECT_EQ(header, (platform::json::Json{{"alg", "HS512"}, {"typ", "JWT"}}));
  std::set<std::string> names;
  for (const auto& [name, value] : claims.items()) names.insert(name);
  // Comparing the whole set of names makes an added claim fail as well as a missing one.
  EXPECT_EQ(names, (std::set<std::string>{"admin", "exp", "iat", "iss", "jti", "sub"}));
  EXPECT_EQ(claims["admin"], "admin");
  EXPECT_EQ(claims["iss"], "Velmora");
  EXPECT_EQ(claims["sub"], " vorn ");
  EXPECT_EQ(claims["iat"], 1796983200);
  // 31536000 seconds after "iat", which is 365 days: no 29 February lies between the two dates.
  EXPECT_EQ(claims["exp"], 1828519200);  // 2027-12-11T10:00:00Z
  const std::string jti = claims["jti"];
  // 172 characters with "=" at the end is the Base64 length of 128 bytes: 43 groups of four, the
  // last one padded.
  EXPECT_EQ(jti.size(), 172u);
  // Standard Base64 may contain both characters; replaceSlashesAndPlus, tested at the end, turns
  // them into zeros.
  EXPECT_EQ(jti.find_first_of("/+"), std::string::npos);
  EXPECT_EQ(jti.back(), '=');

  // Verified by a second HMAC-SHA512 computation over the first two parts as sent.
  EXPECT_EQ(parts[2], gateway_test::UrlEncode64(gateway_test::HmacWith(
                          EVP_sha512(), gateway_test::TestKey(), parts[0] + "." + parts[1])));
  // A successful issue logs nothing (the request entry belongs to LogToScreen).
  EXPECT_TRUE(harness_.lines().empty());
}

TEST_F(GetTokenTest, ExpiryIsTwelveCalendarMonthsLaterAndALeapDayRollsOver) {
  AllowTokens();
  struct Case {
    std::time_t issued;
    std::time_t expected;
  };
  // In each case the expiry lies 31622400 seconds, or 366 days, after the issue, so adding a fixed
  // 365 days would fail all three. The first has no 29 February to land on in 2025 and moves to 1
  // March; the other two span the leap day of 2024.
  for (const Case& c : {Case{1709208000, 1740830400},     // 2024-02-29T12:00 -> 2025-03-01T12:00
                        Case{1704067199, 1735689599},     // 2023-12-31T23:59:59 -> 2024-12-31
                        Case{1706745600, 1738368000}}) {  // 2024-02-01 -> 2025-02-01
    // Moves the harness clock, from which the handler takes the time of issue.
    harness_.now = std::chrono::system_clock::from_time_t(c.issued);
    auto response = Call(FormRequest("productName=vorn&userName=admin&password=key"));
    ASSERT_EQ(response.status, 200);
    const auto claims = platform::json::Json::parse(
        gateway_test::UrlDecode64(gateway_test::SplitToken(response.body)[1]));
    EXPECT_EQ(claims["iat"], c.issued);
    EXPECT_EQ(claims["exp"], c.expected) << c.issued;
  }
}

// The harness clock stands still, so "iat" and "exp" are equal in both tokens and the difference
// has to come from "jti".
TEST_F(GetTokenTest, TwoTokensOfOneSecondDiffer) {
  AllowTokens();
  auto first = Call(FormRequest("productName=vorn&userName=admin&password=key"));
  auto second = Call(FormRequest("productName=vorn&userName=admin&password=key"));
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  const auto first_parts = gateway_test::SplitToken(first.body);
  const auto second_parts = gateway_test::SplitToken(second.body);
  EXPECT_NE(first_parts[1], second_parts[1]);
  // The signature covers the claims, so it must differ with them.
  EXPECT_NE(first_parts[2], second_parts[2]);
}

TEST_F(GetTokenTest, CredentialsFromTheQueryOrMultipartAreAcceptedLikeTheBody) {
  AllowTokens();
  EXPECT_EQ(Call(FormRequest("", "productName=vorn&userName=admin&password=key")).status, 200);
  EXPECT_EQ(Call(FormRequest("userName=admin", "productName=vorn&password=key")).status, 200);
  // Each part needs the blank line between its header and its value, and the closing delimiter
  // ends in two more dashes. The boundary must be the one given in the Content-Type below.
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"productName\"\r\n\r\nvorn\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"userName\"\r\n\r\nadmin\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nkey\r\n--XyZ--\r\n";
  EXPECT_EQ(Call(MakeRequest("POST", "/scim/v2/token", multipart,
                             {{"Content-Type", "multipart/form-data; boundary=XyZ"}}))
                .status,
            200);
}

// The check runs userName, productName, password and stops at the first one missing, so an empty
// body is reported as a missing userName alone.
TEST_F(GetTokenTest, MissingFieldsAreRefusedInOrder) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string message;
  };
  for (const Case& c : {
           // Blank counts as missing: "+++" decodes to three spaces and "%09" to a tab. The case
           // with the tab also lacks a password, yet productName is named because it comes first.
           // In the last case the fields are there but as JSON, which is not read as a form.
           Case{"productName=vorn&password=key", kForm, "Missing userName field"},
           Case{"", kForm, "Missing userName field"},
           Case{"userName=+++&productName=vorn&password=key", kForm, "Missing userName field"},
           Case{"userName=admin&password=key", kForm, "Missing productName field"},
           Case{"userName=admin&productName=%09", kForm, "Missing productName field"},
           Case{"userName=admin&productName=vorn", kForm, "Missing password field"},
           Case{R"({"userName":"admin","productName":"vorn","password":"key"})", "application/json",
                "Missing userName field"},
       }) {
    auto response =
        Call(MakeRequest("POST", "/scim/v2/token", c.body, {{"Content-Type", c.content_type}}));
    // Compares the raw text, so the order of the members and the closing newline are fixed too,
    // which a comparison of parsed JSON would not notice.
    EXPECT_EQ(response.body,
              "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:Error\"],\"status\":400,"
              "\"detail\":\"" +
                  c.message + "\",\"scimType\":\"invalidValue\"}\n")
        << c.body;
    ExpectScimError(response, 400, "invalidValue");
  }
  const auto lines = harness_.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), AllOf(HasSubstr("level=error"), HasSubstr("Missing userName field"),
                                   HasSubstr("RequestURL=/scim/v2/token")));
}

TEST_F(GetTokenTest, ConnectorRefusalIs406WithTheReasonLoggedTwice) {
  EXPECT_CALL(harness_.connector, TokenPermission(_))
      .WillOnce(Return(TokenDecision{false, "The given password is not valid"}));
  // The credentials go in the query on purpose, as that is where a logged URL could give the
  // password away.
  auto response = Call(FormRequest("", "productName=vorn&userName=admin&password=s3cret"));
  EXPECT_EQ(ExpectScimError(response, 406), "The given password is not valid");
  const auto lines = harness_.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The newline straight after the path shows that the query was cut off before the URL was
  // logged.
  EXPECT_THAT(lines[0],
              AllOf(HasSubstr("level=error"), HasSubstr("The given password is not valid"),
                    HasSubstr("RequestURL=/scim/v2/token\n"), Not(HasSubstr("s3cret"))));
  EXPECT_THAT(lines[1],
              AllOf(HasSubstr("level=warning"), HasSubstr("The given password is not valid")));
}

// An empty reason would leave the client with an empty detail, so a fixed sentence takes its
// place.
TEST_F(GetTokenTest, ARefusalWithoutAReasonStillSaysWhoRefused) {
  EXPECT_CALL(harness_.connector, TokenPermission(_)).WillOnce(Return(TokenDecision{false, ""}));
  auto response = Call(FormRequest("productName=vorn&userName=admin&password=key"));
  EXPECT_EQ(ExpectScimError(response, 406), "The connector refused the token request");
}

TEST_F(GetTokenTest, AConnectorThatCannotDecideIs500NotARefusal) {
  // 502: the management center could not be read. Not the administrator's fault, so no 406.
  for (int status : {502, 500, 0, 200}) {
    // Each round adds an expectation for one call. GoogleMock tries the newest first, so the
    // used-up ones from earlier rounds do not get in the way.
    EXPECT_CALL(harness_.connector, TokenPermission(_))
        .WillOnce(Return(std::unexpected(platform::Error{
            "unexpected http status code for a token permission: " + std::to_string(status),
            status == 0 ? ErrorKind::kUnavailable : ErrorKind::kFailed, status})));
    auto response = Call(FormRequest("productName=vorn&userName=admin&password=s3cret"));
    // The client gets a general sentence; the connector's status appears only in the log line
    // checked next.
    EXPECT_EQ(ExpectScimError(response, 500),
              "Failed in asking the connector whether the token may be issued")
        << status;
    EXPECT_THAT(harness_.last_line(),
                AllOf(HasSubstr("level=error"),
                      HasSubstr("Failed in asking the connector for the token permission: "
                                "unexpected http status code for a token permission: " +
                                std::to_string(status)),
                      Not(HasSubstr("s3cret"))));
  }
  // The warning line belongs to a refusal, as in the test above, so none may appear when no
  // decision was made.
  for (const std::string& line : harness_.lines()) {
    EXPECT_THAT(line, Not(HasSubstr("level=warning")));
  }
}

TEST_F(GetTokenTest, NoTokenWithoutAWellFormedKey) {
  // An empty key, one that is a character short, and two of 512 characters: the right length alone
  // does not make a key usable.
  for (const std::string& key :
       {std::string(), std::string(511, 'A'), std::string(512, 'a'), std::string(511, 'A') + "-"}) {
    harness_.config.Set("TOKEN_SIGNING_KEY", platform::json::Json(key));
    auto response = Call(FormRequest("productName=vorn&userName=admin&password=key"));
    EXPECT_EQ(ExpectScimError(response, 500), "token signing key is not configured");
  }
  for (const std::string& line : harness_.lines()) {
    // The log has to name the setting to be fixed but not show its value; a run of eight letters
    // "a" would come from the third key.
    EXPECT_THAT(line, AllOf(HasSubstr("TOKEN_SIGNING_KEY"), Not(HasSubstr("aaaaaaaa"))));
  }
}

TEST_F(GetTokenTest, RandomSourceFailureIs500) {
  AllowTokens();
  // The connector agrees here, so the failure can only come from the random source. Its text
  // reaches the client unchanged.
  harness_.random_failure = "no entropy";
  auto response = Call(FormRequest("productName=vorn&userName=admin&password=key"));
  EXPECT_EQ(ExpectScimError(response, 500), "no entropy");
}

TEST_F(GetTokenTest, UnexpectedFailureIs500NotAnExit) {
  EXPECT_CALL(harness_.connector, TokenPermission(_))
      .WillOnce([](const TokenRequest&) -> platform::Result<TokenDecision> {
        throw std::runtime_error("boom");
      });
  auto response = Call(FormRequest("productName=vorn&userName=admin&password=key"));
  EXPECT_EQ(ExpectScimError(response, 500),
            "Error: boom, Please ensure the product IP address and key are currect");
}

TEST(ReplaceSlashesAndPlus, BothBecomeZero) {
  // Replaces one character by one and so keeps the length, ten here; the padding "=" is left
  // alone.
  EXPECT_EQ(replaceSlashesAndPlus("a/b+c//++="), "a0b0c0000=");
}

}  // namespace
}  // namespace gateway::handlers
