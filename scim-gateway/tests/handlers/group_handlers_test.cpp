/*
 * Calls the group handlers directly, with no router or token check in between, against a mocked
 * connector, and pins both what reaches the connector and what is answered. The fixture's
 * constructor installs echoing defaults, so an expectation without an action checks the arguments
 * and still yields a usable result. Tests that need a failure add a newer expectation, which gMock
 * tries before the older ones. Full bodies are compared to the byte, key order and final newline
 * included.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handlers/handlers.hpp"
#include "support/gateway_harness.hpp"
#include "support/test_names.hpp"

namespace gateway::handlers {
namespace {

constexpr const char* kGroupUrn = "urn:ietf:params:scim:schemas:core:2.0:Group";

// The group operations of the product answer with what they are given.
class GroupHandlersTest : public ::testing::Test {
 protected:
  GroupHandlersTest() {
    // ON_CALL supplies a result but demands no call. The echo puts the Group the handler built
    // into the answer: a lookup for the display name Admins comes back as a list of one group
    // named Admins.
    ON_CALL(harness_.connector, GetGroup(_)).WillByDefault([](const Group& group) {
      return platform::Result<std::vector<Group>>(std::vector<Group>{group});
    });
    ON_CALL(harness_.connector, CreateGroup(_)).WillByDefault([](const Group& group) {
      return platform::Result<Group>(group);
    });
    // The operation is dropped, so what an update answers reflects the Group argument alone; the
    // tests check the operation's id with a matcher instead.
    ON_CALL(harness_.connector, UpdateGroup(_, _))
        .WillByDefault([](const Group& group, const UpdateOperation&) {
          return platform::Result<Group>(group);
        });
    ON_CALL(harness_.connector, DeleteGroup(_)).WillByDefault(Return(platform::Result<>()));
  }

  using Function = ResourceHandler*;
  Response Call(Function handler, Request request) {
    Response response;
    handler(harness_.services, response, request, "vorn");
    return response;
  }

  Harness harness_;
};

TEST_F(GroupHandlersTest, ListEchoesTheFilteredName) {
  // Neither expectation states a count, so each must be met exactly once. Their matchers exclude
  // each other: the filtered request meets Admins, the one without a filter meets the empty name.
  EXPECT_CALL(harness_.connector, GetGroup(Field(&Group::display_name, "Admins")));
  EXPECT_CALL(harness_.connector, GetGroup(Field(&Group::display_name, "")));
  auto response =
      Call(GetGroups, MakeRequest("GET", "/scim/v2/Groups?filter=displayName+eq+%22Admins%22"));
  EXPECT_EQ(response.status, 200);
  // No id key appears because the echoed group has none, whereas an unset externalId is written as
  // an empty string. Both totals are 1 because the echo returns a single group.
  EXPECT_EQ(response.body,
            std::string("{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:ListResponse\"],"
                        "\"Resources\":[{\"schemas\":[\"") +
                kGroupUrn +
                "\"],\"externalId\":\"\",\"displayName\":\"Admins\",\"meta\":{\"resourceType\":"
                "\"\"}}],\"startIndex\":1,\"totalResults\":1,\"itemsPerPage\":1}\n");

  response = Call(GetGroups, MakeRequest("GET", "/scim/v2/Groups"));
  EXPECT_EQ(response.status, 200);
  EXPECT_THAT(response.body, HasSubstr("\"displayName\":\"\""));
}

TEST_F(GroupHandlersTest, UnreadablePagingIs400) {
  auto response = Call(GetGroups, MakeRequest("GET", "/scim/v2/Groups?startIndex=x"));
  EXPECT_EQ(response.status, 400);
  EXPECT_THAT(response.body, HasSubstr("\"scimType\":\"invalidValue\""));
}

TEST_F(GroupHandlersTest, GetByIdAnswersOneGroupObject) {
  // The id from the path is looked up as a display name, so the echoed group carries g1 in
  // displayName and has no id.
  EXPECT_CALL(harness_.connector, GetGroup(Field(&Group::display_name, "g1")));
  auto response =
      Call(GetGroupById, MakeRequest("GET", "/scim/v2/Groups/g1", "", {}, {{"id", "g1"}}));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, std::string("{\"schemas\":[\"") + kGroupUrn +
                               "\"],\"externalId\":\"\",\"displayName\":\"g1\","
                               "\"meta\":{\"resourceType\":\"\"}}\n");

  EXPECT_CALL(harness_.connector, GetGroup(_)).WillOnce(Return(platform::Fail("connector gone")));
  response = Call(GetGroupById, MakeRequest("GET", "/scim/v2/Groups/g1", "", {}, {{"id", "g1"}}));
  EXPECT_EQ(response.status, 500);
}

TEST_F(GroupHandlersTest, CreateEchoesWithTheGroupSchemaOnly) {
  // The schemas sent, urn:other, must be replaced before the connector sees the group, not just in
  // the answer. The implied count of one also fails the test if the malformed request further down
  // gets as far as the connector.
  EXPECT_CALL(harness_.connector, CreateGroup(Field(&Group::schemas, ElementsAre(kGroupUrn))));
  auto response = Call(CreateGroup, MakeRequest("POST", "/scim/v2/Groups",
                                                R"({"schemas":["urn:other"],"displayName":"Admins",
      "externalId":"e1","members":[{"value":"u1"}]})"));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, std::string("{\"schemas\":[\"") + kGroupUrn +
                               "\"],\"externalId\":\"e1\",\"displayName\":\"Admins\","
                               "\"meta\":{\"resourceType\":\"\"}}\n");
  ASSERT_EQ(harness_.printed().size(), 1u);
  EXPECT_THAT(harness_.printed()[0], HasSubstr("DisplayName:Admins"));

  // This is well-formed JSON with a wrong type: a number where a string is needed is refused like
  // a syntax error.
  response = Call(CreateGroup, MakeRequest("POST", "/scim/v2/Groups", R"({"displayName":5})"));
  EXPECT_EQ(response.status, 400);
  EXPECT_THAT(response.body, HasSubstr("\"scimType\":\"invalidSyntax\""));
}

TEST_F(GroupHandlersTest, UpdateAnswersTheGroupWithThePathId) {
  // The id x in the body loses to g1 from the path, in both arguments. The PATCH fills in no other
  // visible field of the group, hence the empty displayName in the answer.
  EXPECT_CALL(harness_.connector,
              UpdateGroup(Field(&Group::id, "g1"), Field(&UpdateOperation::id, "g1")));
  auto response = Call(
      UpdateGroup,
      MakeRequest(
          "PATCH", "/scim/v2/Groups/g1",
          R"({"id":"x","Operations":[{"op":"add","path":"members","value":[{"value":"u1"}]}]})", {},
          {{"id", "g1"}}));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, std::string("{\"schemas\":[\"") + kGroupUrn +
                               "\"],\"id\":\"g1\",\"externalId\":\"\",\"displayName\":\"\","
                               "\"meta\":{\"resourceType\":\"\"}}\n");

  response = Call(UpdateGroup, MakeRequest("PATCH", "/scim/v2/Groups/g1", "{", {}, {{"id", "g1"}}));
  EXPECT_EQ(response.status, 400);
}

// A PUT carries the whole group: it is answered back, with the path's id and the Group schema.
TEST_F(GroupHandlersTest, ReplaceAnswersTheGroupSentWithThePathId) {
  // PUT goes through the connector's UpdateGroup just as PATCH does, with the sent fields in the
  // group and the path's id in the operation as well.
  EXPECT_CALL(harness_.connector,
              UpdateGroup(AllOf(Field(&Group::id, "g1"), Field(&Group::display_name, "Admins")),
                          Field(&UpdateOperation::id, "g1")));
  auto response = Call(ReplaceGroup, MakeRequest("PUT", "/scim/v2/Groups/g1",
                                                 R"({"schemas":["urn:other"],"id":"x",
      "displayName":"Admins","externalId":"e1","members":[{"value":"u1"}]})",
                                                 {}, {{"id", "g1"}}));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, std::string("{\"schemas\":[\"") + kGroupUrn +
                               "\"],\"id\":\"g1\",\"externalId\":\"e1\",\"displayName\":"
                               "\"Admins\",\"meta\":{\"resourceType\":\"\"}}\n");
  ASSERT_EQ(harness_.printed().size(), 1u);
  EXPECT_THAT(harness_.printed()[0], AllOf(HasSubstr("ID:g1"), HasSubstr("DisplayName:Admins")));

  // [1] parses as JSON but is not an object, so it is refused before UpdateGroup is reached a
  // second time.
  response =
      Call(ReplaceGroup, MakeRequest("PUT", "/scim/v2/Groups/g1", "[1]", {}, {{"id", "g1"}}));
  EXPECT_EQ(response.status, 400);
  EXPECT_THAT(response.body, HasSubstr("\"scimType\":\"invalidSyntax\""));
}

TEST_F(GroupHandlersTest, DeleteIs204Or500) {
  // No action is given, so the default's empty success result is what turns into 204 without a
  // body.
  EXPECT_CALL(harness_.connector, DeleteGroup(Field(&Group::id, "g1")));
  auto response =
      Call(DeleteGroup, MakeRequest("DELETE", "/scim/v2/Groups/g1", "", {}, {{"id", "g1"}}));
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.body, "");

  EXPECT_CALL(harness_.connector, DeleteGroup(_)).WillOnce(Return(platform::Fail("x")));
  response = Call(DeleteGroup, MakeRequest("DELETE", "/scim/v2/Groups/g1", "", {}, {{"id", "g1"}}));
  EXPECT_EQ(response.status, 500);
}

TEST_F(GroupHandlersTest, ConnectorFailuresAre500WithAScimError) {
  // Two cases, the list and the single group, read through GetGroup, hence WillRepeatedly; the
  // other calls are reached by one case each.
  EXPECT_CALL(harness_.connector, GetGroup(_)).WillRepeatedly(Return(platform::Fail("gone")));
  EXPECT_CALL(harness_.connector, CreateGroup(_)).WillOnce(Return(platform::Fail("gone")));
  EXPECT_CALL(harness_.connector, UpdateGroup(_, _)).WillOnce(Return(platform::Fail("gone")));
  EXPECT_CALL(harness_.connector, DeleteGroup(_)).WillOnce(Return(platform::Fail("gone")));
  struct Case {
    Function handler;
    const char* method;
    const char* body;
    const char* detail;
  };
  // A list that could not be read is not an empty list.
  for (const Case& c :
       {Case{GetGroups, "GET", "", "Failed in reading groups"},
        Case{GetGroupById, "GET", "", "Failed in reading group g1"},
        Case{CreateGroup, "POST", R"({"displayName":"g1"})", "Failed in creating group g1"},
        Case{UpdateGroup, "PATCH", R"({"Operations":[]})", "Failed in updating group g1"},
        Case{DeleteGroup, "DELETE", "", "Failed in deleting group g1"}}) {
    // The log grows across the loop, so each case compares with the count taken just before it:
    // one failure, one more line.
    const std::size_t logged = harness_.lines().size();
    auto response =
        Call(c.handler, MakeRequest(c.method, "/scim/v2/Groups/g1", c.body, {}, {{"id", "g1"}}));
    EXPECT_EQ(ExpectScimError(response, 500), c.detail);
    EXPECT_EQ(harness_.lines().size(), logged + 1) << c.detail;
  }
}

}  // namespace
}  // namespace gateway::handlers
