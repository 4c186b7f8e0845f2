/*
 * Runs the SCIM user handlers against a mocked connector and checks both ends: what the connector
 * is asked, and what the client is answered and the log records. A test first sets its expectation
 * on the harness's connector, then builds a request and passes it through Call, since gMock needs
 * expectations in place before the mocked call happens. Connector failures come in as
 * platform::Error values, whose kind and status stand for what the connector client made of the
 * reply. The answers checked here give the client a fixed sentence, while the connector's own text
 * goes to the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scim/handlers.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"

namespace gateway::scim {
namespace {

using ::testing::Property;

constexpr const char* kUserUrn = "urn:ietf:params:scim:schemas:core:2.0:User";
constexpr const char* kEnterpriseUrn = "urn:ietf:params:scim:schemas:extension:enterprise:2.0:User";

// A user as the connector client reports one.
UserObj Found(const std::string& id, bool active) {
  // The user name stays unset, so the answers built from this user have no userName member. The
  // active flag is a JSON boolean here, unlike the text "True" that some request bodies send.
  UserObj user;
  user.schemas = std::vector<std::string>{kUserUrn};
  user.id = Any::From(id);
  user.meta.resource_type = "User";
  user.active = Any(Json(active));
  return user;
}

// The detail is inserted as it stands, so a caller must pass text already escaped for JSON, as the
// paging test does for the quotes around ten. An empty type leaves scimType out.
std::string ScimErrorBody(int status, const std::string& detail, const std::string& type = "") {
  return "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:Error\"],\"status\":" +
         std::to_string(status) + ",\"detail\":\"" + detail + "\"" +
         (type.empty() ? "" : ",\"scimType\":\"" + type + "\"") + "}\n";
}

// AsString gives an optional, so the expected text is wrapped to compare like with like. An id for
// which it yields no text matches nothing, not even SelectsId("").
auto SelectsId(const std::string& id) {
  return Field(&UserObj::id, Property(&Any::AsString, std::optional<std::string>(id)));
}

// A failed connector call and what the handler must answer for it.
struct FailureCase {
  // The cases use 0 where the connector could not be reached and so gave no HTTP status.
  int connector_status;
  ErrorKind kind;  // as the connector client reads that status
  int status;
  // Empty where the answer must carry no scimType.
  const char* scim_type;
  const char* detail = "";  // "" where a test checks only that the answer names the user
};

// GoogleTest builds a new fixture for each test, so expectations, log lines and printed lines do
// not leak from one test to the next. Within a test they add up, which is why many checks look at
// the last line.
class UserHandlersTest : public ::testing::Test {
 protected:
  using Function = scim::HandlerFunction*;

  // Calls the handler directly, with no routing in between. Path parameters such as the id must
  // therefore be given to MakeRequest by hand, and the method and path in the request do not
  // choose the handler.
  Response Call(Function handler, Request request) {
    Response response;
    handler(harness_.services, response, request);
    return response;
  }

  static std::string ContentType(const Response& response) {
    // A missing header reads as an empty text, so a comparison fails cleanly and no empty optional
    // is dereferenced.
    return platform::http::FirstHeader(response.headers, "Content-Type").value_or("");
  }

  Harness harness_;
};

TEST_F(UserHandlersTest, FilterThatHitsAsksForTheQuotedValue) {
  for (const char* attribute : {"userName", "displayName"}) {
    // Both attributes lead to the same lookup, with the filter's value passed as the id. WillOnce
    // also makes a second connector call within the same pass fail the test.
    EXPECT_CALL(harness_.connector, GetUsers(SelectsId("alice@x.com")))
        .WillOnce(Return(std::vector<UserObj>{Found("ab12", true)}));
    const std::string target =
        std::string("/scim/v2/Users?filter=") + attribute + "+eq+%22alice%40x.com%22";
    auto response = Call(GetUsers, MakeRequest("GET", target));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(ContentType(response), "application/json");
    EXPECT_EQ(response.body,
              "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:ListResponse\"],"
              "\"Resources\":[{\"schemas\":[\"urn:ietf:params:scim:schemas:core:2.0:User\"],"
              "\"id\":\"ab12\",\"meta\":{\"resourceType\":\"User\"},\"name\":{},\"active\":true}],"
              "\"startIndex\":1,\"totalResults\":1,\"itemsPerPage\":1}\n");
  }
  // The log keeps the URL as it was received, still encoded. It shows displayName because that was
  // the last pass of the loop.
  EXPECT_THAT(
      harness_.last_line(),
      AllOf(HasSubstr("level=info"), HasSubstr("get Users request"),
            HasSubstr("RequestURL=\"/scim/v2/Users?filter=displayName+eq+%22alice%40x.com%22\"")));
}

TEST_F(UserHandlersTest, FilterThatMissesIsAnEmptyListNotAnError) {
  EXPECT_CALL(harness_.connector, GetUsers(SelectsId("nobody")))
      .WillOnce(Return(std::vector<UserObj>{}));
  auto response =
      Call(GetUsers, MakeRequest("GET", "/scim/v2/Users?filter=userName%20eq%20%22nobody%22"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body,
            "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:ListResponse\"],"
            "\"Resources\":[],\"startIndex\":1,\"totalResults\":0,\"itemsPerPage\":0}\n");
  // A miss leaves no line in the log, unlike the hit in the test above.
  EXPECT_TRUE(harness_.lines().empty());
}

TEST_F(UserHandlersTest, FilterForAnEmptyNameFindsNobodyWithoutAskingTheConnector) {
  // An empty id asks the connector for every user.
  EXPECT_CALL(harness_.connector, GetUsers(_)).Times(0);
  // The empty value must be recognised with either encoding of the space and with spaces around
  // the whole filter.
  for (const char* filter :
       {"userName%20eq%20%22%22", "displayName+eq+%22%22", "%20userName%20eq%20%22%22%20"}) {
    auto response =
        Call(GetUsers, MakeRequest("GET", std::string("/scim/v2/Users?filter=") + filter));
    EXPECT_EQ(response.status, 200) << filter;
    EXPECT_EQ(ContentType(response), "application/json") << filter;
    EXPECT_EQ(response.body,
              "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:ListResponse\"],"
              "\"Resources\":[],\"startIndex\":1,\"totalResults\":0,\"itemsPerPage\":0}\n")
        << filter;
  }
}

TEST_F(UserHandlersTest, FilterThatDoesNotDecodeIsRefusedNotDropped) {
  // Dropped as absent, these would list every user.
  EXPECT_CALL(harness_.connector, GetUsers(_)).Times(0);
  // The first value has an escape that is not hexadecimal, the second ends in the middle of an
  // escape, and the third holds a bare semicolon. The readable count before the second filter must
  // not hide the error.
  for (const char* query :
       {"filter=userName%20eq%20%22a%ZZ%22", "count=5&filter=userName%20eq%20%22a%2",
        "filter=userName%20eq%20%22a;b%22"}) {
    auto response = Call(GetUsers, MakeRequest("GET", std::string("/scim/v2/Users?") + query));
    EXPECT_EQ(ExpectScimError(response, 400, "invalidFilter"),
              "The filter parameter is not correctly percent-encoded")
        << query;
  }
  EXPECT_THAT(harness_.last_line(),
              AllOf(HasSubstr("level=error"), HasSubstr("not correctly percent-encoded")));
}

TEST_F(UserHandlersTest, FilterItCannotEvaluateIsRefused) {
  // In order: an operator other than eq, two comparisons joined by or, a value with an escaped
  // quote inside, a filter that is present but empty, and an attribute that cannot be looked up.
  // The empty filter must not be taken for an absent one, which would list users.
  for (const char* filter :
       {"userName%20ne%20%22x%22", "userName%20eq%20%22a%22%20or%20userName%20eq%20%22b%22",
        "userName%20eq%20%22a%5C%22b%22", "", "active%20eq%20true"}) {
    auto response =
        Call(GetUsers, MakeRequest("GET", std::string("/scim/v2/Users?filter=") + filter));
    EXPECT_EQ(response.status, 400) << filter;
    EXPECT_THAT(response.body,
                AllOf(HasSubstr("\"status\":400"), HasSubstr("\"scimType\":\"invalidFilter\"")))
        << filter;
  }
}

TEST_F(UserHandlersTest, ListsArePagedAndCountEveryMatch) {
  std::vector<UserObj> twelve;
  // Users with an odd number are inactive, so the lists below also show that inactive users are
  // counted and returned.
  for (int i = 1; i <= 12; ++i) twelve.push_back(Found("u" + std::to_string(i), i % 2 == 0));
  // Without a filter the handler asks with an empty id, which means every user. The paging is thus
  // done by the handler on the full list, once for each case.
  EXPECT_CALL(harness_.connector, GetUsers(SelectsId(""))).WillRepeatedly(Return(twelve));
  struct Case {
    const char* query;
    std::vector<std::string> ids;
    int start_index;
  };
  // Positions count from 1: startIndex 3 with count 5 gives u3 to u7. A start below 1 is raised to
  // 1, a negative count gives an empty page, and a start past the end gives an empty page that
  // still reports 13.
  for (const Case& c : {Case{"count=5&startIndex=3", {"u3", "u4", "u5", "u6", "u7"}, 3},
                        Case{"count=2&startIndex=-4", {"u1", "u2"}, 1}, Case{"count=-1", {}, 1},
                        Case{"startIndex=12", {"u12"}, 12}, Case{"startIndex=13", {}, 13}}) {
    auto response = Call(GetUsers, MakeRequest("GET", std::string("/scim/v2/Users?") + c.query));
    ASSERT_EQ(response.status, 200) << c.query;
    const Json body = Json::parse(response.body);
    std::vector<std::string> ids;
    for (const Json& user : body["Resources"]) ids.push_back(user["id"]);
    EXPECT_EQ(ids, c.ids) << c.query;
    // The total stays 12 whatever the page, while itemsPerPage is the number of users really
    // returned: startIndex=12 gives 1, not the requested or default page size.
    EXPECT_EQ(body["totalResults"], 12) << c.query;
    EXPECT_EQ(body["itemsPerPage"], c.ids.size()) << c.query;
    EXPECT_EQ(body["startIndex"], c.start_index) << c.query;
  }
}

TEST_F(UserHandlersTest, UnreadablePagingIs400NamingTheParameter) {
  auto response = Call(GetUsers, MakeRequest("GET", "/scim/v2/Users?count=ten"));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body,
            ScimErrorBody(400,
                          "Failed in reading count arg from request.args: parsing \\\"ten\\\": "
                          "invalid syntax",
                          "invalidValue"));
  // Paging values must be whole numbers, so 1.5 is refused and not rounded.
  response = Call(GetUsers, MakeRequest("GET", "/scim/v2/Users?startIndex=1.5"));
  EXPECT_EQ(response.status, 400);
  EXPECT_THAT(response.body, HasSubstr("Failed in reading startIndex arg"));
}

TEST_F(UserHandlersTest, ConnectorFailureOnAListIs500WithAScimError) {
  for (const char* target : {"/scim/v2/Users", "/scim/v2/Users?filter=userName+eq+%22a%22"}) {
    // gMock tries the newest matching expectation first, so each pass is served by its own and not
    // by the used-up one of the pass before.
    EXPECT_CALL(harness_.connector, GetUsers(_))
        .WillOnce(Return(std::unexpected(
            platform::Error{"got unexpected http status code: 502", ErrorKind::kFailed, 502})));
    auto response = Call(GetUsers, MakeRequest("GET", target));
    // ExpectScimError checks the status and type and hands back the detail for comparison. The
    // connector's 502 shows up in the log line below, not in this sentence.
    EXPECT_EQ(ExpectScimError(response, 500), "Failed in reading users from the connector")
        << target;
    EXPECT_THAT(harness_.last_line(),
                AllOf(HasSubstr("level=error"), HasSubstr("status code: 502")));
  }
}

TEST_F(UserHandlersTest, GetByIdAnswersOneUserOr404Or500) {
  EXPECT_CALL(harness_.connector, GetUsers(SelectsId("ab12")))
      .WillOnce(Return(std::vector<UserObj>{Found("ab12", false)}));
  auto response =
      Call(GetUserById, MakeRequest("GET", "/scim/v2/Users/ab12", "", {}, {{"id", "ab12"}}));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body,
            "{\"schemas\":[\"urn:ietf:params:scim:schemas:core:2.0:User\"],\"id\":\"ab12\","
            "\"meta\":{\"resourceType\":\"User\"},\"name\":{},\"active\":false}\n");
  EXPECT_THAT(harness_.last_line(), HasSubstr("get UsersById request"));

  // A successful call with an empty list means that the user does not exist, which is a 404.
  EXPECT_CALL(harness_.connector, GetUsers(SelectsId("abc")))
      .WillOnce(Return(std::vector<UserObj>{}));
  response = Call(GetUserById, MakeRequest("GET", "/scim/v2/Users/abc", "", {}, {{"id", "abc"}}));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, ScimErrorBody(404, "User abc not found"));

  // A failed call says nothing about whether the user exists, so the same id must now give 500. A
  // 404 here would tell the client that the user is gone.
  EXPECT_CALL(harness_.connector, GetUsers(SelectsId("abc")))
      .WillOnce(
          Return(std::unexpected(platform::Error{"connection refused", ErrorKind::kUnavailable})));
  response = Call(GetUserById, MakeRequest("GET", "/scim/v2/Users/abc", "", {}, {{"id", "abc"}}));
  EXPECT_EQ(ExpectScimError(response, 500), "Failed in reading user abc from the connector");
  EXPECT_THAT(harness_.last_line(),
              AllOf(HasSubstr("level=error"), HasSubstr("connection refused")));
}

TEST_F(UserHandlersTest, PostCreatesAndKeepsTheFirstRemainingSchema) {
  // The active value must reach the connector as the text "True", not turned into a boolean.
  EXPECT_CALL(
      harness_.connector,
      CreateUser(AllOf(Field(&UserObj::user_name,
                             Property(&Any::AsString, std::optional<std::string>("alice@x.com"))),
                       Field(&UserObj::active,
                             Property(&Any::AsString, std::optional<std::string>("True")))),
                 _))
      .WillOnce([](const UserObj& user, std::string_view) -> platform::Result<UserObj> {
        // The erase relies on schemas being set and not empty, which the request body below
        // ensures with its three entries.
        UserObj created = user;  // as the connector client gives it back
        created.schemas->erase(created.schemas->begin());
        created.id = Any::From("ab12");
        return created;
      });
  // The schemas shrink in two steps: the body sends core, enterprise and urn:x, the mocked
  // connector client drops core, and the handler answers with just the first of the remaining two,
  // enterprise.
  const std::string body = std::string("{\"schemas\":[\"") + kUserUrn + "\",\"" + kEnterpriseUrn +
                           "\",\"urn:x\"],\"userName\":\"alice@x.com\",\"active\":\"True\","
                           "\"displayName\":\"Alice\",\"password\":\"pw\"}";
  auto response = Call(PostUser, MakeRequest("POST", "/scim/v2/Users", body));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(ContentType(response), "application/json");
  // The password from the body does not appear in the answer. The resource type is empty because
  // the body had no meta, and the id comes from the connector's reply.
  EXPECT_EQ(response.body,
            std::string("{\"schemas\":[\"") + kEnterpriseUrn +
                "\"],\"id\":\"ab12\",\"displayName\":\"Alice\",\"meta\":{\"resourceType\":\"\"},"
                "\"userName\":\"alice@x.com\",\"name\":{},\"active\":\"True\"}\n");
  // This goes to the printed output, which the harness collects apart from the log lines.
  EXPECT_THAT(harness_.printed(), ElementsAre("Created user: alice@x.com"));
}

TEST_F(UserHandlersTest, PostFailuresKeepTheirMeaning) {
  // 502 (the management center could not be read) must stay retryable for Azure AD: never 4xx.
  const char* const failed = "Failed in creating user bob@x.com through the connector";
  // The kind carries meaning that the number does not: a connector 400 is a refusal here but a
  // conflict in the delete test. Of these cases, just the conflict and the refusal become 4xx, and
  // the other three share one detail.
  for (const FailureCase& c :
       {FailureCase{422, ErrorKind::kConflict, 409, "uniqueness", "User bob@x.com already exists"},
        FailureCase{
            400, ErrorKind::kRefused, 400, "invalidValue",
            "The connector refused to create user bob@x.com (for example, there is no LDAP user "
            "of that name)"},
        FailureCase{0, ErrorKind::kUnavailable, 500, "", failed},
        FailureCase{502, ErrorKind::kFailed, 500, "", failed},
        FailureCase{500, ErrorKind::kFailed, 500, "", failed}}) {
    // The message imitates raw connector output. Comparing the whole detail below proves that none
    // of it reaches the client, and the log check proves that it is kept for the operator.
    EXPECT_CALL(harness_.connector, CreateUser(_, _))
        .WillOnce(Return(std::unexpected(platform::Error{
            "unexpected body {\"raw\":\"connector text\"}", c.kind, c.connector_status})));
    auto response =
        Call(PostUser, MakeRequest("POST", "/scim/v2/Users", R"({"userName":"bob@x.com"})"));
    EXPECT_EQ(ExpectScimError(response, c.status, c.scim_type), c.detail) << c.connector_status;
    EXPECT_THAT(harness_.last_line(),
                AllOf(HasSubstr("level=error"), HasSubstr("unexpected body")));
  }
  // After nothing but failures, no line may claim that a user was created.
  EXPECT_TRUE(harness_.printed().empty());
}

TEST_F(UserHandlersTest, UndecodableBodiesAre400InvalidSyntax) {
  struct Case {
    scim::HandlerFunction* handler;
    const char* body;
  };
  // Each handler gets one body that is not JSON and one that is valid JSON of the wrong shape, and
  // both must give the same error type. The method is PATCH even for PostUser, which makes no
  // difference because Call does not route.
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
  EXPECT_CALL(harness_.connector, UpdateUser(_, _, _))
      .WillOnce([](const UserObj& user, const UpdateOperation& message,
                   std::string_view) -> platform::Result<UserObj> {
        // The user argument is empty on a PATCH: the id and the changes travel in the message
        // alone.
        EXPECT_EQ(ToJson(user), ToJson(UserObj{}));
        // The body says "other", but the id from the path wins, so a body cannot redirect the
        // change to another user.
        EXPECT_EQ(message.id, "ab12");
        EXPECT_EQ(message.operations.size(), 2u);
        // The capital in Replace and the text "False" must pass through as received, with no
        // tidying on the way.
        EXPECT_EQ(Encode(ToJson(message.operations[0])),
                  "{\"op\":\"Replace\",\"path\":\"active\",\"value\":\"False\"}\n");
        EXPECT_EQ(Encode(ToJson(message.operations[1])),
                  "{\"op\":\"replace\",\"path\":\"displayName\",\"value\":\"Alice B\"}\n");
        // The answer is built from what the connector returns, not from the operations sent, so
        // this object decides the body checked below.
        UserObj updated = Found("ab12", false);
        updated.display_name = Any::From("Alice B");
        return updated;
      });
  auto response = Call(UpdateUser, MakeRequest("PATCH", "/scim/v2/Users/ab12",
                                               R"({"id":"other","Operations":[
      {"op":"Replace","path":"active","value":"False"},
      {"op":"replace","path":"displayName","value":"Alice B"}]})",
                                               {}, {{"id", "ab12"}}));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(ContentType(response), "application/json");
  EXPECT_EQ(response.body,
            "{\"schemas\":[\"urn:ietf:params:scim:schemas:core:2.0:User\"],\"id\":\"ab12\","
            "\"displayName\":\"Alice B\",\"meta\":{\"resourceType\":\"User\"},\"name\":{},"
            "\"active\":false}\n");
  EXPECT_THAT(harness_.last_line(), HasSubstr("updated user: ab12"));
}

TEST_F(UserHandlersTest, PatchAndDeleteOfAnUnknownUserAre404) {
  // An empty list of operations is a valid body and still goes to the connector, which is how the
  // unknown user comes to light.
  EXPECT_CALL(harness_.connector, UpdateUser(_, _, _))
      .WillOnce(Return(std::unexpected(
          platform::Error{"unexpected http status code: 404", ErrorKind::kNotFound, 404})));
  auto response = Call(UpdateUser, MakeRequest("PATCH", "/scim/v2/Users/gone",
                                               R"({"Operations":[]})", {}, {{"id", "gone"}}));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, ScimErrorBody(404, "User gone not found"));

  // For a delete the 404 likewise comes from the connector's error, and the client gets the same
  // wording as for a PATCH.
  EXPECT_CALL(harness_.connector, DeleteUser(_, _))
      .WillOnce(Return(std::unexpected(platform::Error{
          "got unexpected http status code for deleting a user: 404", ErrorKind::kNotFound, 404})));
  response =
      Call(DeleteUser, MakeRequest("DELETE", "/scim/v2/Users/gone", "", {}, {{"id", "gone"}}));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, ScimErrorBody(404, "User gone not found"));
}

TEST_F(UserHandlersTest, PatchFailuresOtherThan404) {
  // A 422 is a plain failure here and gives 500, whereas the create test has it as a conflict that
  // gives 409. The refusal is the one case that becomes a 4xx.
  for (const FailureCase& c : {FailureCase{422, ErrorKind::kFailed, 500, ""},
                               FailureCase{0, ErrorKind::kUnavailable, 500, ""},
                               FailureCase{502, ErrorKind::kFailed, 500, ""},
                               FailureCase{400, ErrorKind::kRefused, 400, "invalidValue"}}) {
    EXPECT_CALL(harness_.connector, UpdateUser(_, _, _))
        .WillOnce(Return(std::unexpected(platform::Error{"failed", c.kind, c.connector_status})));
    auto response = Call(UpdateUser, MakeRequest("PATCH", "/scim/v2/Users/ab12",
                                                 R"({"Operations":[]})", {}, {{"id", "ab12"}}));
    // The wording is left open and just the user's id is required in it, so these cases leave
    // detail at its default.
    EXPECT_THAT(ExpectScimError(response, c.status, c.scim_type), HasSubstr("ab12"))
        << c.connector_status;
  }
}

TEST_F(UserHandlersTest, DeleteFailuresKeepTheirMeaning) {
  // Azure AD takes 404 as done and 409 as final; it retries the 500s.
  const char* const failed = "Failed in deleting user ab12 through the connector";
  // The 400 comes with the conflict kind because the name matched several administrators. It must
  // become 409 and not a plain 400, and the detail has to make clear that nothing was deleted.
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

TEST_F(UserHandlersTest, DeleteSendsThePathIdAsUserName) {
  // Deleting names the user through user_name, although the value comes from the path's id. The
  // lookups elsewhere in these tests put it in id instead.
  EXPECT_CALL(harness_.connector,
              DeleteUser(Field(&UserObj::user_name,
                               Property(&Any::AsString, std::optional<std::string>("ab12"))),
                         _))
      .WillOnce(Return(platform::Result<>()));
  auto response =
      Call(DeleteUser, MakeRequest("DELETE", "/scim/v2/Users/ab12", "", {}, {{"id", "ab12"}}));
  // Success is 204, which has no content, so the body must stay empty.
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.body, "");
  EXPECT_THAT(harness_.last_line(), AllOf(HasSubstr("level=info"), HasSubstr("Delete user: ab12")));

  // This newer expectation takes precedence over the used-up one above, so the second delete gets
  // the failure.
  EXPECT_CALL(harness_.connector, DeleteUser(_, _))
      .WillOnce(Return(std::unexpected(platform::Error{
          "got unexpected http status code for deleting a user: 500", ErrorKind::kFailed, 500})));
  response =
      Call(DeleteUser, MakeRequest("DELETE", "/scim/v2/Users/ab12", "", {}, {{"id", "ab12"}}));
  // The returned detail is not needed here: the status and the form of the error are checked
  // inside the call.
  ExpectScimError(response, 500);
  // The last line must now be the error with the connector's text, not another success line for
  // ab12.
  EXPECT_THAT(harness_.last_line(),
              AllOf(HasSubstr("level=error"), HasSubstr("deleting a user: 500")));
}

}  // namespace
}  // namespace gateway::scim
