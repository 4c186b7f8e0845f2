/*
 * Pins the JSON form of the SCIM resources by sending bodies in through DecodeInto and comparing
 * what ToJson and Encode give back as whole strings. Member order, escaping and the closing
 * newline are therefore part of the contract, and a reordering that is harmless as JSON fails
 * here. DecodeInto fills an object the test already holds and returns a result that tests false on
 * failure, so what the object held beforehand shows through wherever the body is silent. The dump
 * and plain renderings are a second, non-JSON form with rules of their own.
 */
#include "scim/resources.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "support/test_names.hpp"

namespace gateway::scim {
namespace {

// A User with its schema, an empty id, its type and inactive; absent members are left out.
UserObj Inactive() {
  UserObj user;
  user.schemas = UserSchemas();
  // An empty text still counts as a value, so it is written as "id":"". A member whose Any was not
  // set, such as displayName here, is left out of the output.
  user.id = Any::From("");
  user.meta.resource_type = "User";
  user.active = Any(Json(false));
  return user;
}

TEST(UserJson, AUserIsWrittenByteForByte) {
  // The name object is written as {} even with nothing in it, unlike the unset Any members around
  // it.
  EXPECT_EQ(Encode(ToJson(Inactive())),
            "{\"schemas\":[\"urn:ietf:params:scim:schemas:core:2.0:User\"],\"id\":\"\","
            "\"meta\":{\"resourceType\":\"User\"},\"name\":{},\"active\":false}\n");
}

TEST(UserJson, AnyValuesComeBackAsReceivedInDeclarationOrder) {
  UserObj user;
  // USERNAME fills userName, so keys match whatever their case. The unknown member emails is
  // dropped, and a null familyName counts as absent.
  ASSERT_TRUE(DecodeInto(R"({"active":"True","USERNAME":"a<b>&c@x.com","externalId":1.0,
      "name":{"givenName":"Al","familyName":null},"emails":[{"value":"x"}],
      "meta":{"resourceType":"User"},"displayName":{"nested":[1,2.5]},"id":false})",
                         user));
  EXPECT_EQ(Encode(ToJson(user)),
            "{\"schemas\":null,\"id\":false,\"displayName\":{\"nested\":[1,2.5]},"
            "\"externalId\":1,\"meta\":{\"resourceType\":\"User\"},"
            "\"userName\":\"a\\u003cb\\u003e\\u0026c@x.com\",\"name\":{\"givenName\":\"Al\"},"
            "\"active\":\"True\"}\n");
}

TEST(UserJson, OnlyTheFirstDocumentIsReadAndNullChangesNothing) {
  UserObj user = Inactive();
  // A null document succeeds and leaves the object as it was, so the comparison is with the
  // prefilled user and not with an empty one.
  ASSERT_TRUE(DecodeInto("null", user));
  EXPECT_EQ(ToJson(user), ToJson(Inactive()));

  ASSERT_TRUE(DecodeInto(R"({"userName":"first"} {"userName":"second"})", user));
  EXPECT_EQ(user.user_name.AsString(), "first");
}

TEST(UserJson, WrongTypesAndBrokenBodiesAreErrors) {
  // The cases cover a wrong container, one wrong element inside a right container, a wrong type
  // one level down, a top level that is no object, an empty body and a truncated one.
  for (const char* body :
       {R"({"schemas":{"a":1}})", R"({"schemas":["a",1]})", R"({"meta":"User"})",
        R"({"name":"Al"})", R"({"meta":{"resourceType":5}})", "[1]", "", "{\"userName\":"}) {
    UserObj user;
    EXPECT_FALSE(DecodeInto(body, user)) << body;
  }
}

TEST(UserJson, DecodingErrorsDoNotQuoteTheBody) {
  UserObj user;
  // The body breaks off inside the password's text, so the parser fails while it is reading the
  // secret. The message must still say something, but without that text.
  auto decoded = DecodeInto(R"({"userName":"a","password":"s3cret)", user);
  ASSERT_FALSE(decoded);
  EXPECT_THAT(decoded.error().message, ::testing::Not(::testing::HasSubstr("s3cret")));
  EXPECT_FALSE(decoded.error().message.empty());
}

TEST(GroupJson, TemplateHasNoIdAndNoMember) {
  // Empty externalId and displayName are written for a group, while id and member stay out until
  // they are set.
  EXPECT_EQ(Encode(ToJson(GroupTemplate())),
            "{\"schemas\":[\"urn:ietf:params:scim:schemas:core:2.0:Group\"],\"externalId\":\"\","
            "\"displayName\":\"\",\"meta\":{\"resourceType\":\"\"}}\n");
}

TEST(GroupJson, ReadsMemberButNotScimMembers) {
  Group group = GroupTemplate();
  // The body names no schemas, so those of the template remain. ID is matched in any case, but
  // "members" is a different key from "member" and its content is dropped.
  ASSERT_TRUE(DecodeInto(
      R"({"displayName":"Admins","members":[{"value":"u1"}],"ID":"g1","member":["u2"]})", group));
  EXPECT_EQ(Encode(ToJson(group)),
            "{\"schemas\":[\"urn:ietf:params:scim:schemas:core:2.0:Group\"],\"id\":\"g1\","
            "\"externalId\":\"\",\"displayName\":\"Admins\",\"meta\":{\"resourceType\":\"\"},"
            "\"member\":[\"u2\"]}\n");
  // The dump prints an empty value as nothing, which is why ExternalId: is followed directly by
  // the separating space.
  EXPECT_EQ(DumpGroup(group),
            "{Schemas:[urn:ietf:params:scim:schemas:core:2.0:Group] ID:g1 ExternalId: "
            "DisplayName:Admins Meta:{ResourceType:} Member:[u2]}");
}

TEST(GroupJson, WrongTypesAreErrors) {
  // Groups are stricter than users: a number as displayName is refused here, whereas a user keeps
  // any JSON value in that member.
  for (const char* body :
       {R"({"displayName":5})", R"({"schemas":{}})", R"({"member":"u1"})", R"({"id":[]})"}) {
    Group group = GroupTemplate();
    EXPECT_FALSE(DecodeInto(body, group)) << body;
  }
}

TEST(UpdateOperationJson, ReadsOperationsInEitherCaseWithAnyValues) {
  for (const char* key : {"Operations", "operations"}) {
    UpdateOperation message;
    const std::string body =
        std::string(R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:PatchOp"],)") + "\"" +
        key + R"(":[{"op":"Replace","path":"active","value":"False"},)" +
        R"({"op":"add","value":{"displayName":"B"}}],"id":"body-id"})";
    ASSERT_TRUE(DecodeInto(body, message)) << key;
    ASSERT_EQ(message.operations.size(), 2u) << key;
    EXPECT_EQ(message.id, "body-id");
    EXPECT_EQ(message.operations[0].op, "Replace");
    EXPECT_EQ(message.operations[0].path, "active");
    EXPECT_EQ(message.operations[0].value.AsString(), "False");
    // A missing path reads as an empty text and is written back as "path":"", so the two cannot be
    // told apart after decoding.
    EXPECT_EQ(message.operations[1].path, "");
    EXPECT_EQ(Encode(ToJson(message.operations[1])),
              "{\"op\":\"add\",\"path\":\"\",\"value\":{\"displayName\":\"B\"}}\n");
    // Texts appear bare and objects as JSON. The two spaces after add enclose the empty path.
    EXPECT_EQ(DumpOperations(message),
              "{body-id [{Replace active False} {add  {\"displayName\":\"B\"}}]}");
  }
}

TEST(UpdateOperationJson, WrongShapesAreErrors) {
  // The id of this message must be a text, so 7 is refused, although a user's id may hold any
  // value.
  for (const char* body : {R"({"Operations":"replace"})", R"({"Operations":[5]})",
                           R"({"Operations":[{"op":1}]})", R"({"id":7})", "not json"}) {
    UpdateOperation message;
    EXPECT_FALSE(DecodeInto(body, message)) << body;
  }
}

TEST(ErrorJson, ScimErrorAndErrorTemplateByteForByte) {
  // An empty type leaves scimType out altogether, and the status is written as a number, not a
  // text.
  EXPECT_EQ(Encode(ToJson(ScimError{404, "User bob not found", ""})),
            "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:Error\"],\"status\":404,"
            "\"detail\":\"User bob not found\"}\n");
  EXPECT_EQ(Encode(ToJson(ScimError{409, "User a already exists", "uniqueness"})),
            "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:Error\"],\"status\":409,"
            "\"detail\":\"User a already exists\",\"scimType\":\"uniqueness\"}\n");
  // This second error form has its own member names and carries no schemas.
  EXPECT_EQ(Encode(ToJson(ErrorTemplate{400, "Missing userName field"})),
            "{\"error_code\":400,\"message\":\"Missing userName field\"}\n");
}

TEST(ListResponseJson, FieldsInOrder) {
  // An empty result must be written as [], not null. The first number after the list is the start
  // index, which is 1 even when nothing was found.
  EXPECT_EQ(Encode(ListResponse(Json::array(), 1, 0, 0)),
            "{\"schemas\":[\"urn:ietf:params:scim:api:messages:2.0:ListResponse\"],"
            "\"Resources\":[],\"startIndex\":1,\"totalResults\":0,\"itemsPerPage\":0}\n");
}

TEST(RenderPlain, TextsAsThemselvesOthersInShortestForm) {
  EXPECT_EQ(RenderPlain(Any::From("alice")), "alice");
  EXPECT_EQ(RenderPlain(Any(Json(3.0))), "3");
  EXPECT_EQ(RenderPlain(Any(Json(true))), "true");
  // An unset value has a visible form of its own, which keeps it apart from an empty text.
  EXPECT_EQ(RenderPlain(Any()), "<nil>");
}

}  // namespace
}  // namespace gateway::scim
