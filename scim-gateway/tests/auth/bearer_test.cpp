/*
 * Tests the bearer token check by running it in front of a small handler that records whether it
 * was reached and for which subject. Tokens come either from the gateway's own issuing handler or
 * from MakeToken, which lets a test choose header, claims, key and digest. Check and Issued both
 * work on the harness's services, so a test that changes the configuration there changes it for
 * issuing and checking alike. The cases cover refusals, admissions, an unusable key and a key
 * replaced in a watched file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "auth/bearer_check.hpp"
#include "handlers/token_issuance.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"
#include "support/token_support.hpp"

namespace gateway::auth {
namespace {

using gateway_test::MakeToken;
using handlers::GetToken;
using platform::http::Handler;

// The moment the time claims are built around. The expiry cases rely on the harness clock standing
// at this very second: exp at kNow is admitted, exp at kNow - 1 is refused.
constexpr long long kNow = 1796983200;

Json Header(const char* alg) { return Json{{"alg", alg}, {"typ", "JWT"}}; }

// Claims that pass every check, valid for one hour from kNow. The refusal cases spoil one claim at
// a time, so that a refusal can be traced to that claim.
Json GoodClaims() {
  return Json{
      {"exp", kNow + 3600}, {"iat", kNow}, {"iss", "Velmora"}, {"jti", "abc"}, {"sub", "vorn"}};
}

// Takes the claims by value, so the caller's set stays intact and each case starts from good
// claims.
Json Without(Json claims, const char* name) {
  claims.erase(name);
  return claims;
}

// Replaces the claim if it is there and adds it if not, which is how "nbf" and "admin" get in
// although GoodClaims has neither.
Json With(Json claims, const char* name, Json value) {
  claims[name] = std::move(value);
  return claims;
}

class BearerTest : public ::testing::Test {
 protected:
  // The answer together with whether the guarded handler ran, so a test can tell a refusal from an
  // answer the handler gave.
  struct Outcome {
    Response response;
    bool admitted;
  };

  // Sends one request through a newly built guard. With nullopt the header is left out altogether,
  // which differs from sending it empty. The configuration is taken from harness_.services at each
  // call, so a test may point it at another store in between.
  Outcome Check(std::optional<std::string> authorization) {
    bool admitted = false;
    Handler guarded =
        ValidateJsonWebToken(*harness_.services.config, harness_.logger, harness_.services.now,
                             [&](Response& response, Request&, std::string_view subject) {
                               admitted = true;
                               // The assignment copies the text, so it can still be compared after
                               // the request and its token are gone.
                               subject_ = subject;
                               // A status the guard's refusals do not use: seeing it in the answer
                               // shows that the handler's own reply came through.
                               response.status = 299;
                             });
    platform::http::Headers headers;
    if (authorization) headers.emplace("Authorization", *authorization);
    auto request = MakeRequest("GET", "/scim/v2/Users?filter=x", "", headers);
    Response response;
    guarded(response, request);
    return {response, admitted};
  }

  // A token from the gateway's own issuing handler.
  std::string Issued() {
    // Each call of Issued expects one permission question to the connector and answers it with
    // yes; the connector is a mock, so no administrator has to exist.
    EXPECT_CALL(harness_.connector, TokenPermission(_)).WillOnce(Return(TokenDecision{true, ""}));
    auto request = MakeRequest("POST", "/scim/v2/token", "productName=vorn&userName=a&password=k",
                               {{"Content-Type", "application/x-www-form-urlencoded"}});
    Response response;
    GetToken(harness_.services, response, request);
    EXPECT_EQ(response.status, 200);
    return response.body;
  }

  Harness harness_;
  std::string subject_;  // told to the handler of the last admitted request
};

TEST_F(BearerTest, RefusalsNameTheFirstFailedCheck) {
  const std::string key = TestKey();
  const std::string issued = Issued();
  std::string tampered = issued;
  // Picks a character that differs from the present one whatever that is, so the text of the
  // signature changes while its length stays the same.
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  const std::string wrong_alg = "Unauthorized: Wrong JWT alg.";
  struct Case {
    const char* what;
    std::optional<std::string> authorization;
    std::string message;
  };
  // The expected message shows how far a request got. A bad signature, a wrong algorithm,
  // unreadable claims and a time outside the token's validity share one message, while a missing
  // or unusable exp, a wrong issuer, a bad sub and a missing jti each have their own. Thus exp at
  // kNow - 1 is reported differently from exp as text.
  const Case cases[] = {
      {"no header", std::nullopt, "Unauthorized: No Authorization Header"},
      {"empty header", "", "Unauthorized: No Authorization Header"},
      {"lower-case bearer", "bearer " + issued, "Unauthorized: No Bearer on Authorization Header"},
      {"basic", "Basic YWRtaW46a2V5", "Unauthorized: No Bearer on Authorization Header"},
      {"bearer not first", "Token Bearer " + issued, wrong_alg},
      {"tampered signature", "Bearer " + tampered, wrong_alg},
      // The signature compared without its length would admit these.
      {"characters appended to the signature", "Bearer " + issued + "AA", wrong_alg},
      {"signature cut short", "Bearer " + issued.substr(0, issued.size() - 2), wrong_alg},
      {"other key", "Bearer " + MakeToken(Header("HS512"), GoodClaims(), TestKey('Q')), wrong_alg},
      {"RS256", "Bearer " + MakeToken(Header("RS256"), GoodClaims(), key, nullptr, "c2lnbmF0dXJl"),
       wrong_alg},
      {"RS256 with an HMAC", "Bearer " + MakeToken(Header("RS256"), GoodClaims(), key), wrong_alg},
      {"none", "Bearer " + MakeToken(Header("none"), GoodClaims(), key, nullptr, ""), wrong_alg},
      {"no alg", "Bearer " + MakeToken(Json{{"typ", "JWT"}}, GoodClaims(), key), wrong_alg},
      {"two parts", "Bearer " + issued.substr(0, issued.rfind('.')), wrong_alg},
      {"claims not an object", "Bearer " + MakeToken(Header("HS512"), Json::array({1}), key),
       wrong_alg},
      {"expired by one second",
       "Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "exp", kNow - 1), key), wrong_alg},
      {"issued in the future",
       "Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "iat", kNow + 60), key),
       wrong_alg},
      {"not valid yet",
       "Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "nbf", kNow + 60), key),
       wrong_alg},
      {"no exp", "Bearer " + MakeToken(Header("HS512"), Without(GoodClaims(), "exp"), key),
       "Unauthorized: JWT has expired."},
      {"exp zero", "Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "exp", 0), key),
       "Unauthorized: JWT has expired."},
      {"exp as text",
       "Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "exp", "1999999999"), key),
       "Unauthorized: JWT has expired."},
      {"lower-case issuer",
       "Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "iss", "velmora"), key),
       "Unauthorized: JWT has wrong issuers."},
      {"no issuer", "Bearer " + MakeToken(Header("HS512"), Without(GoodClaims(), "iss"), key),
       "Unauthorized: JWT has wrong issuers."},
      {"empty issuer", "Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "iss", ""), key),
       "Unauthorized: JWT has wrong issuers."},
      {"issuer cut short",
       "Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "iss", "Velmor"), key),
       "Unauthorized: JWT has wrong issuers."},
      {"empty sub", "Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "sub", ""), key),
       "Unauthorized: JWT does not have a valid sub."},
      {"numeric sub", "Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "sub", 5), key),
       "Unauthorized: JWT does not have a valid sub."},
      {"no jti", "Bearer " + MakeToken(Header("HS512"), Without(GoodClaims(), "jti"), key),
       "Unauthorized: JWT does not have a valid jti"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Check(c.authorization);
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(outcome.admitted);
    EXPECT_EQ(gateway_test::ExpectScimError(outcome.response, 401), c.message);
    // RFC 6750: a request without a bearer token is challenged; a token that fails is named.
    const bool sent_a_token = c.message.find("Authorization Header") == std::string::npos;
    // The expected header is derived from the message: the two refusals for a missing header or
    // missing scheme contain "Authorization Header", the refusals of a token do not.
    EXPECT_EQ(platform::http::FirstHeader(outcome.response.headers, "WWW-Authenticate"),
              sent_a_token ? "Bearer error=\"invalid_token\"" : "Bearer");
  }
  // Each refusal is logged at error level with the request fields; no token is ever logged.
  const auto lines = harness_.lines();
  // One line for each case also means that issuing the token at the start logged nothing. It is an
  // ASSERT because the loop below would pass over an empty list without checking anything.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (const std::string& line : lines) {
    // The text after the last dot is the issued token's signature; several cases send it, so a
    // logged header would show up here.
    EXPECT_THAT(line, AllOf(HasSubstr("level=error"), HasSubstr("RequestMethod=GET"),
                            HasSubstr("RemoteAddress=127.0.0.1:50000"),
                            Not(HasSubstr(issued.substr(issued.rfind('.') + 1)))));
  }
}

TEST_F(BearerTest, AdmitsHmacTokensUnderTheKeyWithAnyBlanksAfterBearerAndTellsTheSubject) {
  const std::string issued = Issued();  // obtained by the administrator "a"
  const std::string key = TestKey();
  struct Case {
    std::string authorization;
    const char* subject;  // who asked: the token's administrator, else its "sub"
  };
  // The accepted edges: no blank or several after the scheme, blanks at the end, each HMAC digest
  // with its matching alg, exp equal to the present second, and no iat at all. An admin claim that
  // is empty or not a text falls back to sub.
  for (const Case& c :
       {Case{"Bearer " + issued, "a"}, Case{"Bearer    " + issued, "a"},
        Case{"Bearer\t" + issued, "a"}, Case{"Bearer" + issued, "a"},
        Case{"Bearer " + issued + "  ", "a"},
        Case{"Bearer " + MakeToken(Header("HS256"), GoodClaims(), key, EVP_sha256()), "vorn"},
        Case{"Bearer " + MakeToken(Header("HS384"), GoodClaims(), key, EVP_sha384()), "vorn"},
        Case{"Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "exp", kNow), key), "vorn"},
        Case{"Bearer " + MakeToken(Header("HS512"), Without(GoodClaims(), "iat"), key), "vorn"},
        // Tokens issued before they named their administrator, or naming none: "sub".
        Case{"Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "admin", ""), key), "vorn"},
        Case{"Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "admin", 7), key), "vorn"},
        Case{"Bearer " + MakeToken(Header("HS512"), With(GoodClaims(), "admin", "api-admin"), key),
             "api-admin"}}) {
    // Cleared so that a refused case cannot pass on the subject left by the case before it.
    subject_.clear();
    const Outcome outcome = Check(c.authorization);
    EXPECT_TRUE(outcome.admitted) << c.authorization;
    EXPECT_EQ(outcome.response.status, 299);
    EXPECT_EQ(subject_, c.subject) << c.authorization;  // the handler is told who asked
  }
  EXPECT_TRUE(harness_.lines().empty());
}

TEST_F(BearerTest, AMalformedKeyAdmitsNothing) {
  // Issued while the signing key is still valid, so the later refusal comes from the changed
  // setting and not from the token.
  const std::string issued = Issued();
  harness_.config.Set("TOKEN_SIGNING_KEY", Json(""));
  // A token signed with the empty key must not pass either.
  const std::string empty_key_token = MakeToken(Header("HS512"), GoodClaims(), "");
  for (const std::string& token : {issued, empty_key_token}) {
    const Outcome outcome = Check("Bearer " + token);
    EXPECT_EQ(outcome.response.status, 401);
    EXPECT_FALSE(outcome.admitted);
  }
  // The client gets a plain 401; the reason, a problem of the configuration, is expected in the
  // first log line.
  EXPECT_THAT(harness_.lines().front(), HasSubstr("TOKEN_SIGNING_KEY is not set"));
}

TEST_F(BearerTest, AKeyChangedInTheWatchedFileRefusesOldTokens) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("scim-gateway-bearer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "config.yaml";
  // Writes a second file, closes it so that its content is complete, then renames it over the
  // first. The watcher therefore sees either the old or the new configuration, not a half-written
  // one.
  auto write_key = [&](const std::string& key) {
    std::ofstream out(file.string() + ".new");
    out << "TOKEN_SIGNING_KEY: " << key << "\n";
    out.close();
    std::filesystem::rename(file.string() + ".new", file);
  };
  write_key(TestKey('A'));

  platform::ConfigStore watched;
  // Hides the real environment, so that a TOKEN_SIGNING_KEY set on the test machine cannot take
  // the place of the file's key.
  watched.SetEnvironment([](const std::string&) { return std::nullopt; });
  watched.SetConfigFile(file);
  ASSERT_TRUE(watched.ReadInConfig());
  std::mutex mutex;
  std::condition_variable changed;
  int changes = 0;
  ASSERT_TRUE(watched.WatchConfig({[&] {
    std::lock_guard lock(mutex);
    ++changes;
    changed.notify_all();
  }}));
  // From here on Issued signs and Check verifies with the key of the watched file.
  harness_.services.config = &watched;

  const std::string old_token = Issued();
  EXPECT_TRUE(Check("Bearer " + old_token).admitted);

  write_key(TestKey('B'));
  {
    std::unique_lock lock(mutex);
    // The condition is tested before the first wait, so a change reported earlier is not missed.
    // It asks for the new key as well as a reported change, and the time limit turns a watcher
    // that stays silent into a failure.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return changes > 0 && watched.GetString("TOKEN_SIGNING_KEY") == TestKey('B');
    }));
  }
  // The same token was admitted above; only the key in the file has changed since.
  const Outcome outcome = Check("Bearer " + old_token);
  EXPECT_FALSE(outcome.admitted);
  EXPECT_EQ(gateway_test::ExpectScimError(outcome.response, 401), "Unauthorized: Wrong JWT alg.");
  EXPECT_TRUE(Check("Bearer " + Issued()).admitted);

  // Stopped before the test ends because the callback uses the mutex, the condition variable and
  // the counter, which are declared after the store and so destroyed before it.
  watched.StopWatching();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gateway::auth
