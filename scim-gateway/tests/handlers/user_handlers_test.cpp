#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "elements/handlers.hpp"
#include "support/gateway_harness.hpp"

namespace elements {
namespace {

using gateway_test::Harness;
using gateway_test::MakeRequest;
using platform::json::Encode;
using ::testing::_;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::Property;
using ::testing::Return;

constexpr const char* kUserUrn = "urn:ietf:params:scim:schemas:core:2.0:User";
constexpr const char* kEnterpriseUrn = "urn:ietf:params:scim:schemas:extension:enterprise:2.0:User";

// A user as the connector client reports one.
UserObj Found(const std::string& id, bool active) {
  UserObj user;
  user.schemas = std::vector<std::string>{kUserUrn};
  user.id = Any::From(id);
  user.meta.resource_type = "User";
  user.active = Any(Json(active));
  return user;
}

std::string ScimErrorBody(int status, const std::string& detail, const std::string& type = "") {
  return "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:Error\"],\"status\":" +
         std::to_string(status) + ",\"detail\":\"" + detail + "\"" +
         (type.empty() ? "" : ",\"scimType\":\"" + type + "\"") + "}\n";
}

auto SelectsId(const std::string& id) {
  return Field(&UserObj::id, Property(&Any::AsString, std::optional<std::string>(id)));
}

class UserHandlersTest : public ::testing::Test {
 protected:
  using Function = void (*)(const Services&, Response&, Request&);

  Response Call(Function handler, Request request) {
    Response response;
    handler(harness_.services, response, request);
    return response;
  }

  static std::string ContentType(const Response& response) {
    return platform::http::FirstHeader(response.headers, "Content-Type").value_or("");
  }

  Harness harness_;
};

TEST_F(UserHandlersTest, FilterThatHitsAsksForTheQuotedValue) {
  for (const char* attribute : {"userName", "displayName"}) {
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
  EXPECT_THAT(
      harness_.lines().back(),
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
  EXPECT_TRUE(harness_.lines().empty());
}

TEST_F(UserHandlersTest, FilterItCannotEvaluateIsRefused) {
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
  for (int i = 1; i <= 12; ++i) twelve.push_back(Found("u" + std::to_string(i), i % 2 == 0));
  EXPECT_CALL(harness_.connector, GetUsers(SelectsId(""))).WillRepeatedly(Return(twelve));
  struct Case {
    const char* query;
    std::vector<std::string> ids;
    int start_index;
  };
  for (const Case& c : {Case{"count=5&startIndex=3", {"u3", "u4", "u5", "u6", "u7"}, 3},
                        Case{"count=2&startIndex=-4", {"u1", "u2"}, 1}, Case{"count=-1", {}, 1},
                        Case{"startIndex=12", {"u12"}, 12}, Case{"startIndex=13", {}, 13}}) {
    auto response = Call(GetUsers, MakeRequest("GET", std::string("/scim/v2/Users?") + c.query));
    ASSERT_EQ(response.status, 200) << c.query;
    const Json body = Json::parse(response.body);
    std::vector<std::string> ids;
    for (const Json& user : body["Resources"]) ids.push_back(user["id"]);
    EXPECT_EQ(ids, c.ids) << c.query;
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
  response = Call(GetUsers, MakeRequest("GET", "/scim/v2/Users?startIndex=1.5"));
  EXPECT_EQ(response.status, 400);
  EXPECT_THAT(response.body, HasSubstr("Failed in reading startIndex arg"));
}

TEST_F(UserHandlersTest, ConnectorFailureOnAListIs500) {
  EXPECT_CALL(harness_.connector, GetUsers(_))
      .WillOnce(
          Return(std::unexpected(ConnectorError{"got unexpected http status code: 502", 502})));
  auto response = Call(GetUsers, MakeRequest("GET", "/scim/v2/Users"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "");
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
  EXPECT_THAT(harness_.lines().back(), HasSubstr("get UsersById request"));

  EXPECT_CALL(harness_.connector, GetUsers(SelectsId("abc")))
      .WillOnce(Return(std::vector<UserObj>{}));
  response = Call(GetUserById, MakeRequest("GET", "/scim/v2/Users/abc", "", {}, {{"id", "abc"}}));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, ScimErrorBody(404, "User abc not found"));

  EXPECT_CALL(harness_.connector, GetUsers(SelectsId("abc")))
      .WillOnce(Return(std::unexpected(ConnectorError{"connection refused", 0})));
  response = Call(GetUserById, MakeRequest("GET", "/scim/v2/Users/abc", "", {}, {{"id", "abc"}}));
  EXPECT_EQ(response.status, 500);
  EXPECT_THAT(response.body, HasSubstr("\"status\":500"));
  EXPECT_THAT(harness_.lines().back(),
              AllOf(HasSubstr("level=error"), HasSubstr("connection refused")));
}

TEST_F(UserHandlersTest, PostCreatesAndKeepsTheFirstRemainingSchema) {
  EXPECT_CALL(
      harness_.connector,
      CreateUser(AllOf(
          Field(&UserObj::user_name,
                Property(&Any::AsString, std::optional<std::string>("alice@x.com"))),
          Field(&UserObj::active, Property(&Any::AsString, std::optional<std::string>("True"))))))
      .WillOnce([](const UserObj& user) -> ConnectorResult<UserObj> {
        UserObj created = user;  // as the connector client gives it back
        created.schemas->erase(created.schemas->begin());
        created.id = Any::From("ab12");
        return created;
      });
  const std::string body = std::string("{\"schemas\":[\"") + kUserUrn + "\",\"" + kEnterpriseUrn +
                           "\",\"urn:x\"],\"userName\":\"alice@x.com\",\"active\":\"True\","
                           "\"displayName\":\"Alice\",\"password\":\"pw\"}";
  auto response = Call(PostUser, MakeRequest("POST", "/scim/v2/Users", body));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(ContentType(response), "application/json");
  EXPECT_EQ(response.body,
            std::string("{\"schemas\":[\"") + kEnterpriseUrn +
                "\"],\"id\":\"ab12\",\"displayName\":\"Alice\",\"meta\":{\"resourceType\":\"\"},"
                "\"userName\":\"alice@x.com\",\"name\":{},\"active\":\"True\"}\n");
  EXPECT_THAT(harness_.printed(), ElementsAre("Created user: alice@x.com"));
}

TEST_F(UserHandlersTest, PostFailuresKeepTheirMeaning) {
  struct Case {
    int connector_status;
    int status;
    std::string body;
  };
  for (const Case& c :
       {Case{422, 409, ScimErrorBody(409, "User bob@x.com already exists", "uniqueness")},
        Case{400, 400, ""}, Case{0, 500, ""}, Case{502, 500, ""}}) {
    EXPECT_CALL(harness_.connector, CreateUser(_))
        .WillOnce(Return(std::unexpected(ConnectorError{"refused", c.connector_status})));
    auto response =
        Call(PostUser, MakeRequest("POST", "/scim/v2/Users", R"({"userName":"bob@x.com"})"));
    EXPECT_EQ(response.status, c.status) << c.connector_status;
    EXPECT_EQ(response.body, c.body) << c.connector_status;
    EXPECT_EQ(ContentType(response), "application/json");
  }
  EXPECT_TRUE(harness_.printed().empty());
}

TEST_F(UserHandlersTest, UndecodableBodiesAre400InvalidSyntax) {
  struct Case {
    void (*handler)(const Services&, Response&, Request&);
    const char* body;
  };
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
  EXPECT_CALL(harness_.connector, UpdateUser(_, _))
      .WillOnce(
          [](const UserObj& user, const UpdateOperation& message) -> ConnectorResult<UserObj> {
            EXPECT_EQ(ToJson(user), ToJson(UserObj{}));
            EXPECT_EQ(message.id, "ab12");
            EXPECT_EQ(message.operations.size(), 2u);
            EXPECT_EQ(Encode(ToJson(message.operations[0])),
                      "{\"op\":\"Replace\",\"path\":\"active\",\"value\":\"False\"}\n");
            EXPECT_EQ(Encode(ToJson(message.operations[1])),
                      "{\"op\":\"replace\",\"path\":\"displayName\",\"value\":\"Alice B\"}\n");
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
  EXPECT_THAT(harness_.lines().back(), HasSubstr("updated user: ab12"));
}

TEST_F(UserHandlersTest, PatchAndDeleteOfAnUnknownUserAre404) {
  EXPECT_CALL(harness_.connector, UpdateUser(_, _))
      .WillOnce(Return(std::unexpected(ConnectorError{"unexpected http status code: 404", 404})));
  auto response = Call(UpdateUser, MakeRequest("PATCH", "/scim/v2/Users/gone",
                                               R"({"Operations":[]})", {}, {{"id", "gone"}}));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, ScimErrorBody(404, "User gone not found"));

  EXPECT_CALL(harness_.connector, DeleteUser(_))
      .WillOnce(Return(std::unexpected(
          ConnectorError{"got unexpected http status code for deleting a user: 404", 404})));
  response =
      Call(DeleteUser, MakeRequest("DELETE", "/scim/v2/Users/gone", "", {}, {{"id", "gone"}}));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, ScimErrorBody(404, "User gone not found"));
}

TEST_F(UserHandlersTest, PatchFailuresOtherThan404) {
  struct Case {
    int connector_status;
    int status;
    const char* scim_type;
  };
  for (const Case& c :
       {Case{422, 500, nullptr}, Case{0, 500, nullptr}, Case{400, 400, "invalidValue"}}) {
    EXPECT_CALL(harness_.connector, UpdateUser(_, _))
        .WillOnce(Return(std::unexpected(ConnectorError{"failed", c.connector_status})));
    auto response = Call(UpdateUser, MakeRequest("PATCH", "/scim/v2/Users/ab12",
                                                 R"({"Operations":[]})", {}, {{"id", "ab12"}}));
    EXPECT_EQ(response.status, c.status) << c.connector_status;
    if (c.scim_type) {
      EXPECT_THAT(response.body, HasSubstr(c.scim_type));
    } else {
      EXPECT_EQ(response.body, "");
    }
  }
}

TEST_F(UserHandlersTest, DeleteSendsThePathIdAsUserName) {
  EXPECT_CALL(harness_.connector,
              DeleteUser(Field(&UserObj::user_name,
                               Property(&Any::AsString, std::optional<std::string>("ab12")))))
      .WillOnce(Return(ConnectorResult<>()));
  auto response =
      Call(DeleteUser, MakeRequest("DELETE", "/scim/v2/Users/ab12", "", {}, {{"id", "ab12"}}));
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.body, "");
  EXPECT_THAT(harness_.lines().back(),
              AllOf(HasSubstr("level=info"), HasSubstr("Delete user: ab12")));

  EXPECT_CALL(harness_.connector, DeleteUser(_))
      .WillOnce(Return(std::unexpected(
          ConnectorError{"got unexpected http status code for deleting a user: 500", 500})));
  response =
      Call(DeleteUser, MakeRequest("DELETE", "/scim/v2/Users/ab12", "", {}, {{"id", "ab12"}}));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "");
  EXPECT_THAT(harness_.lines().back(),
              AllOf(HasSubstr("level=error"), HasSubstr("deleting a user: 500")));
}

}  // namespace
}  // namespace elements
