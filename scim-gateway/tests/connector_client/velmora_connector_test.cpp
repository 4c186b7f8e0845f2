/*
 * Drives the connector client against a scripted HTTP client and checks both directions: the exact
 * method, URL, headers and body it sends, and the result or error it makes of each answer. Most
 * tests load the entry points first, because user and token calls take their URLs from that map
 * and send nothing without it. A script is keyed by method and URL, and scripting the same key
 * again replaces its answer, which is how the tables of cases walk one call through many answers.
 * Later tests put the HTTP handlers on top of the client, and the last one reloads the map while
 * other threads are calling.
 */
#include "connector_client/velmora_connector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "handlers/handlers.hpp"
#include "handlers/services.hpp"
#include "handlers/token_issuance.hpp"
#include "support/fake_client.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"

namespace gateway::connector_client {
namespace {

using gateway_test::ExitCalled;
using handlers::DeleteUser, handlers::GetToken, handlers::GetUserById, handlers::GetUsers,
    handlers::PostUser, handlers::UpdateUser;
using platform::http::ClientRequest;
using platform::http::ClientResponse;
using scim::GroupTemplate;

constexpr const char* kEntryPoints =
    R"({"CreateUser":"http://c:1/api/v1/CreateUsers","DeleteUser":"http://c:1/api/v1/Users/{id}",)"
    R"("GetUsers":"http://c:1/api/v1/Users","TokenPermission":"http://c:1/api/v1/TokenPermission",)"
    R"("UpdateUser":"http://c:1/api/v1/UpdateUsers","entrypoints":"http://c:1/api/v1/Entypoints"})";

class VelmoraConnectorTest : public ::testing::Test {
 protected:
  // The address is set before any test body runs; the entry points are not loaded here, so that
  // tests can also look at the client without them.
  VelmoraConnectorTest() {
    harness_.config.Set("CONNECTOR.HOSTNAME", Json("10.0.0.5"));
    harness_.config.Set("CONNECTOR.PORT", Json("9000"));
  }

  // Clearing at the end removes the loading request from the record, so a test's own request count
  // starts at zero, while the scripted answer stays for later reloads. A failed ASSERT here leaves
  // only this helper, not the test that called it.
  void LoadEntryPoints() {
    client_.On("GET http://10.0.0.5:9000/api/v1/Entypoints", Answer(200, kEntryPoints));
    ASSERT_TRUE(connector_.GetEntryPoints(OnFailure::kExit));
    client_.Clear();
  }

  // harness_ and client_ must stay above connector_, which is constructed from them and must be
  // destroyed before them.
  gateway_test::Harness harness_;
  FakeClient client_;
  VelmoraConnector connector_{client_, harness_.config, harness_.logger,
                              harness_.services.print_line};
};

TEST_F(VelmoraConnectorTest, EntryPointsComeFromTheConfiguredAddress) {
  // Before the first load there is already a map to read, an empty one, so callers need no null
  // check.
  EXPECT_TRUE(connector_.EntryPoints()->empty());
  LoadEntryPoints();
  EXPECT_EQ(connector_.EntryPoints()->size(), 6u);
  EXPECT_EQ(connector_.EntryPoints()->at("DeleteUser"), "http://c:1/api/v1/Users/{id}");
  // The whole line can be compared because the harness's clock gives a fixed time. The address
  // logged is the configured one, not the "entrypoints" URL inside the map.
  EXPECT_EQ(harness_.lines().back(),
            "time=2026-12-15T10:00:00Z level=info msg=\"EntryPoints loaded\" "
            "RequestURL=http://10.0.0.5:9000/api/v1/Entypoints\n");
}

// Each failure is tried in both modes: kExit logs at fatal level and ends the process with status
// 1, kKeepPrevious logs at error level and returns a false result.
TEST_F(VelmoraConnectorTest, EntryPointFailuresEndTheStartButKeepTheMapOnReload) {
  struct Case {
    ClientResult answer;
    std::string message;
  };
  // Covers a wrong status, no answer at all, and two bodies that are valid JSON but no map of
  // strings: a number as a URL, and null. The line break in the 404 body is expected in the log as
  // a backslash and an n, so the message stays on one line.
  const Case cases[] = {
      {Answer(404, "404 page not found\n"), "received unexpected http status code: 404\\n"},
      {ClientResult{std::unexpected(platform::Error{"connection refused"})},
       "Failed in loading the entry points from the connector"},
      {Answer(200, R"({"GetUsers":5})"), "Failed in converting response body to a map object"},
      {Answer(200, "null"), "Failed in converting response body to a map object"},
  };
  // A good map has to be in place first, or there would be nothing whose survival could be
  // checked.
  LoadEntryPoints();
  for (const Case& c : cases) {
    client_.On("GET http://10.0.0.5:9000/api/v1/Entypoints", c.answer);
    // The harness turns the exit into an ExitCalled exception, so the test process lives on.
    // Reaching the line after the call means that the client returned instead of exiting.
    try {
      (void)connector_.GetEntryPoints(OnFailure::kExit);
      ADD_FAILURE() << "no exit for " << c.message;
    } catch (const ExitCalled& exit) {
      EXPECT_EQ(exit.status, 1);
    }
    EXPECT_THAT(harness_.lines().back(), AllOf(HasSubstr("level=fatal"), HasSubstr(c.message)));

    EXPECT_FALSE(connector_.GetEntryPoints(OnFailure::kKeepPrevious));
    EXPECT_THAT(harness_.lines().back(),
                AllOf(HasSubstr("level=error"), HasSubstr(c.message), HasSubstr("RequestURL=")));
    // By now both modes have failed once on this answer, so neither may have emptied or partly
    // replaced the map.
    EXPECT_EQ(connector_.EntryPoints()->size(), 6u) << c.message;
  }
}

// The map is deliberately not loaded. With no URL for the operation, the call must fail before it
// reaches the HTTP client.
TEST_F(VelmoraConnectorTest, OperationsWithoutEntryPointsSendNothing) {
  EXPECT_FALSE(connector_.GetUsers(""));
  EXPECT_FALSE(connector_.TokenPermission({"vorn", "a", "k"}));
  EXPECT_TRUE(client_.requests().empty());
}

TEST_F(VelmoraConnectorTest, TokenPermissionPostsTheRequestAndReadsTheDecision) {
  LoadEntryPoints();
  const std::string url = "POST http://c:1/api/v1/TokenPermission";
  client_.On(url, Answer(200, R"({"allow":"true"})"));
  // The leading blank of " vorn" must arrive untrimmed, and the "<" in the password shows up any
  // HTML-style escaping of the body.
  auto granted = connector_.TokenPermission({" vorn", "admin", "k<y"});
  ASSERT_TRUE(granted);
  EXPECT_TRUE(granted->allow);
  // A copy, so the later calls that add to the client's record cannot change what is examined
  // here.
  const ClientRequest sent = client_.requests().back();
  // The content type, then the request signed under the shared key over what was sent.
  ASSERT_EQ(sent.headers.size(), 4u);
  // The password itself never travels: its proof for the request's own nonce does.
  const std::string proof =
      platform::api_signature::PasswordProof(testsupport::kTestApiKey, sent.headers[2].second,
                                             "k<y")
          .value();
  // The expected proof has to be computed from the nonce found in the sent headers, since that
  // differs from request to request. The body is compared to the last byte, including the newline
  // that ends it.
  EXPECT_EQ(sent.body, "{\"productName\":\" vorn\",\"username\":\"admin\",\"password_proof\":\"" +
                           proof + "\"}\n");
  // Rules out the password in its escaped spelling; the exact comparison above already rules out
  // the plain one.
  EXPECT_THAT(sent.body.value_or(""), Not(HasSubstr("k\\u003cy")));
  EXPECT_EQ(sent.headers[0],
            (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(sent.headers[1].first, "X-Connector-Date");
  EXPECT_EQ(sent.headers[2].first, "X-Connector-Nonce");
  EXPECT_EQ(sent.headers[3].first, "X-Connector-Signature");
  // Recomputed from the sent date, nonce, method, path and body. The path goes in without scheme
  // and host, and the body with its final newline, so a change to any of these after signing would
  // break the match.
  EXPECT_EQ(sent.headers[3].second,
            platform::api_signature::Signature(testsupport::kTestApiKey, sent.headers[1].second,
                                               sent.headers[2].second, "POST",
                                               "/api/v1/TokenPermission", sent.body.value_or(""))
                .value());

  struct Refusal {
    ClientResult answer;
    std::string reason;
  };
  // A 400 whose body is a JSON object is a decision, so the call succeeds with allow=false.
  // "allow" may be missing, as in the second case, and a missing "reason" becomes an empty one
  // rather than an error.
  for (const Refusal& c :
       {Refusal{Answer(400, R"({"allow":"false","reason":"The given password is not valid"})"),
                "The given password is not valid"},
        Refusal{Answer(400, R"({"reason":"x"})"), "x"},
        Refusal{Answer(400, R"({"allow":"false"})"), ""}}) {
    client_.On(url, c.answer);
    auto decision = connector_.TokenPermission({"vorn", "admin", "k"});
    ASSERT_TRUE(decision) << c.reason;
    EXPECT_FALSE(decision->allow) << c.reason;
    EXPECT_EQ(decision->reason, c.reason);
  }

  // Anything but those two answers is a connector that could not decide, never a refusal.
  struct Failure {
    const char* what;
    ClientResult answer;
    // The HTTP status that was received, or 0 when there was no answer.
    int status;
  };
  // Only the exact string "true" under a 200 grants: "True" and the JSON boolean true both fail.
  // The status is weighed before the body, so a 502 that looks like a refusal does not refuse and
  // a 500 that says "true" does not grant.
  for (const Failure& c : {
           Failure{"502 empty", Answer(502), 502},
           Failure{"502 with a reason",
                   Answer(502, R"({"allow":"false","reason":"management center down"})"), 502},
           Failure{"500", Answer(500, R"({"allow":"true"})"), 500},
           Failure{"200 allow True", Answer(200, R"({"allow":"True"})"), 200},
           Failure{"200 allow boolean", Answer(200, R"({"allow":true})"), 200},
           Failure{"200 without allow", Answer(200, "{}"), 200},
           Failure{"200 empty", Answer(200), 200},
           Failure{"400 empty", Answer(400), 400},
           Failure{"400 not JSON", Answer(400, "bad request\n"), 400},
           Failure{"no answer",
                   ClientResult{std::unexpected(platform::Error{"connection refused"})}, 0},
       }) {
    client_.On(url, c.answer);
    auto decision = connector_.TokenPermission({"vorn", "admin", "k"});
    ASSERT_FALSE(decision) << c.what;
    EXPECT_EQ(decision.error().status, c.status) << c.what;
    // A caller tells a denied login from a broken connector by the kind, so none of these may look
    // like a refusal.
    EXPECT_NE(decision.error().kind, platform::ErrorKind::kRefused) << c.what;
    EXPECT_FALSE(decision.error().message.empty()) << c.what;
  }
}

// The connector answers a creation with only a URL, so the rest of the created user has to come
// from the one that was sent.
TEST_F(VelmoraConnectorTest, CreateUserSendsTheValuesAsHeldAndTakesTheIdFromUserUrl) {
  LoadEntryPoints();
  client_.On(
      "POST http://c:1/api/v1/CreateUsers",
      Answer(201, R"({"userUrl":"http://vorn/6.10/elements/external_ldap_user/dc=x/alice"})"));
  UserObj user;
  user.schemas = std::vector<std::string>{"urn:core", "urn:enterprise"};
  user.user_name = Any::From("alice@x.com");
  user.active = Any::From("True");
  auto created = connector_.CreateUser(user, "");
  ASSERT_TRUE(created);
  // "True" stays the string it was given as, without conversion to a boolean, and the display name
  // that was never set goes out as null instead of being left out.
  EXPECT_EQ(client_.requests().back().body,
            "{\"login_name\":\"alice@x.com\",\"display_name\":null,\"active\":\"True\"}\n");
  EXPECT_THAT(*created->schemas, ElementsAre("urn:core", "urn:enterprise"));  // as sent
  EXPECT_EQ(created->id.AsString(), "alice");
}

// The status decides the kind of error: 422 is a conflict, 400 a refusal, another unexpected
// status a failure. kUnavailable is left for no answer and for a 201 whose body cannot be read.
TEST_F(VelmoraConnectorTest, CreateUserFailuresCarryTheConnectorStatus) {
  LoadEntryPoints();
  struct Case {
    ClientResult answer;
    int status;
    platform::ErrorKind kind;
    std::string error;  // "" when any decoding error text will do
  };
  using platform::ErrorKind;
  // Made a std::string so that it can fill the error field of the cases below.
  const std::string no_reason(kNoReasonGiven);
  // A refusal's text is taken from "error" or "reason" in a JSON object, otherwise from the body
  // itself with the newline at its end removed. An inner line break is written as a backslash and
  // an n, and 1000 characters are cut to 300 followed by "...". A 200 fails as well, since only
  // 201 means created.
  for (const Case& c :
       {Case{Answer(422), 422, ErrorKind::kConflict,
             "unexpected http status code: 422 is received"},
        Case{Answer(422, R"({"error":"User name carol is already exist"})"), 422,
             ErrorKind::kConflict,
             "unexpected http status code: 422 is received: User name carol is already exist"},
        // A refusal's message is the connector's reason, however it gives it, or says there is
        // none: never a parse error of an answer that was read.
        Case{Answer(400), 400, ErrorKind::kRefused, no_reason},
        Case{Answer(400, "\n"), 400, ErrorKind::kRefused, no_reason},
        Case{Answer(400, "{}"), 400, ErrorKind::kRefused, no_reason},
        Case{Answer(400, R"({"error":"no LDAP user zed found in the domain corp"})"), 400,
             ErrorKind::kRefused, "no LDAP user zed found in the domain corp"},
        Case{Answer(400, R"({"reason":"user loginName is not an email address: zed"})"), 400,
             ErrorKind::kRefused, "user loginName is not an email address: zed"},
        Case{Answer(400, "no LDAP user zed found\n"), 400, ErrorKind::kRefused,
             "no LDAP user zed found"},
        Case{Answer(400, "two\nlines"), 400, ErrorKind::kRefused, "two\\nlines"},
        Case{Answer(400, std::string(1000, 'x')), 400, ErrorKind::kRefused,
             std::string(300, 'x') + "..."},
        Case{Answer(502, "management center unreachable"), 502, ErrorKind::kFailed,
             "unexpected http status code: 502 is received: management center unreachable"},
        Case{Answer(200, "{}"), 200, ErrorKind::kFailed,
             "unexpected http status code: 200 is received"},
        Case{Answer(201, "not json"), 201, ErrorKind::kUnavailable, ""},
        Case{ClientResult{std::unexpected(platform::Error{"connection refused"})}, 0,
             ErrorKind::kUnavailable, "connection refused"}}) {
    // The answer may hold an error instead of a response, so it is tested before its body is read.
    SCOPED_TRACE(c.answer ? c.answer->body : "no answer");
    client_.On("POST http://c:1/api/v1/CreateUsers", c.answer);
    auto created = connector_.CreateUser(UserObj{}, "");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().status, c.status);
    EXPECT_EQ(created.error().kind, c.kind);
    // The unreadable 201 carries the JSON library's own wording, which is not pinned down here.
    if (!c.error.empty()) {
      EXPECT_EQ(created.error().message, c.error);
    }
    if (c.kind != ErrorKind::kUnavailable) {  // an answer was read: its words, not the parser's
      EXPECT_THAT(created.error().message, Not(HasSubstr("parse error")));
    }
  }
}

// A user the connector answers must say its enabled state: the gateway answers it as a boolean,
// and without it has nothing true to say.
TEST_F(VelmoraConnectorTest, UsersWithoutAReadableStateAreNoAnswer) {
  LoadEntryPoints();
  // The state may come as a string: "False" is accepted and becomes the boolean false.
  client_.On("GET http://c:1/api/v1/Users?id=ab12",
             Answer(200, R"([{"active":"False","id":"ab12","name":"a"}])"));
  auto found = connector_.GetUserById("ab12");
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->active, Any(Json(false)));
  // The state is missing, not a boolean word, or null, and in the last two the list entry is no
  // object at all. Each must fail the call instead of defaulting to enabled or disabled.
  for (const char* body : {R"([{"id":"ab12","name":"a"}])", R"([{"active":"maybe","id":"ab12"}])",
                           R"([{"active":null,"id":"ab12"}])", "[null]", "[5]"}) {
    SCOPED_TRACE(body);
    client_.On("GET http://c:1/api/v1/Users?id=ab12", Answer(200, body));
    found = connector_.GetUserById("ab12");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, platform::ErrorKind::kUnavailable);
    // Cutting off the first and last character takes the brackets away, so "[null]" becomes
    // "null". The update call thus gets the same single entry that the lookup got inside a list,
    // and must reject it too.
    client_.On("POST http://c:1/api/v1/UpdateUsers",
               Answer(200, std::string(body).substr(1, std::string(body).size() - 2)));
    EXPECT_FALSE(connector_.UpdateUser("ab12", UpdateOperation{}, ""));
  }
}

// A user id selects by "id", a login name (with no id) by "name"; each user answers with its
// administrator's name as its userName.
TEST_F(VelmoraConnectorTest, GetUsersSelectsByEscapedIdOrLoginNameAndBuildsUsers) {
  LoadEntryPoints();
  // The "@" has to be escaped as %40 in the query. The value looks like a login name but is still
  // sent as "id", since the method called decides the key and not the form of the value.
  client_.On("GET http://c:1/api/v1/Users?id=name%40domain",
             Answer(200, R"([{"active":true,"id":"ab12","name":"name"}])"));
  auto found = connector_.GetUserById("name@domain");
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  // Schemas and meta are filled in by the gateway, as the connector sends only active, id and
  // name. "name" becomes userName, while the structured name stays an empty object.
  EXPECT_EQ(Encode(ToJson(**found)),
            "{\"schemas\":[\"urn:ietf:params:scim:schemas:core:2.0:User\"],\"id\":\"ab12\","
            "\"meta\":{\"resourceType\":\"User\"},\"userName\":\"name\",\"name\":{},"
            "\"active\":true}\n");

  // The login name goes out with its capitals kept, and the user that comes back carries the
  // connector's spelling, "name".
  client_.On("GET http://c:1/api/v1/Users?name=Name%40Domain",
             Answer(200, R"([{"active":false,"id":"ab12","name":"name"}])"));
  auto users = connector_.GetUsers("Name@Domain");
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 1u);
  EXPECT_EQ(users->front().user_name.AsString(), "name");
  EXPECT_EQ(client_.requests().back().url, "http://c:1/api/v1/Users?name=Name%40Domain");

  // A JSON null in place of the list counts as no users, not as an unreadable answer.
  client_.On("GET http://c:1/api/v1/Users", Answer(200, "null\n"));
  users = connector_.GetUsers("");
  ASSERT_TRUE(users);
  EXPECT_TRUE(users->empty());

  // An id the connector does not know is no user; no user has an empty id, and nothing is sent
  // for it (asked for none, the connector would answer every user).
  client_.On("GET http://c:1/api/v1/Users?id=gone", Answer(200, "[]"));
  found = connector_.GetUserById("gone");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
  // Empties the record so that the check below can show that the empty id caused no request.
  client_.Clear();
  found = connector_.GetUserById("");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
  EXPECT_TRUE(client_.requests().empty());

  // A failed listing must stay an error with its status; as an empty list it would read as if
  // there were no users.
  client_.On("GET http://c:1/api/v1/Users", Answer(502));
  users = connector_.GetUsers("");
  ASSERT_FALSE(users);
  EXPECT_EQ(users.error().message, "got unexpected http status code: 502");
  EXPECT_EQ(users.error().status, 502);

  // A single object where a list is expected is not wrapped into one; the call fails.
  client_.On("GET http://c:1/api/v1/Users", Answer(200, R"({"id":"x"})"));
  EXPECT_FALSE(connector_.GetUsers(""));
}

TEST_F(VelmoraConnectorTest, UpdateUserPostsOperationsAndAnswersTheUserTheConnectorAnswers) {
  LoadEntryPoints();
  client_.On("POST http://c:1/api/v1/UpdateUsers",
             Answer(200, R"({"active":false,"id":"ab12","name":"alice"})"));
  UpdateOperation message;
  // Picked to cover paths in different case, the same attribute set twice, an operation without a
  // path whose value holds several attributes, and a filtered path that has no place in the
  // answered user.
  message.operations = {
      {"Replace", "displayName", Any::From("Alice A")},
      {"Replace", "active", Any::From("False")},
      {"replace", "DISPLAYNAME", Any::From("Alice B")},
      {"Add", "",
       Any(Json{{"externalId", "e1"}, {"name.givenName", "Al"}, {"NAME.FAMILYNAME", "B"}})},
      {"Replace", "emails[type eq \"work\"].value", Any::From("x")},
  };
  auto updated = connector_.UpdateUser("ab12", message, "");
  ASSERT_TRUE(updated);
  const auto requests = client_.requests();
  ASSERT_EQ(requests.size(), 1u);  // no second call to read the user back
  // The operations travel as they were given: same order, duplicates kept, case of "op" and path
  // untouched, and "False" still a string. Interpreting them is left to the receiver.
  EXPECT_EQ(
      requests[0].body,
      "{\"user_id\":\"ab12\",\"operations\":[{\"op\":\"Replace\",\"path\":\"displayName\","
      "\"value\":\"Alice A\"},{\"op\":\"Replace\",\"path\":\"active\",\"value\":\"False\"},"
      "{\"op\":\"replace\",\"path\":\"DISPLAYNAME\",\"value\":\"Alice B\"},{\"op\":\"Add\","
      "\"path\":\"\",\"value\":{\"externalId\":\"e1\",\"name.givenName\":\"Al\","
      "\"NAME.FAMILYNAME\":\"B\"}},{\"op\":\"Replace\",\"path\":\"emails[type eq \\\"work\\\"]"
      ".value\",\"value\":\"x\"}]}\n");
  // The answer joins two sources. The id and userName are the connector's; displayName, externalId
  // and the name parts are laid over it from the operations. Paths match without regard to case
  // and a later one wins, so "DISPLAYNAME" turns Alice A into Alice B. The emails operation leaves
  // no trace.
  EXPECT_EQ(
      Encode(ToJson(*updated)),
      "{\"schemas\":[\"urn:ietf:params:scim:schemas:core:2.0:User\"],\"id\":\"ab12\","
      "\"displayName\":\"Alice B\",\"externalId\":\"e1\",\"meta\":{\"resourceType\":\"User\"},"
      "\"userName\":\"alice\",\"name\":{\"familyName\":\"B\",\"givenName\":\"Al\"},"
      "\"active\":false}\n");
}

TEST_F(VelmoraConnectorTest, UpdateUserFailures) {
  LoadEntryPoints();
  UpdateOperation message;
  client_.On("POST http://c:1/api/v1/UpdateUsers", Answer(404));
  auto updated = connector_.UpdateUser("gone", message, "");
  ASSERT_FALSE(updated);
  // The connector's status is kept beside the message, so a caller can tell an unknown user from
  // another failure.
  EXPECT_EQ(updated.error().message, "unexpected http status code: 404");
  EXPECT_EQ(updated.error().status, 404);

  // An answer of 200 must carry the user: anything else is no answer the call can use.
  for (const char* body : {"", "null", "[]", "{"}) {
    SCOPED_TRACE(body);
    client_.On("POST http://c:1/api/v1/UpdateUsers", Answer(200, body));
    updated = connector_.UpdateUser("gone", message, "");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind, platform::ErrorKind::kUnavailable);
    EXPECT_EQ(updated.error().status, 200);
  }

  // No user has an empty id; nothing is sent for it.
  client_.Clear();
  // Answered with the same 404 as an unknown id, so callers need no separate branch for an empty
  // one.
  updated = connector_.UpdateUser("", message, "");
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().status, 404);
  EXPECT_TRUE(client_.requests().empty());
}

TEST_F(VelmoraConnectorTest, DeleteUserReplacesTheIdVariableWithTheEscapedSegment) {
  LoadEntryPoints();
  client_.On("DELETE http://c:1/api/v1/Users/abc", Answer(204));
  EXPECT_TRUE(connector_.DeleteUser("abc", ""));
  // No body at all, as opposed to an empty one.
  EXPECT_EQ(client_.requests().back().body, std::nullopt);

  // The blank becomes %20 and the slash %2F. Left unescaped, the slash would split the id into two
  // path segments and address something else.
  client_.On("DELETE http://c:1/api/v1/Users/a%20b%2Fc", Answer(404));
  auto deleted = connector_.DeleteUser("a b/c", "");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "got unexpected http status code for deleting a user: 404");
  EXPECT_EQ(deleted.error().status, 404);
}

// Every call ends within CONNECTOR.REQUEST_TIMEOUT_SECONDS, read at use; the health call keeps
// its own shorter limit; a value that is no positive number of seconds is the default, never no
// limit.
TEST_F(VelmoraConnectorTest, EveryCallHasATimeLimit) {
  LoadEntryPoints();
  // Makes the five calls in a fixed order and returns their limits in that order. Results are
  // dropped, since a call that fails still leaves its request in the record. The reload uses
  // kKeepPrevious so that a failure could not end the run.
  const auto limits_of_calls = [&] {
    client_.Clear();
    (void)connector_.GetEntryPoints(OnFailure::kKeepPrevious);
    (void)connector_.TokenPermission({"vorn", "admin", "key"});
    (void)connector_.GetUsers("");
    (void)connector_.DeleteUser("abc", "");
    (void)connector_.Health();
    std::vector<std::chrono::milliseconds> limits;
    for (const ClientRequest& request : client_.requests()) limits.push_back(request.time_limit);
    return limits;
  };
  using std::chrono::seconds;
  // Four calls follow the setting; the last, the health call, stays at five seconds whatever is
  // set.
  const auto expected = [](seconds limit) {
    return std::vector<std::chrono::milliseconds>{limit, limit, limit, limit, seconds(5)};
  };
  // The setting has not been given yet, so this is the default of 50 seconds.
  EXPECT_EQ(limits_of_calls(), expected(seconds(50)));
  // A number and a string of digits both count: 7 and "12" give 7 and 12 seconds. Zero, a negative
  // number and a word fall back to 50. The same connector is used throughout, so a changed setting
  // needs no new client.
  for (const auto& [setting, limit] : {std::pair{Json(7), seconds(7)}, std::pair{Json("12"), seconds(12)},
                                       std::pair{Json(0), seconds(50)}, std::pair{Json(-3), seconds(50)},
                                       std::pair{Json("soon"), seconds(50)}}) {
    harness_.config.Set("CONNECTOR.REQUEST_TIMEOUT_SECONDS", setting);
    EXPECT_EQ(limits_of_calls(), expected(limit)) << setting.dump();
  }
}

// The handlers over this client: what Azure AD gets for each answer of the connector. Every error
// is a SCIM error body; the connector's own text reaches it only as the reason of a refused
// creation.
TEST_F(VelmoraConnectorTest, HandlersTurnConnectorAnswersIntoHonestScimAnswers) {
  LoadEntryPoints();
  // A copy, so the connector is set for this test alone.
  Services services = harness_.services;
  services.connector = &connector_;
  using Function = std::function<void(const Services&, Response&, Request&)>;
  // A SCIM resource handler as the bearer check calls it.
  const auto admitted = [](handlers::ResourceHandler* handler) -> Function {
    // A resource handler takes the token subject as a fourth argument, which is fixed to "vorn"
    // here so that it fits the common Function type. GetToken has no such argument and goes into
    // the table directly.
    return [handler](const Services& services, Response& response, Request& request) {
      handler(services, response, request, "vorn");
    };
  };
  // A marker that stands in most of the connector's answers, so that finding it in a response body
  // shows the connector's text leaking to the client.
  const std::string kRaw = "raw connector text";
  const Request patch_display_name = gateway_test::MakeRequest(
      "PATCH", "/scim/v2/Users/gone",
      R"({"Operations":[{"op":"replace","path":"displayName","value":"G"}]})", {},
      {{"id", "gone"}});
  const Request patch_active = gateway_test::MakeRequest(
      "PATCH", "/scim/v2/Users/gone",
      R"({"Operations":[{"op":"replace","path":"active","value":"False"}]})", {}, {{"id", "gone"}});
  const Request delete_gone =
      gateway_test::MakeRequest("DELETE", "/scim/v2/Users/gone", "", {}, {{"id", "gone"}});
  const Request post_bob =
      gateway_test::MakeRequest("POST", "/scim/v2/Users", R"({"userName":"bob@x.com"})");
  const Request list = gateway_test::MakeRequest("GET", "/scim/v2/Users");
  const Request get_gone =
      gateway_test::MakeRequest("GET", "/scim/v2/Users/gone", "", {}, {{"id", "gone"}});
  // The token request is a form, not JSON, so it has to name its content type.
  const Request token = gateway_test::MakeRequest(
      "POST", "/scim/v2/token", "productName=vorn&userName=admin&password=k",
      {{"Content-Type", "application/x-www-form-urlencoded"}});
  struct Case {
    const char* what;
    // Answers to put in place before the handler runs, keyed like the client's scripts.
    std::vector<std::pair<std::string, ClientResult>> script;
    Function handler;
    // A reference, so the requests above must outlive the table; several cases share one of them.
    const Request& request;
    // The status owed to the SCIM client, which often differs from the connector's. A connector
    // 400 becomes 409 for a deletion, 400 for a creation and 406 for a token, while its 502
    // becomes 500 throughout.
    int status;
    std::string scim_type;
    // True unless a case says otherwise; only the deletion of a user that is already gone does.
    bool logged_as_error = true;
  };
  const std::string update = "POST http://c:1/api/v1/UpdateUsers";
  const std::string read_back = "GET http://c:1/api/v1/Users?id=gone";
  const std::string remove = "DELETE http://c:1/api/v1/Users/gone";
  const std::string create = "POST http://c:1/api/v1/CreateUsers";
  const std::string permission = "POST http://c:1/api/v1/TokenPermission";
  const std::string refusal = R"({"allow":"false","reason":"The given password is not valid"})";
  // An error of kind kInvalid with no response behind it: the client never sent anything. Its kind
  // must not be passed on as if the SCIM request had been invalid.
  const ClientResult unsendable{
      std::unexpected(platform::Error{"malformed URL " + kRaw, platform::ErrorKind::kInvalid})};
  // clang-format off
  const Case cases[] = {
      {"PATCH, no active, unknown id", {{update, Answer(404, kRaw)}},
       admitted(UpdateUser), patch_display_name, 404, ""},
      {"PATCH whose answer is no user", {{update, Answer(200, kRaw)}},
       admitted(UpdateUser), patch_display_name, 500, ""},
      {"PATCH of active, unknown id", {{update, Answer(404, kRaw)}},
       admitted(UpdateUser), patch_active, 404, ""},
      {"PATCH the management center could not take", {{update, Answer(502, kRaw)}},
       admitted(UpdateUser), patch_active, 500, ""},
      {"PATCH enabling a user id that several administrators carry", {{update, Answer(409, kRaw)}},
       admitted(UpdateUser), patch_active, 409, "uniqueness"},
      {"DELETE matching several administrators", {{remove, Answer(400, kRaw)}},
       admitted(DeleteUser), delete_gone, 409, "uniqueness"},
      // Already gone: logged as information.
      {"DELETE of an unknown id", {{remove, Answer(404, kRaw)}},
       admitted(DeleteUser), delete_gone, 404, "", false},
      {"DELETE the management center could not take", {{remove, Answer(502, kRaw)}},
       admitted(DeleteUser), delete_gone, 500, ""},
      {"POST without an LDAP user", {{create, Answer(400)}},
       admitted(PostUser), post_bob, 400, "invalidValue"},
      {"POST of an existing administrator", {{create, Answer(422)}},
       admitted(PostUser), post_bob, 409, "uniqueness"},
      {"POST, management center unreadable", {{create, Answer(502)}},
       admitted(PostUser), post_bob, 500, ""},
      {"list, management center unreadable", {{"GET http://c:1/api/v1/Users", Answer(502, kRaw)}},
       admitted(GetUsers), list, 500, ""},
      {"GET by id, management center unreadable", {{read_back, Answer(502, kRaw)}},
       admitted(GetUserById), get_gone, 500, ""},
      {"token, management center unreadable", {{permission, Answer(502, kRaw)}},
       GetToken, token, 500, ""},
      {"token refused", {{permission, Answer(400, refusal)}},
       GetToken, token, 406, ""},
      // Nothing sent is no refusal of the client's request: still the connector's failure.
      {"POST to an entry point the HTTP client refuses", {{create, unsendable}},
       admitted(PostUser), post_bob, 500, ""},
      {"list from an entry point the HTTP client refuses",
       {{"GET http://c:1/api/v1/Users", unsendable}}, admitted(GetUsers), list, 500, ""},
      {"token from an entry point the HTTP client refuses", {{permission, unsendable}},
       GetToken, token, 500, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    for (const auto& [method_and_url, answer] : c.script) client_.On(method_and_url, answer);
    // Handlers take the request by non-const reference, so each case works on its own copy and the
    // shared one stays unchanged.
    Request request = c.request;
    Response response;
    // Taken before the handler runs, because log lines pile up over the cases and only those of
    // this case may be searched below.
    const std::size_t logged = harness_.lines().size();
    c.handler(services, response, request);
    SCOPED_TRACE(c.what);
    // Checks the status and SCIM type of the error body and hands back its detail text for the
    // check at the end of the loop.
    const std::string detail = gateway_test::ExpectScimError(response, c.status, c.scim_type);
    EXPECT_THAT(response.body, Not(HasSubstr(kRaw)));
    const auto lines = harness_.lines();
    EXPECT_EQ(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end(),
                          [](const std::string& line) {
                            return line.find("level=error") != std::string::npos;
                          }),
              c.logged_as_error);
    if (c.status == 404) {
      // Updating and deleting an unknown id give the same wording, built from the id in the
      // request's path.
      EXPECT_EQ(detail, "User gone not found");
    }
  }
}

TEST_F(VelmoraConnectorTest, GroupOperationsSendNothing) {
  Group group = GroupTemplate();
  group.display_name = "Admins";
  group.external_id = "e1";
  // The group comes back just as it was passed in.
  EXPECT_EQ(ToJson(*connector_.CreateGroup(group)), ToJson(group));
  UpdateOperation message;
  message.id = "g1";
  message.operations = {{"add", "members", Any(Json::array({Json{{"value", "u1"}}}))}};
  // The operation that adds member u1 is not applied either: the answer equals the group from
  // before it.
  EXPECT_EQ(ToJson(*connector_.UpdateGroup(group, message)), ToJson(group));
  auto groups = connector_.GetGroup(group);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(groups->front().display_name, "Admins");
  EXPECT_TRUE(connector_.DeleteGroup(group));
  EXPECT_TRUE(client_.requests().empty());
  // Creating and updating each print one line of what they were given; reading and deleting print
  // nothing, so two lines are expected for four calls.
  EXPECT_THAT(harness_.printed(),
              ElementsAre("{Admins e1}", "{g1 [{add members [{\"value\":\"u1\"}]}]}"));
}

// Readers keep listing users while the main thread swaps the map back and forth. Each call must
// see one complete map, which shows in its succeeding and in the URL it went to.
TEST_F(VelmoraConnectorTest, RequestsSeeEitherTheOldOrTheNewMapWhole) {
  LoadEntryPoints();
  const std::string old_map = kEntryPoints;
  // Has fewer entries than the old map and another host for GetUsers, so the two can be told apart
  // by the URL of a request.
  const std::string new_map = R"({"GetUsers":"http://new:2/api/v1/Users","UpdateUser":"u"})";
  // Both hosts answer with an empty list, so a failed call cannot be blamed on a missing script.
  client_.On("GET http://c:1/api/v1/Users", Answer(200, "[]"));
  client_.On("GET http://new:2/api/v1/Users", Answer(200, "[]"));

  // The readers run before, during and after the reloads; a map they see torn or empty fails
  // their call before anything is sent, so every failed call counts.
  constexpr int kReaders = 3;
  // Makes sure that each reader does real work even if the reloads are over before it gets much
  // time to run.
  constexpr int kMinimumCallsEach = 50;
  std::atomic<bool> reloading_done = false;
  std::atomic<int> started = 0;
  // Sized before the threads start. A thread touches only the slot with its own number, and the
  // main thread reads the slots after joining, so they need no lock.
  std::vector<int> calls(kReaders, 0);
  std::vector<std::string> failures(kReaders);
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    // The loop number is captured by value, because the loop variable moves on while the thread
    // runs; the rest is shared by reference and outlives the threads, which are joined below.
    readers.emplace_back([&, t] {
      ++started;
      // A reader stops only when the reloads are finished and it has made its 50 calls, so reading
      // covers the whole time of the swaps.
      while (!reloading_done || calls[t] < kMinimumCallsEach) {
        const auto users = connector_.GetUsers("");
        // Keeps the first failure only, which is enough to fail the test and shows what went wrong
        // first.
        if (!users && failures[t].empty()) failures[t] = users.error().message;
        ++calls[t];
      }
    });
  }
  while (started < kReaders) std::this_thread::yield();
  // Even rounds install the new map and odd ones the old, so each of the 200 reloads changes what
  // readers see; the last, number 199, leaves the old one.
  for (int i = 0; i < 200; ++i) {
    client_.On("GET http://10.0.0.5:9000/api/v1/Entypoints",
               Answer(200, i % 2 == 0 ? new_map : old_map));
    (void)connector_.GetEntryPoints(OnFailure::kKeepPrevious);
  }
  reloading_done = true;
  // Joining comes before any check, since the counts and messages may be read only once the
  // threads no longer write them.
  for (auto& reader : readers) reader.join();

  for (int t = 0; t < kReaders; ++t) {
    EXPECT_GE(calls[t], kMinimumCallsEach) << "reader " << t;
    EXPECT_EQ(failures[t], "") << "reader " << t;
  }
  for (const ClientRequest& request : client_.requests()) {
    // The reloads share the same record and go to the configured address, so they are skipped.
    if (request.url.find("Entypoints") != std::string::npos) continue;
    // Compared as whole strings, so a URL put together from parts of both maps would fail.
    EXPECT_TRUE(request.url == "http://c:1/api/v1/Users" ||
                request.url == "http://new:2/api/v1/Users")
        << request.url;
  }
}

}  // namespace
}  // namespace gateway::connector_client
