/*
 * Checks how VelmoraConnector turns gateway operations into HTTP requests and the replies back
 * into users, groups or errors. A scripted client takes the place of the network: a test sets
 * answers by method and URL, calls the connector, then looks at the result, the recorded requests
 * and the log lines. Operations on users and permissions take their URLs from a map that
 * GetEntryPoints fetches first, so most tests begin with LoadEntryPoints. The last test reloads
 * that map while other threads use it, which is why the scripted client locks its state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "elements/connector.hpp"
#include "support/gateway_harness.hpp"

namespace elements {
namespace {

using gateway_test::ExitCalled;
using platform::http::ClientRequest;
using platform::http::ClientResponse;
using platform::http::ClientResult;
using platform::json::Encode;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The host differs from the configured connector address, so a test can tell that an operation
// took its URL from this map and did not build it from the settings. DeleteUser holds a
// placeholder that the connector has to fill in.
constexpr const char* kEntryPoints =
    R"({"CreateUser":"http://c:1/api/v1/CreateUsers","DeleteUser":"http://c:1/api/v1/Users/{id}",)"
    R"("GetUsers":"http://c:1/api/v1/Users","TokenPermission":"http://c:1/api/v1/TokenPermission",)"
    R"("UpdateUser":"http://c:1/api/v1/UpdateUsers","entrypoints":"http://c:1/api/v1/Entypoints"})";

// Builds a result that has a response and no error. An HTTP failure such as 404 is made this way
// too; only a failed connection has an error and no response.
ClientResult Answer(int status, std::string body = "") {
  ClientResponse response;
  response.status = status;
  response.body = std::move(body);
  return ClientResult{response, std::nullopt};
}

// Records every request and answers from a script keyed by method and URL.
class FakeClient : public platform::http::Client {
 public:
  // The request is recorded before the lookup, so requests without a scripted answer are seen as
  // well. Those get a refused connection, which makes a wrong URL show up as a failed operation.
  // The answer is copied while the lock is held.
  ClientResult Do(const ClientRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto found = answers_.find(request.method + " " + request.url);
    if (found == answers_.end()) {
      return ClientResult{std::nullopt, platform::Error{"dial tcp: connection refused"}};
    }
    return found->second;
  }
  // A second call with the same key replaces the answer, which lets one test run through several
  // replies for the same URL.
  void On(const std::string& method_and_url, ClientResult result) {
    std::lock_guard lock(mutex_);
    answers_[method_and_url] = std::move(result);
  }
  // Returns a copy, so a caller can walk through it without holding the lock.
  std::vector<ClientRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  // Guards both the answers and the recorded requests, as several threads call Do in the reload
  // test.
  std::mutex mutex_;
  std::map<std::string, ClientResult> answers_;
  std::vector<ClientRequest> requests_;
};

class VelmoraConnectorTest : public ::testing::Test {
 protected:
  // This body runs after connector_ has been built, so the tests pass only if the connector reads
  // its address when it makes the request, not when it is constructed.
  VelmoraConnectorTest() {
    harness_.config.Set("CONNECTOR.HOSTNAME", Json("10.0.0.5"));
    harness_.config.Set("CONNECTOR.PORT", Json("9000"));
  }

  // Clears the recorded requests at the end, so that a test sees only those of the operation it
  // checks. A failed ASSERT_TRUE leaves just this helper; the test that called it goes on.
  void LoadEntryPoints() {
    client_.On("GET http://10.0.0.5:9000/api/v1/Entypoints", Answer(200, kEntryPoints));
    ASSERT_TRUE(connector_.GetEntryPoints(OnFailure::kExit));
    client_.Clear();
  }

  gateway_test::Harness harness_;
  FakeClient client_;
  // Declared last because it is built from client_ and harness_; it is therefore also destroyed
  // before them.
  VelmoraConnector connector_{client_, harness_.config, harness_.logger,
                              harness_.services.print_line};
};

TEST_F(VelmoraConnectorTest, EntryPointsComeFromTheConfiguredAddress) {
  EXPECT_TRUE(connector_.EntryPoints()->empty());
  LoadEntryPoints();
  EXPECT_EQ(connector_.EntryPoints()->size(), 6u);
  EXPECT_EQ(connector_.EntryPoints()->at("DeleteUser"), "http://c:1/api/v1/Users/{id}");
  EXPECT_EQ(harness_.lines().back(),
            "time=2026-12-15T10:00:00Z level=info msg=\"EntryPoints loaded\" "
            "RequestURL=http://10.0.0.5:9000/api/v1/Entypoints\n");
}

// Runs each bad reply through both modes. With kExit the failure is logged as fatal and the
// process is ended, which the harness turns into an ExitCalled exception. With kKeepPrevious it is
// logged as an error, the call returns a failure and the earlier map stays in use.
TEST_F(VelmoraConnectorTest, EntryPointFailuresEndTheStartButKeepTheMapOnReload) {
  struct Case {
    ClientResult answer;
    std::string message;
  };
  // The first message ends in an escaped line end, because the body's newline is written to the
  // log as a backslash and an n. The last two bodies are valid JSON but no map of texts: one has a
  // number as value, the other is null.
  const Case cases[] = {
      {Answer(404, "404 page not found\n"), "received unexpected http status code: 404\\n"},
      {ClientResult{std::nullopt, platform::Error{"connection refused"}},
       "Failed in loading the entry points from the connector"},
      {Answer(200, R"({"GetUsers":5})"), "Failed in converting response body to a map object"},
      {Answer(200, "null"), "Failed in converting response body to a map object"},
  };
  LoadEntryPoints();
  for (const Case& c : cases) {
    client_.On("GET http://10.0.0.5:9000/api/v1/Entypoints", c.answer);
    try {
      (void)connector_.GetEntryPoints(OnFailure::kExit);
      // Reached only if the call returned normally instead of exiting.
      ADD_FAILURE() << "no exit for " << c.message;
    } catch (const ExitCalled& exit) {
      EXPECT_EQ(exit.status, 1);
    }
    EXPECT_THAT(harness_.lines().back(), AllOf(HasSubstr("level=fatal"), HasSubstr(c.message)));

    EXPECT_FALSE(connector_.GetEntryPoints(OnFailure::kKeepPrevious));
    EXPECT_THAT(harness_.lines().back(),
                AllOf(HasSubstr("level=error"), HasSubstr(c.message), HasSubstr("RequestURL=")));
    // Still the six entries from LoadEntryPoints, so a bad reply neither empties nor shortens the
    // map.
    EXPECT_EQ(connector_.EntryPoints()->size(), 6u) << c.message;
  }
}

// LoadEntryPoints is left out on purpose: with an empty map both operations must fail before any
// request is made.
TEST_F(VelmoraConnectorTest, OperationsWithoutEntryPointsSendNothing) {
  EXPECT_FALSE(connector_.GetUsers(UserQueryTemplate()));
  EXPECT_FALSE(connector_.TokenPermission({"vorn", "a", "k"}));
  EXPECT_TRUE(client_.requests().empty());
}

TEST_F(VelmoraConnectorTest, TokenPermissionPostsTheRequestAndReadsAllow) {
  LoadEntryPoints();
  const std::string url = "POST http://c:1/api/v1/TokenPermission";
  client_.On(url, Answer(200, R"({"allow":"true"})"));
  EXPECT_TRUE(connector_.TokenPermission({" vorn", "admin", "k<y"}));
  const ClientRequest sent = client_.requests().back();
  EXPECT_EQ(sent.body,
            "{\"productName\":\" vorn\",\"username\":\"admin\",\"password\":\"k\\u003cy\"}\n");
  EXPECT_THAT(sent.headers,
              ElementsAre(std::pair<std::string, std::string>{"Content-Type", "application/json"}));

  struct Case {
    ClientResult answer;
    std::string error;
  };
  // Only the exact text "true" grants permission. "True" is refused with an empty message, and the
  // boolean true is a decoding error. With status 400 the connector's reason becomes the error
  // message, whether or not the reply has an allow member.
  for (const Case& c :
       {Case{Answer(400, R"({"allow":"false","reason":"The given password is not valid"})"),
             "The given password is not valid"},
        Case{Answer(400, R"({"reason":"x"})"), "x"}, Case{Answer(200, R"({"allow":"True"})"), ""},
        Case{Answer(200, R"({"allow":true})"), "json: member \"allow\" is not a text"}}) {
    client_.On(url, c.answer);
    auto permission = connector_.TokenPermission({"vorn", "admin", "k"});
    ASSERT_FALSE(permission);
    EXPECT_EQ(permission.error().message, c.error);
  }
}

TEST_F(VelmoraConnectorTest, CreateUserSendsTheValuesAsHeldAndTakesTheIdFromUserUrl) {
  LoadEntryPoints();
  client_.On(
      "POST http://c:1/api/v1/CreateUsers",
      Answer(201, R"({"userUrl":"http://vorn/6.10/elements/external_ldap_user/dc=x/alice"})"));
  // No display name is set, so the body below carries null for it. The active value is held as the
  // text "True" and is sent as that text, not as a boolean.
  UserObj user;
  user.schemas = std::vector<std::string>{"urn:core", "urn:enterprise"};
  user.user_name = Any::From("alice@x.com");
  user.active = Any::From("True");
  auto created = connector_.CreateUser(user);
  ASSERT_TRUE(created);
  EXPECT_EQ(client_.requests().back().body,
            "{\"login_name\":\"alice@x.com\",\"display_name\":null,\"active\":\"True\"}\n");
  // The returned user differs from the one given: "urn:core" is gone from its schemas, and its id
  // is "alice", the last segment of the userUrl in the reply.
  EXPECT_THAT(*created->schemas, ElementsAre("urn:enterprise"));
  EXPECT_EQ(created->id.AsString(), "alice");
}

TEST_F(VelmoraConnectorTest, CreateUserFailuresCarryTheConnectorStatus) {
  LoadEntryPoints();
  struct Case {
    ClientResult answer;
    int status;
    std::string error;  // "" when any decoding error text will do
  };
  // A 200 counts as a failure here, although the 201 in the test above succeeds. When the
  // connection itself fails there is no HTTP status, and the error carries 0.
  for (const Case& c :
       {Case{Answer(422), 422, ""}, Case{Answer(400), 400, ""},
        Case{Answer(200, "{}"), 200, "unexpected http status code: 200 is received"},
        Case{ClientResult{std::nullopt, platform::Error{"connection refused"}}, 0,
             "connection refused"}}) {
    client_.On("POST http://c:1/api/v1/CreateUsers", c.answer);
    auto created = connector_.CreateUser(UserObj{});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().status, c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(created.error().message, c.error);
    }
  }
}

TEST_F(VelmoraConnectorTest, GetUsersSelectsByEscapedIdAndBuildsUsers) {
  LoadEntryPoints();
  // The at sign of the id has to arrive as %40, or the scripted client finds no answer and the
  // call fails.
  client_.On("GET http://c:1/api/v1/Users?id=name%40domain",
             Answer(200, R"([{"active":true,"id":"ab12","name":"name"}])"));
  UserObj query = UserQueryTemplate();
  query.id = Any::From("name@domain");
  auto users = connector_.GetUsers(query);
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 1u);
  // The connector's own name member does not reach the result: the user's name object stays empty.
  // Only the id and the active flag are taken from this reply.
  EXPECT_EQ(Encode(ToJson(users->front())),
            "{\"schemas\":[\"urn:ietf:params:scim:schemas:core:2.0:User\"],\"id\":\"ab12\","
            "\"meta\":{\"resourceType\":\"User\"},\"name\":{},\"active\":true}\n");

  // A null body means that there are no users: the call succeeds with an empty list. The query
  // without an id goes to the plain URL, with no parameter.
  client_.On("GET http://c:1/api/v1/Users", Answer(200, "null\n"));
  users = connector_.GetUsers(UserQueryTemplate());
  ASSERT_TRUE(users);
  EXPECT_TRUE(users->empty());

  client_.On("GET http://c:1/api/v1/Users", Answer(502));
  users = connector_.GetUsers(UserQueryTemplate());
  ASSERT_FALSE(users);
  EXPECT_EQ(users.error().message, "got unexpected http status code: 502");
  EXPECT_EQ(users.error().status, 502);

  // A single object in place of an array is a failure even though the status is 200.
  client_.On("GET http://c:1/api/v1/Users", Answer(200, R"({"id":"x"})"));
  EXPECT_FALSE(connector_.GetUsers(UserQueryTemplate()));
}

TEST_F(VelmoraConnectorTest, UpdateUserPostsOperationsAndReadsTheUserBack) {
  LoadEntryPoints();
  client_.On("POST http://c:1/api/v1/UpdateUsers", Answer(200));
  client_.On("GET http://c:1/api/v1/Users?id=ab12",
             Answer(200, R"([{"active":false,"id":"ab12","name":"alice"}])"));
  UpdateOperation message;
  message.id = "ab12";
  // The list covers several cases at once: a path given twice in different case, an Add with an
  // empty path whose value holds dotted names, one of them in capitals, and a path with a filter.
  // All five are sent on unchanged, in this order.
  message.operations = {
      {"Replace", "displayName", Any::From("Alice A")},
      {"Replace", "active", Any::From("False")},
      {"replace", "DISPLAYNAME", Any::From("Alice B")},
      {"Add", "",
       Any(Json{{"externalId", "e1"}, {"name.givenName", "Al"}, {"NAME.FAMILYNAME", "B"}})},
      {"Replace", "emails[type eq \"work\"].value", Any::From("x")},
  };
  auto updated = connector_.UpdateUser(UserObj{}, message);
  ASSERT_TRUE(updated);
  const auto requests = client_.requests();
  // One POST with the operations, then one GET that reads the user back.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(
      requests[0].body,
      "{\"user_id\":\"ab12\",\"operations\":[{\"op\":\"Replace\",\"path\":\"displayName\","
      "\"value\":\"Alice A\"},{\"op\":\"Replace\",\"path\":\"active\",\"value\":\"False\"},"
      "{\"op\":\"replace\",\"path\":\"DISPLAYNAME\",\"value\":\"Alice B\"},{\"op\":\"Add\","
      "\"path\":\"\",\"value\":{\"externalId\":\"e1\",\"name.givenName\":\"Al\","
      "\"NAME.FAMILYNAME\":\"B\"}},{\"op\":\"Replace\",\"path\":\"emails[type eq \\\"work\\\"]"
      ".value\",\"value\":\"x\"}]}\n");
  // The result joins the user read back with the operations. The id comes from the reply, which
  // holds no displayName; that comes from the operations, where the later "Alice B" wins over
  // "Alice A" because paths match regardless of case. NAME.FAMILYNAME fills familyName in the same
  // way, while the filtered emails path leaves no trace.
  EXPECT_EQ(
      Encode(ToJson(*updated)),
      "{\"schemas\":[\"urn:ietf:params:scim:schemas:core:2.0:User\"],\"id\":\"ab12\","
      "\"displayName\":\"Alice B\",\"externalId\":\"e1\",\"meta\":{\"resourceType\":\"User\"},"
      "\"name\":{\"familyName\":\"B\",\"givenName\":\"Al\"},\"active\":false}\n");
}

TEST_F(VelmoraConnectorTest, UpdateUserFailures) {
  LoadEntryPoints();
  UpdateOperation message;
  message.id = "gone";
  client_.On("POST http://c:1/api/v1/UpdateUsers", Answer(404));
  auto updated = connector_.UpdateUser(UserObj{}, message);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message, "unexpected http status code: 404");
  EXPECT_EQ(updated.error().status, 404);

  client_.On("POST http://c:1/api/v1/UpdateUsers", Answer(200));
  // The update itself succeeds, but the read-back finds no user, so the operation as a whole has
  // to fail.
  client_.On("GET http://c:1/api/v1/Users?id=gone", Answer(200, "null"));
  updated = connector_.UpdateUser(UserObj{}, message);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message, "failed in requesting the updated user");
}

TEST_F(VelmoraConnectorTest, DeleteUserReplacesTheIdVariableWithTheEscapedSegment) {
  LoadEntryPoints();
  client_.On("DELETE http://c:1/api/v1/Users/abc", Answer(204));
  UserObj user;
  // The value put in place of {id} is the user name; the id of this user is not set.
  user.user_name = Any::From("abc");
  EXPECT_TRUE(connector_.DeleteUser(user));
  EXPECT_EQ(client_.requests().back().body, std::nullopt);

  client_.On("DELETE http://c:1/api/v1/Users/a%20b%2Fc", Answer(404));
  // The space becomes %20 and the slash %2F, so the name stays a single path segment. An unescaped
  // slash would address a different path.
  user.user_name = Any::From("a b/c");
  auto deleted = connector_.DeleteUser(user);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "got unexpected http status code for deleting a user: 404");
  EXPECT_EQ(deleted.error().status, 404);
}

// Group operations need no entry points, so none are loaded. Create and update return the group as
// it was given, and the lookup returns it as the only match.
TEST_F(VelmoraConnectorTest, GroupOperationsSendNothing) {
  Group group = GroupTemplate();
  group.display_name = "Admins";
  group.external_id = "e1";
  EXPECT_EQ(ToJson(*connector_.CreateGroup(group)), ToJson(group));
  UpdateOperation message;
  message.id = "g1";
  message.operations = {{"add", "members", Any(Json::array({Json{{"value", "u1"}}}))}};
  EXPECT_EQ(ToJson(*connector_.UpdateGroup(group, message)), ToJson(group));
  auto groups = connector_.GetGroup(group);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(groups->front().display_name, "Admins");
  EXPECT_TRUE(connector_.DeleteGroup(group));
  EXPECT_TRUE(client_.requests().empty());
  // Just two lines, from create and update; the lookup and the delete print nothing.
  EXPECT_THAT(harness_.printed(),
              ElementsAre("{Admins e1}", "{g1 [{add members [{\"value\":\"u1\"}]}]}"));
}

TEST_F(VelmoraConnectorTest, RequestsSeeEitherTheOldOrTheNewMapWhole) {
  LoadEntryPoints();
  // The new map has another host for GetUsers and fewer entries than the old one, so a request
  // shows by its URL which map it was built from.
  client_.On("GET http://10.0.0.5:9000/api/v1/Entypoints",
             Answer(200, R"({"GetUsers":"http://new:2/api/v1/Users","UpdateUser":"u"})"));
  std::atomic<bool> done = false;
  std::thread reloader([&] {
    for (int i = 0; i < 200; ++i) (void)connector_.GetEntryPoints(OnFailure::kKeepPrevious);
    // Set after the last reload. The readers loop until they see it, so without it the joins below
    // would never return.
    done = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done) (void)connector_.GetUsers(UserQueryTemplate());
    });
  }
  reloader.join();
  for (auto& reader : readers) reader.join();
  for (const ClientRequest& request : client_.requests()) {
    // The reloading thread uses the same client, so its own requests are in the list and have to
    // be passed over.
    if (request.url.find("Entypoints") != std::string::npos) continue;
    // Any other URL would mean that a reader saw a map in the middle of being replaced. The
    // answers to these requests do not matter: none is scripted, so each one ends as a refused
    // connection.
    EXPECT_TRUE(request.url == "http://c:1/api/v1/Users" ||
                request.url == "http://new:2/api/v1/Users")
        << request.url;
  }
}

}  // namespace
}  // namespace elements
