/*
 * Runs the SCIM user handlers against a mocked connector and checks both sides of them: what the
 * connector is asked, and the status, body and log line that come out. A test first sets
 * expectations on harness_.connector, then sends a request from MakeRequest through the fixture's
 * Call, and last reads the Response and the lines the harness captured. That order matters,
 * because gmock matches a call only against expectations already set. Loops that set a new
 * expectation on each pass rely on gmock trying the newest matching one first. Log lines pile up
 * within a test, so last_line() speaks for the latest request only.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "handlers/handlers.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"

namespace gateway::handlers {
namespace {

using ::testing::Property;

// Found and the POST tests build on these constants, while several expected bodies spell the same
// URN out as text. A change here has to be made in those literals too.
constexpr const char* kUserUrn = "urn:ietf:params:scim:schemas:core:2.0:User";
constexpr const char* kEnterpriseUrn = "urn:ietf:params:scim:schemas:extension:enterprise:2.0:User";

// A user as the connector client reports one: the administrator's name is its userName.
UserObj Found(const std::string& id, bool active, const std::string& admin = "") {
  // The display name and the name parts stay unassigned, which is why bodies built from this user
  // show "name":{} and no displayName unless a test sets one.
  UserObj user;
  user.schemas = std::vector<std::string>{kUserUrn};
  user.id = Any::From(id);
  user.meta.resource_type = "User";
  // With no admin given, user_name stays unassigned and the encoded User has no "userName" key at
  // all. The exact bodies in the get-by-id and PATCH tests depend on that.
  if (!admin.empty()) user.user_name = Any::From(admin);
  // This holds a JSON boolean, not a text, so it encodes as true or false without quotes.
  user.active = Any(Json(active));
  return user;
}

// Builds the error body byte for byte, so key order and the closing newline are part of the
// comparison. The detail is inserted as it is, so a caller must pass it already escaped for JSON.
// An empty type leaves the scimType key out rather than writing it empty.
std::string ScimErrorBody(int status, const std::string& detail, const std::string& type = "") {
  return "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:Error\"],\"status\":" +
         std::to_string(status) + ",\"detail\":\"" + detail + "\"" +
         (type.empty() ? "" : ",\"scimType\":\"" + type + "\"") + "}\n";
}

// A failed connector call and what the handler must answer for it.
struct FailureCase {
  // Zero goes with kUnavailable in the tables below: the call failed without any HTTP status to
  // report.
  int connector_status;
  ErrorKind kind;  // as the connector client reads that status
  int status;
  // Empty in the 404 and 500 rows; the 400 and 409 rows name a type.
  const char* scim_type;
  const char* detail = "";  // "" where a test checks only that the answer names the user
};

// GoogleTest builds a new fixture for each test, so every test starts with its own mock, no log
// lines and nothing printed. Checks such as lines().empty() rely on this.
class UserHandlersTest : public ::testing::Test {
 protected:
  using Function = ResourceHandler*;

  // As the bearer check calls the handler: `subject` is who asked.
  Response Call(Function handler, Request request, std::string_view subject = "vorn") {
    // The handler fills this object through a reference. The default subject "vorn" is the value
    // that later tests look for in the connector's arguments and in the audit line.
    Response response;
    handler(harness_.services, response, request, subject);
    return response;
  }

  static std::string ContentType(const Response& response) {
    // A missing header becomes "", so a comparison simply fails instead of reading an empty
    // optional.
    return platform::http::FirstHeader(response.headers, "Content-Type").value_or("");
  }

  // Owns the mock connector, the services that reach it, and the captured output. The mock's unmet
  // expectations are reported at the latest when this is destroyed at the end of the test.
  Harness harness_;
};

// userName eq, attribute and operator in any letter case, the attribute also with its schema; the
// value is a JSON string. The user answers with the login name that found it.
TEST_F(UserHandlersTest, UserNameFilterAsksForTheLoginNameAndAnswersWithIt) {
  struct Case {
    const char* filter;  // percent-encoded
    const char* login_name;
  };
  for (const Case& c :
       {Case{"userName+eq+%22alice%40x.com%22", "alice@x.com"},
        Case{"USERNAME%20EQ%20%22ALICE%40X.COM%22", "ALICE@X.COM"},
        Case{"%20urn%3Aietf%3Aparams%3Ascim%3Aschemas%3Acore%3A2.0%3AUser%3AuserName%20Eq%20%20"
             "%22alice%22%20",
             "alice"},
        Case{"userName%20eq%20%22a%5C%22b%5Cu0040x%22", "a\"b@x"}}) {
    SCOPED_TRACE(c.filter);
    EXPECT_CALL(harness_.connector, GetUsers(std::string_view(c.login_name)))
        .WillOnce(Return(std::vector<UserObj>{Found("ab12", true, "alice")}));
    auto response =
        Call(GetUsers, MakeRequest("GET", std::string("/scim/v2/Users?filter=") + c.filter));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(ContentType(response), "application/scim+json");
    // Both sides are parsed, so key order does not count here. The login name goes through dump()
    // because the quote in a"b@x has to be escaped inside the expected JSON.
    EXPECT_EQ(Json::parse(response.body), Json::parse(R"({
        "schemas": ["urn:ietf:params:scim:api:messages:2.0:ListResponse"],
        "Resources": [{"schemas": ["urn:ietf:params:scim:schemas:core:2.0:User"], "id": "ab12",
                       "meta": {"resourceType": "User"}, "userName": )" +
                                                      Json(c.login_name).dump() + R"(,
                       "name": {}, "active": true}],
        "startIndex": 1, "totalResults": 1, "itemsPerPage": 1})"));
  }
  // Checked once after the loop, so it covers the last row's request. The logged URL is the raw
  // one, with its query.
  EXPECT_THAT(harness_.last_line(), AllOf(HasSubstr("level=info"), HasSubstr("get Users request"),
                                          HasSubstr("RequestURL=\"/scim/v2/Users?filter=")));
}

TEST_F(UserHandlersTest, FilterThatMissesIsAnEmptyListNotAnError) {
  // An empty vector is a successful result, so it must not be turned into a 404 or a 500.
  EXPECT_CALL(harness_.connector, GetUsers(std::string_view("nobody")))
      .WillOnce(Return(std::vector<UserObj>{}));
  auto response =
      Call(GetUsers, MakeRequest("GET", "/scim/v2/Users?filter=userName%20eq%20%22nobody%22"));
  EXPECT_EQ(response.status, 200);
  // Compared as text, which also fixes the key order, the closing newline and "Resources" being an
  // empty array instead of being absent.
  EXPECT_EQ(response.body,
            "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:ListResponse\"],"
            "\"Resources\":[],\"startIndex\":1,\"totalResults\":0,\"itemsPerPage\":0}\n");
  // A search that finds nobody leaves no log line, unlike one that finds a user, which logs "get
  // Users request".
  EXPECT_TRUE(harness_.lines().empty());
}

TEST_F(UserHandlersTest, FilterForAnEmptyNameFindsNobodyWithoutAskingTheConnector) {
  // Asked for no name, the connector would list every user.
  EXPECT_CALL(harness_.connector, GetUsers(_)).Times(0);
  // The last filter asks for "@corp.example". Nothing stands before the "@", so it counts as an
  // empty name too, although the value itself is not empty.
  for (const char* filter : {"userName%20eq%20%22%22", "%20userName%20eq%20%22%22%20",
                             "userName%20eq%20%22%40corp.example%22"}) {
    auto response =
        Call(GetUsers, MakeRequest("GET", std::string("/scim/v2/Users?filter=") + filter));
    EXPECT_EQ(response.status, 200) << filter;
    EXPECT_EQ(ContentType(response), "application/scim+json") << filter;
    EXPECT_EQ(response.body,
              "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:ListResponse\"],"
              "\"Resources\":[],\"startIndex\":1,\"totalResults\":0,\"itemsPerPage\":0}\n")
        << filter;
  }
}

TEST_F(UserHandlersTest, FilterThatDoesNotDecodeIsRefusedNotDropped) {
  // Dropped as absent, these would list every user.
  EXPECT_CALL(harness_.connector, GetUsers(_)).Times(0);
  // Three ways to fail: %ZZ has no hex digits, "%2" breaks off at the end of the query, and the
  // last has a bare semicolon. The second puts count first, so the check must also reach a filter
  // that is not the leading parameter.
  for (const char* query :
       {"filter=userName%20eq%20%22a%ZZ%22", "count=5&filter=userName%20eq%20%22a%2",
        "filter=userName%20eq%20%22a;b%22"}) {
    auto response = Call(GetUsers, MakeRequest("GET", std::string("/scim/v2/Users?") + query));
    // ExpectScimError is given the status and the scimType, and returns the detail text for the
    // test to compare.
    EXPECT_EQ(ExpectScimError(response, 400, "invalidFilter"),
              "The filter parameter is not correctly percent-encoded")
        << query;
  }
  EXPECT_THAT(harness_.last_line(),
              AllOf(HasSubstr("level=error"), HasSubstr("not correctly percent-encoded")));
}

// Another attribute, operator or combination is an error, never an answer: evaluated as
// userName eq, or ignored, it would link a client to the wrong account.
TEST_F(UserHandlersTest, FilterItCannotEvaluateIsRefusedNamingWhatIsSupported) {
  EXPECT_CALL(harness_.connector, GetUsers(_)).Times(0);
  // Besides other attributes, operators and combinations, the rows hold broken syntax: a string
  // never closed, a value without quotes, no space before eq, a foreign schema prefix, and \q,
  // which is no JSON escape. The empty filter is refused as well, so a filter that is present but
  // blank is not the same as no filter, which lists everybody.
  for (const char* filter :
       {"displayName%20eq%20%22alice%22", "externalId%20eq%20%22alice%22", "id%20eq%20%22ab12%22",
        "userName%20ne%20%22x%22", "userName%20sw%20%22a%22", "userName%20pr",
        "userName%20eq%20%22a%22%20or%20userName%20eq%20%22b%22",
        "userName%20eq%20%22a%22%20and%20active%20eq%20true", "userName%20eq%20%22a",
        "userName%20eq%20alice", "userNameeq%20%22a%22", "", "active%20eq%20true",
        "urn%3Aexample%3AuserName%20eq%20%22a%22", "userName%20eq%20%22a%5Cq%22"}) {
    auto response =
        Call(GetUsers, MakeRequest("GET", std::string("/scim/v2/Users?filter=") + filter));
    // The detail has to name what is supported, so an administrator can correct the client's setup
    // from the answer alone.
    EXPECT_THAT(ExpectScimError(response, 400, "invalidFilter"),
                AllOf(StartsWith("Unsupported filter: "),
                      HasSubstr("the only filter supported is userName eq \"<login name>\"")))
        << filter;
  }
}

TEST_F(UserHandlersTest, ListsArePagedAndCountEveryMatch) {
  std::vector<UserObj> twelve;
  // Makes u1 to u12 in order, so a page can be checked by its ids alone.
  for (int i = 1; i <= 12; ++i) twelve.push_back(Found("u" + std::to_string(i), i % 2 == 0));
  // Asking for the name "" means asking for every user. The same twelve come back for each query,
  // so the paging seen below is the handler's own work.
  EXPECT_CALL(harness_.connector, GetUsers(std::string_view(""))).WillRepeatedly(Return(twelve));
  struct Case {
    const char* query;
    std::vector<std::string> ids;
    int start_index;
  };
  // Start indexes count from 1: startIndex=3 with count=5 gives u3 to u7. A start below 1 is read
  // as 1, and a negative count as 0, which gives an empty page. startIndex=13 lies past the end,
  // so its page is empty too, yet the answer still reports 13.
  for (const Case& c : {Case{"count=5&startIndex=3", {"u3", "u4", "u5", "u6", "u7"}, 3},
                        Case{"count=2&startIndex=-4", {"u1", "u2"}, 1}, Case{"count=-1", {}, 1},
                        Case{"startIndex=12", {"u12"}, 12}, Case{"startIndex=13", {}, 13}}) {
    auto response = Call(GetUsers, MakeRequest("GET", std::string("/scim/v2/Users?") + c.query));
    // Stops the test here, because an error body has no Resources to read in the lines that
    // follow.
    ASSERT_EQ(response.status, 200) << c.query;
    const Json body = Json::parse(response.body);
    std::vector<std::string> ids;
    for (const Json& user : body["Resources"]) ids.push_back(user["id"]);
    EXPECT_EQ(ids, c.ids) << c.query;
    // totalResults stays at 12 even for an empty page, while itemsPerPage is the number of users
    // on this page. A client needs the first to know whether to go on.
    EXPECT_EQ(body["totalResults"], 12) << c.query;
    EXPECT_EQ(body["itemsPerPage"], c.ids.size()) << c.query;
    EXPECT_EQ(body["startIndex"], c.start_index) << c.query;
  }
}

TEST_F(UserHandlersTest, UnreadablePagingIs400NamingTheParameter) {
  auto response = Call(GetUsers, MakeRequest("GET", "/scim/v2/Users?count=ten"));
  EXPECT_EQ(response.status, 400);
  // The text in the body is \"ten\" with its backslashes, since ScimErrorBody does not escape.
  // That is why the literal here is escaped twice.
  EXPECT_EQ(response.body,
            ScimErrorBody(400,
                          "Failed in reading count arg from request.args: parsing \\\"ten\\\": "
                          "invalid syntax",
                          "invalidValue"));
  // 1.5 is a number but not a whole one, and it is refused rather than rounded. The detail names
  // startIndex, so the two parameters can be told apart.
  response = Call(GetUsers, MakeRequest("GET", "/scim/v2/Users?startIndex=1.5"));
  EXPECT_EQ(response.status, 400);
  EXPECT_THAT(response.body, HasSubstr("Failed in reading startIndex arg"));
}

TEST_F(UserHandlersTest, ConnectorFailureOnAListIs500WithAScimError) {
  for (const char* target : {"/scim/v2/Users", "/scim/v2/Users?filter=userName+eq+%22a%22"}) {
    // Each pass sets a new expectation for one call. The one from the pass before is used up, but
    // gmock tries the newer one first, so it does not get in the way.
    EXPECT_CALL(harness_.connector, GetUsers(_))
        .WillOnce(Return(std::unexpected(
            platform::Error{"got unexpected http status code: 502", ErrorKind::kFailed, 502})));
    auto response = Call(GetUsers, MakeRequest("GET", target));
    // The client gets a fixed sentence, compared in full, so the connector's status 502 does not
    // show in it. That status goes to the log line checked next.
    EXPECT_EQ(ExpectScimError(response, 500), "Failed in reading users from the connector")
        << target;
    EXPECT_THAT(harness_.last_line(),
                AllOf(HasSubstr("level=error"), HasSubstr("status code: 502")));
  }
}

TEST_F(UserHandlersTest, GetByIdAnswersOneUserOr404Or500) {
  // The connector's three results map to three answers: a user gives 200, an empty optional gives
  // 404, and an error gives 500. Mixing up the last two would tell a client that a user is gone
  // when the connector was only out of reach.
  EXPECT_CALL(harness_.connector, GetUserById(std::string_view("ab12")))
      .WillOnce(Return(std::optional<UserObj>(Found("ab12", false))));
  // The handler is called directly with no router in front, so the id has to be supplied as a path
  // parameter in the last argument as well as in the URL.
  auto response =
      Call(GetUserById, MakeRequest("GET", "/scim/v2/Users/ab12", "", {}, {{"id", "ab12"}}));
  EXPECT_EQ(response.status, 200);
  // "active":false has to be written out; a disabled user must not look like one whose state is
  // unknown.
  EXPECT_EQ(response.body,
            "{\"schemas\":[\"urn:ietf:params:scim:schemas:core:2.0:User\"],\"id\":\"ab12\","
            "\"meta\":{\"resourceType\":\"User\"},\"name\":{},\"active\":false}\n");
  EXPECT_THAT(harness_.last_line(), HasSubstr("get UsersById request"));

  EXPECT_CALL(harness_.connector, GetUserById(std::string_view("abc")))
      .WillOnce(Return(std::optional<UserObj>()));
  response = Call(GetUserById, MakeRequest("GET", "/scim/v2/Users/abc", "", {}, {{"id", "abc"}}));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, ScimErrorBody(404, "User abc not found"));

  // This is the same id as in the request before. The newer expectation is tried first, so the
  // second request for abc gets the error and not the empty result.
  EXPECT_CALL(harness_.connector, GetUserById(std::string_view("abc")))
      .WillOnce(
          Return(std::unexpected(platform::Error{"connection refused", ErrorKind::kUnavailable})));
  response = Call(GetUserById, MakeRequest("GET", "/scim/v2/Users/abc", "", {}, {{"id", "abc"}}));
  // Only the id reaches the client; "connection refused" is looked for in the log.
  EXPECT_EQ(ExpectScimError(response, 500), "Failed in reading user abc from the connector");
  EXPECT_THAT(harness_.last_line(),
              AllOf(HasSubstr("level=error"), HasSubstr("connection refused")));
}

// The created User names its schema first, then the extensions sent; it is of type User.
TEST_F(UserHandlersTest, PostCreatesAndAnswersAWholeUser) {
  // "active" as Azure AD may send it, a text: the connector is asked for, and the answer says, a
  // boolean.
  EXPECT_CALL(
      harness_.connector,
      CreateUser(AllOf(Field(&UserObj::user_name,
                             Property(&Any::AsString, std::optional<std::string>("alice@x.com"))),
                       Field(&UserObj::active, Any(Json(true)))),
                 _))
      .WillOnce([](const UserObj& user, std::string_view) -> platform::Result<UserObj> {
        // The mock returns what the handler sent and adds only an id, so the answer checked below
        // also shows what the connector was given.
        UserObj created = user;  // as the connector client gives it back
        created.id = Any::From("ab12");
        return created;
      });
  // The schemas are sent out of order and with the enterprise one twice. The answer has to start
  // with the core schema, list the enterprise one once and keep the unknown "urn:x".
  const std::string body = std::string("{\"schemas\":[\"") + kEnterpriseUrn + "\",\"" + kUserUrn +
                           "\",\"urn:x\",\"" + kEnterpriseUrn +
                           "\"],\"userName\":\"alice@x.com\",\"active\":\"True\","
                           "\"displayName\":\"Alice\",\"password\":\"pw\"}";
  auto response = Call(PostUser, MakeRequest("POST", "/scim/v2/Users", body));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(ContentType(response), "application/scim+json");
  // The request's password must not come back. Comparing the whole body, not single keys, is what
  // proves it is absent.
  EXPECT_EQ(response.body,
            std::string("{\"schemas\":[\"") + kUserUrn + "\",\"" + kEnterpriseUrn +
                "\",\"urn:x\"],\"id\":\"ab12\",\"displayName\":\"Alice\",\"meta\":{"
                "\"resourceType\":\"User\"},\"userName\":\"alice@x.com\",\"name\":{},"
                "\"active\":true}\n");
  // ElementsAre demands exactly one printed line, so this check has to come before the second
  // creation below.
  EXPECT_THAT(harness_.printed(), ElementsAre("Created user: alice@x.com"));

  // Sent without "schemas" or "active", it still names its own schema, and says the state the
  // connector creates it in: disabled.
  EXPECT_CALL(harness_.connector, CreateUser(Field(&UserObj::active, Any(Json(false))), _))
      .WillOnce([](const UserObj& user, std::string_view) -> platform::Result<UserObj> {
        UserObj created = user;
        created.id = Any::From("cd34");
        return created;
      });
  response = Call(PostUser, MakeRequest("POST", "/scim/v2/Users", R"({"userName":"bob@x.com"})"));
  EXPECT_EQ(response.status, 201);
  const Json created = Json::parse(response.body);
  // The request had no schemas, so the list must hold the core one and nothing else.
  EXPECT_EQ(created["schemas"], Json::array({kUserUrn}));
  EXPECT_EQ(created["meta"]["resourceType"], "User");
  EXPECT_EQ(created["active"], false);
}

// "active" is a boolean, or the text "true" or "false" in any letter case; anything else is
// refused before the connector hears of it, in every request that can carry it.
TEST_F(UserHandlersTest, ActiveValuesOtherThanTrueOrFalseAre400AndSendNothing) {
  struct Case {
    // Raw JSON text, pasted into the body unchanged, so "\"True\"" is a text and "true" is a
    // boolean.
    const char* value;  // JSON
    bool accepted;
    // Means nothing in the rows that are refused; it is read only after accepted has been checked.
    bool wanted = false;  // the state an accepted value asks for
  };
  // Five values are accepted and seven refused. A leading space is not trimmed, and the numbers 1
  // and 0 do not pass for booleans.
  const Case values[] = {
      {"true", true, true},
      {"false", true, false},
      {R"("True")", true, true},
      {R"("FALSE")", true, false},
      {R"("tRuE")", true, true},
      {R"("yes")", false},
      {R"("")", false},
      {R"(" true")", false},
      {"1", false},
      {"0", false},
      {"{}", false},
      {"[true]", false},
  };
  // One way for an "active" value to reach a handler: body wraps the raw value in the request that
  // this handler reads.
  struct Road {
    const char* name;
    ResourceHandler* handler;
    std::string (*body)(const std::string& value);
  };
  // Both PATCH forms are listed because the state can sit under a path or inside a value object.
  // They also spell the operation "Replace" and "replace", and both spellings have to work.
  const Road roads[] = {
      {"POST", PostUser,
       [](const std::string& v) { return R"({"userName":"a@x.com","active":)" + v + "}"; }},
      {"PATCH by path", UpdateUser,
       [](const std::string& v) {
         return R"({"Operations":[{"op":"Replace","path":"active","value":)" + v + "}]}";
       }},
      {"PATCH by value object", UpdateUser,
       [](const std::string& v) {
         return R"({"Operations":[{"op":"replace","value":{"active":)" + v + "}}]}";
       }},
      {"PUT", ReplaceUser,
       [](const std::string& v) { return R"({"userName":"a@x.com","active":)" + v + "}"; }},
  };
  // Every road gets every value: 4 times 12 makes 48 requests, so a road that skipped the check
  // would show up with its own name in the trace.
  for (const Road& road : roads) {
    for (const Case& c : values) {
      SCOPED_TRACE(std::string(road.name) + " " + c.value);
      if (c.accepted) {
        // A creation is matched on the boolean it carries, so "True" has to arrive as true,
        // already converted.
        if (road.handler == PostUser) {
          EXPECT_CALL(harness_.connector,
                      CreateUser(Field(&UserObj::active, Any(Json(c.wanted))), _))
              .WillOnce([](const UserObj& user, std::string_view) -> platform::Result<UserObj> {
                UserObj created = user;
                created.id = Any::From("ab12");
                return created;
              });
        } else {
          // PATCH and PUT both end in the connector's UpdateUser. Its operations are not matched
          // here; the PATCH and PUT tests further down check them.
          EXPECT_CALL(harness_.connector, UpdateUser(std::string_view("ab12"), _, _))
              .WillOnce(Return(Found("ab12", c.wanted, "a")));
        }
      }
      // The method is "POST" on every road, as the handler to run is chosen by road.handler and
      // not by the method. Verifying and clearing the mock right after the call reports a missing
      // call under the right trace, and keeps one pass's expectation from serving the next.
      auto response = Call(road.handler, MakeRequest("POST", "/scim/v2/Users/ab12",
                                                     road.body(c.value), {}, {{"id", "ab12"}}));
      ::testing::Mock::VerifyAndClearExpectations(&harness_.connector);
      if (c.accepted) {
        EXPECT_EQ(response.status, road.handler == PostUser ? 201 : 200) << response.body;
        EXPECT_EQ(Json::parse(response.body)["active"], Json(c.wanted));
      } else {
        // Only the start of the detail is compared, because one check serves all the refused
        // values.
        EXPECT_THAT(ExpectScimError(response, 400, "invalidValue"),
                    StartsWith("active must be true or false"));
        EXPECT_THAT(harness_.last_line(), HasSubstr("level=error"));
      }
    }
  }
  // null: an attribute left unassigned in a whole User, but no state to PATCH to.
  auto response = Call(
      UpdateUser, MakeRequest("PATCH", "/scim/v2/Users/ab12",
                              R"({"Operations":[{"op":"replace","path":"active","value":null}]})",
                              {}, {{"id", "ab12"}}));
  ExpectScimError(response, 400, "invalidValue");
  // Here the operation has no value at all, and its path is in capitals. It must still be
  // recognised as active and refused in the same way as null.
  response = Call(UpdateUser, MakeRequest("PATCH", "/scim/v2/Users/ab12",
                                          R"({"Operations":[{"op":"add","path":"ACTIVE"}]})", {},
                                          {{"id", "ab12"}}));
  ExpectScimError(response, 400, "invalidValue");
}

// A PUT replaces the whole User, whose userName is required: without one nothing changes.
TEST_F(UserHandlersTest, PutWithoutUserNameIs400AndChangesNothing) {
  // A name of blanks and a name that is a number count as missing too. The body null is valid
  // JSON, so it gets the same answer as {} and not a syntax error.
  for (const char* body : {R"({"active":false})", R"({"userName":null,"active":false})",
                           R"({"userName":"","active":false})", R"({"userName":"  "})",
                           R"({"userName":5,"active":true})", "{}", "null"}) {
    SCOPED_TRACE(body);
    auto response =
        Call(ReplaceUser, MakeRequest("PUT", "/scim/v2/Users/ab12", body, {}, {{"id", "ab12"}}));
    // The detail names ab12, which stands only in the path; none of these bodies carries an id.
    EXPECT_EQ(ExpectScimError(response, 400, "invalidValue"),
              "A PUT of user ab12 must carry the whole User, and its userName is missing");
  }
}

TEST_F(UserHandlersTest, RequestsInPlainJsonAreReadLikeScimJson) {
  for (const char* type :
       {"application/json", "application/scim+json", "application/scim+json; charset=utf-8"}) {
    SCOPED_TRACE(type);
    EXPECT_CALL(harness_.connector, UpdateUser(std::string_view("ab12"), _, _))
        .WillOnce(Return(Found("ab12", false, "a")));
    auto response = Call(UpdateUser, MakeRequest("PATCH", "/scim/v2/Users/ab12",
                                                 R"({"Operations":[{"op":"replace",
                                                     "path":"active","value":false}]})",
                                                 {{"Content-Type", type}}, {{"id", "ab12"}}));
    EXPECT_EQ(response.status, 200);
    // The answer is application/scim+json even when the request came as plain application/json.
    EXPECT_EQ(ContentType(response), "application/scim+json");
  }
}

TEST_F(UserHandlersTest, PostFailuresKeepTheirMeaning) {
  // 502 (the management center could not be read) must stay retryable for Azure AD: never 4xx.
  const char* const failed = "Failed in creating user bob@x.com through the connector";
  // The error's kind decides the answer, not the number beside it: here 422 comes as kConflict and
  // gives 409, while the PATCH test has 422 as kFailed and expects 500.
  for (const FailureCase& c :
       {FailureCase{422, ErrorKind::kConflict, 409, "uniqueness", "User bob@x.com already exists"},
        FailureCase{0, ErrorKind::kUnavailable, 500, "", failed},
        FailureCase{502, ErrorKind::kFailed, 500, "", failed},
        FailureCase{500, ErrorKind::kFailed, 500, "", failed}}) {
    // The message contains quotes and braces, as a raw connector body would. The details in the
    // table leave no room for it, so it may appear in the log only.
    EXPECT_CALL(harness_.connector, CreateUser(_, _))
        .WillOnce(Return(std::unexpected(platform::Error{
            "unexpected body {\"raw\":\"connector text\"}", c.kind, c.connector_status})));
    auto response =
        Call(PostUser, MakeRequest("POST", "/scim/v2/Users", R"({"userName":"bob@x.com"})"));
    EXPECT_EQ(ExpectScimError(response, c.status, c.scim_type), c.detail) << c.connector_status;
    EXPECT_THAT(harness_.last_line(),
                AllOf(HasSubstr("level=error"), HasSubstr("unexpected body")));
  }
  // The "Created user" line is for successes, so none of the four failures may print anything.
  EXPECT_TRUE(harness_.printed().empty());
}

// A refused creation says why, to the log and to the client, in the connector's words; without
// them, what the refusal usually means.
TEST_F(UserHandlersTest, RefusedCreationPassesTheConnectorsReasonOn) {
  struct Case {
    // One row gives a real reason. The other gives the constant kNoReasonGiven, which the handler
    // must recognise so that it can tell the client something more useful.
    std::string message;  // the connector client's
    std::string detail;
    // The log line differs from the client's text: it adds the connector's status and, in the
    // second row, keeps the constant's own wording.
    std::string logged;
  };
  const Case cases[] = {
      {"no LDAP user zed found in the domain corp",
       "The connector refused to create user zed@x.com: no LDAP user zed found in the domain corp",
       "the connector refused to create user zed@x.com (status 400): no LDAP user zed found in the "
       "domain corp"},
      {std::string(connector_client::kNoReasonGiven),
       "The connector refused to create user zed@x.com (for example, there is no LDAP user of "
       "that name)",
       "the connector refused to create user zed@x.com (status 400): " +
           std::string(connector_client::kNoReasonGiven)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_CALL(harness_.connector, CreateUser(_, _))
        .WillOnce(Return(std::unexpected(platform::Error{c.message, ErrorKind::kRefused, 400})));
    auto response =
        Call(PostUser, MakeRequest("POST", "/scim/v2/Users", R"({"userName":"zed@x.com"})"));
    EXPECT_EQ(ExpectScimError(response, 400, "invalidValue"), c.detail);
    EXPECT_THAT(harness_.last_line(), AllOf(HasSubstr("level=error"), HasSubstr(c.logged)));
  }
}

TEST_F(UserHandlersTest, UndecodableBodiesAre400InvalidSyntax) {
  struct Case {
    ResourceHandler* handler;
    const char* body;
  };
  // Two bodies are not JSON at all: one breaks off and one is XML. The other two parse, but have a
  // text where a list belongs. Both kinds get invalidSyntax, and not the invalidValue used for a
  // wrong "active".
  for (const Case& c :
       {Case{PostUser, "{\"userName\":"}, Case{PostUser, R"({"schemas":"x"})"},
        Case{UpdateUser, R"({"Operations":"replace"})"}, Case{UpdateUser, "<xml/>"}}) {
    auto response =
        Call(c.handler, MakeRequest("PATCH", "/scim/v2/Users/ab12", c.body, {}, {{"id", "ab12"}}));
    EXPECT_EQ(response.status, 400) << c.body;
    EXPECT_THAT(response.body, HasSubstr("\"scimType\":\"invalidSyntax\"")) << c.body;
  }
}

TEST_F(UserHandlersTest, PatchSendsThePathIdAndTheOperationsUnchanged) {
  // The third argument is who asked, and it has to be the subject that Call passed to the handler.
  EXPECT_CALL(harness_.connector, UpdateUser(std::string_view("ab12"), _, std::string_view("vorn")))
      .WillOnce([](std::string_view, const UpdateOperation& message,
                   std::string_view) -> platform::Result<UserObj> {
        // These checks run inside the handler's call, at the moment the connector is asked.
        EXPECT_EQ(message.operations.size(), 2u);
        // The handler has to understand "False" to accept it, yet it sends the operation on as
        // written, with the capital R and the text value. Converting it here would break this
        // check.
        EXPECT_EQ(Encode(ToJson(message.operations[0])),
                  "{\"op\":\"Replace\",\"path\":\"active\",\"value\":\"False\"}\n");
        EXPECT_EQ(Encode(ToJson(message.operations[1])),
                  "{\"op\":\"replace\",\"path\":\"displayName\",\"value\":\"Alice B\"}\n");
        UserObj updated = Found("ab12", false);
        updated.display_name = Any::From("Alice B");
        return updated;
      });
  // The body claims the id "other", while the expectation above accepts only "ab12" from the path.
  // A body must not be able to redirect a change to another user.
  auto response = Call(UpdateUser, MakeRequest("PATCH", "/scim/v2/Users/ab12",
                                               R"({"id":"other","Operations":[
      {"op":"Replace","path":"active","value":"False"},
      {"op":"replace","path":"displayName","value":"Alice B"}]})",
                                               {}, {{"id", "ab12"}}));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(ContentType(response), "application/scim+json");
  // There is no userName, because the connector's result has none and the request did not set one.
  EXPECT_EQ(response.body,
            "{\"schemas\":[\"urn:ietf:params:scim:schemas:core:2.0:User\"],\"id\":\"ab12\","
            "\"displayName\":\"Alice B\",\"meta\":{\"resourceType\":\"User\"},\"name\":{},"
            "\"active\":false}\n");
  EXPECT_THAT(harness_.last_line(), HasSubstr("updated user: ab12"));
}

TEST_F(UserHandlersTest, PatchAndDeleteOfAnUnknownUserAre404) {
  EXPECT_CALL(harness_.connector, UpdateUser(_, _, _))
      .WillOnce(Return(std::unexpected(
          platform::Error{"unexpected http status code: 404", ErrorKind::kNotFound, 404})));
  // A PATCH with no operations is still sent to the connector, and that is how the handler learns
  // that the user does not exist.
  auto response = Call(UpdateUser, MakeRequest("PATCH", "/scim/v2/Users/gone",
                                               R"({"Operations":[]})", {}, {{"id", "gone"}}));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, ScimErrorBody(404, "User gone not found"));

  // Azure AD deletes what is gone already: nothing went wrong, and the log says so at info.
  EXPECT_CALL(harness_.connector, DeleteUser(_, _))
      .WillOnce(Return(std::unexpected(platform::Error{
          "got unexpected http status code for deleting a user: 404", ErrorKind::kNotFound, 404})));
  response =
      Call(DeleteUser, MakeRequest("DELETE", "/scim/v2/Users/gone", "", {}, {{"id", "gone"}}));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, ScimErrorBody(404, "User gone not found"));
  EXPECT_THAT(harness_.last_line(),
              AllOf(HasSubstr("level=info"),
                    HasSubstr("Delete user: gone: no such user, nothing to delete")));
  // The connector's own wording would read like a failure, so it must stay out of this line.
  EXPECT_THAT(harness_.last_line(), Not(HasSubstr("unexpected http status code")));
}

// PUT carries a whole User: its enabled state, when it has one, and the attributes answered back
// go to the connector as the operations of a PATCH; the answer is the user as PATCH answers it.
TEST_F(UserHandlersTest, PutChangesTheUserAsAPatchOfItsAttributes) {
  // The two WillOnce actions are used in order: the first answers the full PUT, the second the one
  // that has only a userName.
  EXPECT_CALL(harness_.connector, UpdateUser(std::string_view("ab12"), _, _))
      .WillOnce([](std::string_view, const UpdateOperation& message,
                   std::string_view) -> platform::Result<UserObj> {
        Json operations = Json::array();
        for (const auto& operation : message.operations) operations.push_back(ToJson(operation));
        // The order is fixed: active first, then displayName, then the name parts as dotted paths.
        // The id, emails and userName of the request must not turn into operations, and the
        // comparison of the whole array shows that they do not.
        EXPECT_EQ(operations, Json::parse(R"([
            {"op": "replace", "path": "active", "value": false},
            {"op": "replace", "path": "displayName", "value": "Okta One"},
            {"op": "replace", "path": "name.givenName", "value": "Okta"},
            {"op": "replace", "path": "name.familyName", "value": "One"}])"));
        return Found("ab12", false, "okta.one");
      })
      .WillOnce([](std::string_view, const UpdateOperation& message,
                   std::string_view) -> platform::Result<UserObj> {
        EXPECT_TRUE(message.operations.empty());  // nothing to change without "active"
        return Found("ab12", true, "okta.one");
      });
  auto response = Call(ReplaceUser, MakeRequest("PUT", "/scim/v2/Users/ab12", R"({
      "schemas": ["urn:ietf:params:scim:schemas:core:2.0:User"], "id": "other",
      "userName": "okta.one@corp.example", "name": {"givenName": "Okta", "familyName": "One"},
      "emails": [{"primary": true, "value": "okta.one@corp.example", "type": "work"}],
      "displayName": "Okta One", "active": false})",
                                                {}, {{"id", "ab12"}}));
  EXPECT_EQ(response.status, 200);
  // The connector reports "okta.one", which equals the part before "@" in the requested name, so
  // the answer repeats the full name as sent. The empty "name" comes from the connector's result,
  // not from the request.
  EXPECT_EQ(Json::parse(response.body), Json::parse(R"({
      "schemas": ["urn:ietf:params:scim:schemas:core:2.0:User"], "id": "ab12",
      "meta": {"resourceType": "User"}, "userName": "okta.one@corp.example", "name": {},
      "active": false})"));
  EXPECT_THAT(harness_.last_line(), HasSubstr("updated user: ab12"));

  response = Call(ReplaceUser,
                  MakeRequest("PUT", "/scim/v2/Users/ab12",
                              R"({"userName": "OKTA.ONE@corp.example"})", {}, {{"id", "ab12"}}));
  EXPECT_EQ(response.status, 200);
  // The letter case is repeated as sent too, so a client that compares names sees no difference.
  EXPECT_EQ(Json::parse(response.body)["userName"], "OKTA.ONE@corp.example");
}

// An administrator's name follows its LDAP user. A userName naming it (its part before "@", in
// any letter case) is no change. Another name never holds up the enabled state, which is applied,
// and is logged and audited as refused; without an enabled state asked for, it is a 400.
TEST_F(UserHandlersTest, UserNameChangesAreRefusedButNeverHoldUpActive) {
  struct Case {
    const char* name;
    ResourceHandler* handler;
    const char* body;
    int status;
    const char* user_name;  // answered; for a 400 nothing
    // False for the 400 rows as well: only a refused rename whose request also set the enabled
    // state leaves an audit line.
    bool audited;
  };
  const Case cases[] = {
      {"patch, same name", UpdateUser,
       R"({"Operations": [{"op": "Replace", "path": "userName", "value": "ALICE@corp.example"}]})",
       200, "ALICE@corp.example", false},
      {"patch, other name and active", UpdateUser,
       R"({"Operations": [{"op": "replace", "path": "userName", "value": "alice2@corp.example"},
                          {"op": "replace", "path": "active", "value": false}]})",
       200, "alice", true},
      {"patch, other name in a value object with active", UpdateUser,
       R"({"Operations": [{"op": "replace",
                           "value": {"userName": "alice2@corp.example", "active": false}}]})",
       200, "alice", true},
      {"patch, other name alone", UpdateUser,
       R"({"Operations": [{"op": "replace", "path": "userName", "value": "alice2@corp.example"},
                          {"op": "replace", "path": "displayName", "value": "A"}]})",
       400, "", false},
      {"patch, name removed", UpdateUser,
       R"({"Operations": [{"op": "remove", "path": "userName"}]})", 400, "", false},
      {"put, same name in another domain", ReplaceUser,
       R"({"userName": "Alice@other.example", "active": true})", 200, "Alice@other.example", false},
      {"put, other name and active", ReplaceUser, R"({"userName": "bob@corp.example",
                                                      "active": true})",
       200, "alice", true},
      {"put, other name without active", ReplaceUser, R"({"userName": "bob@corp.example"})", 400,
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One call is expected in every row, including those that end in 400. The connector's result
    // is where the current name "alice" comes from, so a rename is judged after the update has
    // been sent.
    EXPECT_CALL(harness_.connector, UpdateUser(_, _, _))
        .WillOnce(Return(Found("ab12", true, "alice")));
    // Lines from earlier rows are still in the harness. Counting them first lets this row look at
    // its own lines only; otherwise an old audit line would satisfy it.
    const auto logged_before = harness_.lines().size();
    auto response =
        Call(c.handler, MakeRequest("PATCH", "/scim/v2/Users/ab12", c.body, {}, {{"id", "ab12"}}));
    // Kept in one local variable so that both iterators below belong to the same container.
    const auto lines = harness_.lines();
    const std::vector<std::string> logged(lines.begin() + static_cast<long>(logged_before),
                                          lines.end());
    if (c.status == 400) {
      // The name asked for is left out of the check, since the row that removes the name has none
      // to show.
      EXPECT_THAT(ExpectScimError(response, 400, "mutability"),
                  AllOf(StartsWith("The userName of user ab12 cannot change from alice to "),
                        EndsWith("an administrator's name follows its LDAP user")));
    } else {
      EXPECT_EQ(response.status, 200) << response.body;
      EXPECT_EQ(Json::parse(response.body)["userName"], c.user_name);
    }
    const auto audit = std::find_if(logged.begin(), logged.end(), [](const std::string& line) {
      return line.find("audit=true") != std::string::npos;
    });
    // Compares both ways, so an audit line in a row that should have none fails as well.
    EXPECT_EQ(audit != logged.end(), c.audited);
    if (audit != logged.end()) {
      EXPECT_THAT(*audit, AllOf(HasSubstr("msg=\"audit: rename alice refused\""),
                                HasSubstr("action=rename"), HasSubstr("outcome=refused"),
                                HasSubstr("cause=scim"), HasSubstr("requested_name="),
                                HasSubstr("subject=vorn")));
      // The audit line records the refusal. The separate warning tells an operator that the rest
      // of the request still took effect.
      EXPECT_THAT(logged, Contains(AllOf(HasSubstr("level=warning"),
                                         HasSubstr("the enabled state was applied"))));
    }
  }
}

TEST_F(UserHandlersTest, PatchFailuresOtherThan404) {
  // Only kRefused gives a 400 here. 422 arrives as kFailed and becomes a 500, although the same
  // number means 409 on a creation that fails with kConflict.
  for (const FailureCase& c : {FailureCase{422, ErrorKind::kFailed, 500, ""},
                               FailureCase{0, ErrorKind::kUnavailable, 500, ""},
                               FailureCase{502, ErrorKind::kFailed, 500, ""},
                               FailureCase{400, ErrorKind::kRefused, 400, "invalidValue"}}) {
    EXPECT_CALL(harness_.connector, UpdateUser(_, _, _))
        .WillOnce(Return(std::unexpected(platform::Error{"failed", c.kind, c.connector_status})));
    auto response = Call(UpdateUser, MakeRequest("PATCH", "/scim/v2/Users/ab12",
                                                 R"({"Operations":[]})", {}, {{"id", "ab12"}}));
    // The wording is left open, but each answer has to name the user concerned.
    EXPECT_THAT(ExpectScimError(response, c.status, c.scim_type), HasSubstr("ab12"))
        << c.connector_status;
  }
}

TEST_F(UserHandlersTest, DeleteFailuresKeepTheirMeaning) {
  // Azure AD takes 404 as done and 409 as final; it retries the 500s.
  const char* const failed = "Failed in deleting user ab12 through the connector";
  // The second row comes from the connector as 400 but with the kind kConflict, so it must become
  // 409. Passing the number through would lose the fact that several administrators matched.
  for (const FailureCase& c :
       {FailureCase{404, ErrorKind::kNotFound, 404, "", "User ab12 not found"},
        FailureCase{400, ErrorKind::kConflict, 409, "uniqueness",
                    "Several administrators match user ab12; none was deleted"},
        FailureCase{502, ErrorKind::kFailed, 500, "", failed},
        FailureCase{0, ErrorKind::kUnavailable, 500, "", failed}}) {
    EXPECT_CALL(harness_.connector, DeleteUser(_, _))
        .WillOnce(Return(std::unexpected(platform::Error{"failed", c.kind, c.connector_status})));
    auto response =
        Call(DeleteUser, MakeRequest("DELETE", "/scim/v2/Users/ab12", "", {}, {{"id", "ab12"}}));
    EXPECT_EQ(ExpectScimError(response, c.status, c.scim_type), c.detail) << c.connector_status;
  }
}

TEST_F(UserHandlersTest, DeleteSendsThePathIdAndWhoAsked) {
  // Both arguments are matched exactly: the id from the path and the default subject of Call. The
  // empty Result means success with nothing to return.
  EXPECT_CALL(harness_.connector, DeleteUser(std::string_view("ab12"), std::string_view("vorn")))
      .WillOnce(Return(platform::Result<>()));
  auto response =
      Call(DeleteUser, MakeRequest("DELETE", "/scim/v2/Users/ab12", "", {}, {{"id", "ab12"}}));
  // 204 means no content, so the body has to be empty, without even the newline that ends the
  // other answers.
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.body, "");
  EXPECT_THAT(harness_.last_line(), AllOf(HasSubstr("level=info"), HasSubstr("Delete user: ab12")));

  // This newer expectation takes the second delete, as the first one has been used up. The same
  // request now fails.
  EXPECT_CALL(harness_.connector, DeleteUser(_, _))
      .WillOnce(Return(std::unexpected(platform::Error{
          "got unexpected http status code for deleting a user: 500", ErrorKind::kFailed, 500})));
  response =
      Call(DeleteUser, MakeRequest("DELETE", "/scim/v2/Users/ab12", "", {}, {{"id", "ab12"}}));
  // The detail is not compared here; the test before this one checks its text. What counts is that
  // the log keeps the connector's message at error level.
  ExpectScimError(response, 500);
  EXPECT_THAT(harness_.last_line(),
              AllOf(HasSubstr("level=error"), HasSubstr("deleting a user: 500")));
}

}  // namespace
}  // namespace gateway::handlers
