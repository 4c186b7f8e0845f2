/*
 * Holds the JSON layer to exact results: encoded text is compared byte for byte, decoded values
 * member by member. Literal bodies go through DecodeFirst, directly or by way of Parse, and the
 * resulting objects then feed member lookup, the typed readers and Any. Readers and Any write into
 * variables that a test has set beforehand, which is how a target left alone is told from one
 * overwritten. The tests share no state and can run in any order.
 */
#include "platform/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::json {
namespace {

using ::testing::HasSubstr;

// Uses EXPECT because the ASSERT macros need a function that returns void. After a failed decode
// the test is marked as failed but goes on with a null Json.
Json Parse(std::string_view text) {
  auto value = DecodeFirst(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Json());
}

TEST(JsonEncode, CompactInDeclarationOrderWithNewline) {
  // The members are added in an order that is not alphabetical, so an object type that sorts its
  // keys would fail the comparison.
  Json record = Json::object();
  record["schemas"] = Json::array({"urn:x"});
  record["id"] = "";
  record["meta"] = {{"resourceType", "User"}};
  record["active"] = false;
  EXPECT_EQ(Encode(record),
            "{\"schemas\":[\"urn:x\"],\"id\":\"\",\"meta\":{\"resourceType\":\"User\"},"
            "\"active\":false}\n");
}

TEST(JsonEncode, EscapesHtmlCharactersInValuesAndKeys) {
  // The inner pair starts with a string, so the library builds an object with one member here, not
  // an array. That puts escaped characters on both sides of the colon.
  Json value = {{"a<b", "x < y && y > z"}};
  EXPECT_EQ(Encode(value), "{\"a\\u003cb\":\"x \\u003c y \\u0026\\u0026 y \\u003e z\"}\n");
  // Round trip: the escapes decode to the original characters.
  EXPECT_EQ(Parse(Encode(value)), value);
}

TEST(JsonEncode, InvalidUtf8IsReplacedNotFatal) {
  // The byte 0xFF cannot occur in valid UTF-8. It comes out as U+FFFD, the three bytes EF BF BD,
  // while the text before it is kept.
  const std::string encoded = Encode(Json("ab\xff"));
  EXPECT_EQ(encoded, "\"ab\xEF\xBF\xBD\"\n");
}

TEST(JsonEncode, NumbersInShortestForm) {
  struct Case {
    Json input;
    std::string expected;
  };
  // Whole doubles lose the ".0" that the library's own dump() writes, at every depth tried: 1.0
  // gives 1, and 7.0 in an object inside an array gives 7. Fractions such as 2.5 stay as they are.
  const Case cases[] = {
      {1.0, "1\n"},   {-3.0, "-3\n"},
      {0.0, "0\n"},   {1.5, "1.5\n"},
      {0.1, "0.1\n"}, {1e300, "1e+300\n"},
      {404, "404\n"}, {Json::array({1.0, 2.5, Json{{"n", 7.0}}}), "[1,2.5,{\"n\":7}]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.input), c.expected) << c.input.dump();
}

TEST(JsonDecodeFirst, ReadsOnlyTheFirstDocument) {
  struct Case {
    std::string body;
    Json expected;
  };
  // A document ends where its own syntax closes: [1,2]garbage yields [1,2] with no separator in
  // between. Bare strings, booleans and null count as documents too, so a null result is a success
  // here and not an error.
  const Case cases[] = {
      {R"({"a":1} {"b":2})", {{"a", 1}}},
      {"{\"a\":1}\n{\"a\":", {{"a", 1}}},  // a broken second document is never looked at
      {R"([1,2]garbage)", Json::array({1, 2})},
      {"  \"text\"  trailing", "text"},
      {"true false", true},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    auto value = DecodeFirst(c.body);
    // Stops at the first failure, since reading the value of a failed result below would not be
    // valid.
    ASSERT_TRUE(value.has_value()) << c.body << ": " << value.error().message;
    EXPECT_EQ(*value, c.expected) << c.body;
  }
}

TEST(JsonDecodeFirst, RejectsEmptyAndBrokenBodies) {
  for (std::string_view body : {"", "   \n", "{", R"({"a":})", "nul", "{'a':1}", "]"}) {
    auto value = DecodeFirst(body);
    ASSERT_FALSE(value.has_value()) << body;
    EXPECT_FALSE(value.error().message.empty());
    // The library's exception texts begin with this prefix; the message handed to callers must
    // not.
    EXPECT_FALSE(value.error().message.starts_with("[json.exception")) << value.error().message;
  }
}

TEST(JsonDecodeFirst, RefusesHostileNestingButAcceptsDeepDocuments) {
  // Both texts are well-formed, so depth alone decides: 500 levels are accepted and 100000
  // refused. The exact limit in between is left open.
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(DecodeFirst(deep).has_value());
  const std::string hostile = std::string(100000, '[') + std::string(100000, ']');
  auto value = DecodeFirst(hostile);
  ASSERT_FALSE(value.has_value());
  EXPECT_THAT(value.error().message, HasSubstr("nested"));
}

TEST(JsonDecodeFirst, KeepsMemberOrderAndLastOfRepeatedNames) {
  // A repeated name overwrites the value but keeps its first position: z stays ahead of a and ends
  // up as 3.
  EXPECT_EQ(Parse(R"({"z":1,"a":2,"z":3})").dump(), R"({"z":3,"a":2})");
}

TEST(JsonFindMember, ExactNameFirstThenCaseInsensitive) {
  // The differently cased name stands first on purpose: a lookup that only ignored case would
  // answer "folded" for userName as well.
  const Json object = Parse(R"({"UserName":"folded","userName":"exact","Other":1})");
  ASSERT_NE(FindMember(object, "userName"), nullptr);
  EXPECT_EQ(*FindMember(object, "userName"), "exact");
  EXPECT_EQ(*FindMember(object, "USERNAME"), "folded");  // first case-insensitive match
  EXPECT_EQ(*FindMember(object, "other"), 1);
  EXPECT_EQ(FindMember(object, "missing"), nullptr);
  // A value that is not an object has no members, so the lookup gives a null pointer instead of
  // throwing, even for a string equal to the name.
  EXPECT_EQ(FindMember(Json::array({1}), "userName"), nullptr);
  EXPECT_EQ(FindMember(Json("userName"), "userName"), nullptr);
}

TEST(JsonReaders, FillFromMatchingMembersAndKeepOnNullOrMissing) {
  const Json object =
      Parse(R"({"DisplayName":"Ann","active":true,"status":404,"big":1e3,"schemas":["a",null],)"
            R"("nothing":null})");
  std::string text = "old";
  bool flag = false;
  long long number = 0;
  std::optional<std::vector<std::string>> list;

  ASSERT_TRUE(ReadString(object, "displayName", text));
  EXPECT_EQ(text, "Ann");
  ASSERT_TRUE(ReadBool(object, "Active", flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(ReadInt(object, "status", number));
  EXPECT_EQ(number, 404);
  // 1e3 is decoded as a double, yet it is accepted as an integer because it has no fraction.
  ASSERT_TRUE(ReadInt(object, "big", number));
  EXPECT_EQ(number, 1000);
  // A null element does not fail the list or shorten it; it becomes an empty string in its place.
  ASSERT_TRUE(ReadStringList(object, "schemas", list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));

  // Null and missing members leave the targets as they are.
  for (std::string_view name : {"nothing", "absent"}) {
    ASSERT_TRUE(ReadString(object, name, text));
    ASSERT_TRUE(ReadBool(object, name, flag));
    ASSERT_TRUE(ReadInt(object, name, number));
    ASSERT_TRUE(ReadStringList(object, name, list));
  }
  EXPECT_EQ(text, "Ann");
  EXPECT_TRUE(flag);
  EXPECT_EQ(number, 1000);
  EXPECT_TRUE(list.has_value());

  std::optional<std::vector<std::string>> untouched;
  ASSERT_TRUE(ReadStringList(object, "absent", untouched));
  EXPECT_FALSE(untouched.has_value());  // never set stays distinct from empty
}

TEST(JsonReaders, WrongJsonTypeIsAnErrorNamingTheMember) {
  // No conversion is attempted: "true" and "7" are strings, not a boolean and a number. The value
  // of huge is 2^64-1, which does not fit in a signed 64-bit integer, and 1.5 has a fraction.
  const Json object = Parse(
      R"({"displayName":5,"active":"true","count":"7","ratio":1.5,"huge":18446744073709551615,)"
      R"("schemas":{"a":1},"members":[1],"Operations":"op"})");
  std::string text = "keep";
  bool flag = false;
  long long number = 9;
  std::optional<std::vector<std::string>> list;

  struct Case {
    std::string name;
    Result<> result;
  };
  // The readers all run while this array is built, so the checks after the loop see the targets
  // after every failed call.
  const Case cases[] = {
      {"displayName", ReadString(object, "displayName", text)},
      {"active", ReadBool(object, "active", flag)},
      {"count", ReadInt(object, "count", number)},
      {"ratio", ReadInt(object, "ratio", number)},
      {"huge", ReadInt(object, "huge", number)},
      {"schemas", ReadStringList(object, "schemas", list)},
      {"members", ReadStringList(object, "members", list)},
      {"Operations", ReadStringList(object, "Operations", list)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_THAT(c.result.error().message, HasSubstr("\"" + c.name + "\"")) << c.name;
  }
  EXPECT_EQ(text, "keep");
  EXPECT_FALSE(flag);
  EXPECT_EQ(number, 9);
  // Even the array [1], whose shape is right and whose element is wrong, must not leave a partly
  // filled or empty list behind.
  EXPECT_FALSE(list.has_value());
}

TEST(JsonAny, AbsentIsDistinctFromEmptyAndFalse) {
  const Any absent;
  const Any empty = Any::From("");
  // JSON null counts as absent, but false and the empty string are real values. A test for truth
  // instead of presence would drop them from the output below.
  const Any no = Any(Json(false));
  EXPECT_FALSE(absent.present());
  EXPECT_FALSE(Any(Json(nullptr)).present());
  EXPECT_TRUE(empty.present());
  EXPECT_TRUE(no.present());
  EXPECT_NE(absent, empty);
  EXPECT_NE(absent, no);
  EXPECT_TRUE(absent.value().is_null());
  EXPECT_EQ(empty.AsString(), "");
  EXPECT_EQ(no.AsString(), std::nullopt);

  Json out = Json::object();
  PutIfPresent(out, "absent", absent);
  PutIfPresent(out, "empty", empty);
  PutIfPresent(out, "no", no);
  EXPECT_EQ(Encode(out), "{\"empty\":\"\",\"no\":false}\n");
}

TEST(JsonAny, HoldsNumbersAsDoubleAndWritesThemBackAsReceived) {
  const Json body = Parse(R"({"id":1,"active":"True","n":{"list":[2,3.25]},"nothing":null})");
  // Only the last variable gets a starting value; it shows that reading a null member does not
  // clear what was there.
  Any id, active, nested, nothing = Any::From("kept");
  id.ReadFrom(body, "ID");
  active.ReadFrom(body, "active");
  nested.ReadFrom(body, "n");
  nothing.ReadFrom(body, "nothing");

  // Integers turn into doubles on the way in, also inside nested lists. Encode's short form hides
  // this again: 1 is held as 1.0 and written as 1, while 3.25 keeps its fraction.
  EXPECT_TRUE(id.value().is_number_float());
  EXPECT_TRUE(nested.value()["list"][0].is_number_float());
  EXPECT_EQ(Encode(id.ToJson()), "1\n");
  EXPECT_EQ(Encode(active.ToJson()), "\"True\"\n");  // a string stays a string
  EXPECT_EQ(Encode(nested.ToJson()), "{\"list\":[2,3.25]}\n");
  EXPECT_EQ(nothing.AsString(), "kept");  // null leaves the field as it was
}

}  // namespace
}  // namespace platform::json
