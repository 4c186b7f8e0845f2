/*
 * Checks the small helpers that requests and responses are built on: percent decoding and
 * escaping, query parsing, header lookup and JSON bodies. The tests call them directly, without a
 * server. Bad escapes are treated differently by layer: PercentDecode leaves them as written,
 * ParseQuery drops the whole pair, and HasUnreadableQueryValue lets a caller tell such a dropped
 * value from one that was never sent.
 */
#include "platform/http.hpp"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

// An escape needs two hex digits, in either case; "%", "%zz" and "%4" fall short and stay as text.
// The row with "%00" gives its length because a plain literal would end at the null byte.
TEST(PercentDecodeTest, DecodesEscapesAndKeepsMalformedOnesAsWritten) {
  struct Case {
    std::string_view text;
    bool plus_as_space;
    std::string_view want;
  };
  const Case cases[] = {
      {"a%20b", false, "a b"},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},
      {"%41%62%7e", false, "Ab~"},
      {"%e2%82%AC", false, "\xe2\x82\xac"},
      {"100%", false, "100%"},
      {"%zz%4", false, "%zz%4"},
      {"%00x", false, std::string_view("\0x", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentDecode(c.text, c.plus_as_space), c.want) << c.text;
  }
}

TEST(ParseQueryTest, KeepsEveryValueInOrder) {
  // Names are decoded like values, so "%C3%A9" is looked up by its two UTF-8 bytes. "flag" without
  // "=" is kept with an empty value. The two values of "a" share one entry, which leaves five
  // names.
  const Query query = ParseQuery("a=1&b=x+y&a=3&empty=&flag&%C3%A9=%2F");
  EXPECT_EQ(query.at("a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(query.at("b"), (std::vector<std::string>{"x y"}));
  EXPECT_EQ(query.at("empty"), (std::vector<std::string>{""}));
  EXPECT_EQ(query.at("flag"), (std::vector<std::string>{""}));
  EXPECT_EQ(query.at("\xc3\xa9"), (std::vector<std::string>{"/"}));
  EXPECT_EQ(query.size(), 5u);
}

TEST(ParseQueryTest, DropsPairsThatDoNotDecodeOrUseSemicolons) {
  // Empty pairs vanish, and a bad escape in either the name or the value drops its pair.
  // "semi=1;x=2" is dropped whole and not split at the semicolon. "a=b=c" splits at the first "="
  // only.
  const Query query = ParseQuery("&&ok=1&bad=%zz&%g=1&semi=1;x=2&a=b=c");
  EXPECT_EQ(query.size(), 2u);
  EXPECT_EQ(query.at("ok"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(query.at("a"), (std::vector<std::string>{"b=c"}));
}

TEST(ParseQueryTest, UnreadableValuesAreToldFromAbsentOnes) {
  struct Case {
    const char* raw_query;
    bool unreadable;
  };
  // The name is decoded before it is compared, so "fil%74er" is "filter", but letter case counts.
  // One bad value is enough even when a good one comes first. In "x;filter=%ZZ" the name is
  // "x;filter", so nothing is reported for "filter".
  for (const Case& c :
       {Case{"filter=a%ZZ", true}, Case{"x=1&filter=a%2", true}, Case{"filter=a;b", true},
        Case{"fil%74er=%", true}, Case{"filter=a%20b&filter=%zz", true},
        Case{"filter=a%20b", false}, Case{"filter=", false}, Case{"filter", false}, Case{"", false},
        Case{"other=%ZZ", false}, Case{"Filter=%ZZ", false}, Case{"filter%ZZ=1", false},
        Case{"x;filter=%ZZ", false}}) {
    EXPECT_EQ(HasUnreadableQueryValue(c.raw_query, "filter"), c.unreadable) << c.raw_query;
  }
}

TEST(RequestTest, QueryValueIsTheFirstValueOfTheExactName) {
  Request request;
  request.query = ParseQuery("count=5&count=7&Count=9");
  EXPECT_EQ(request.QueryValue("count"), "5");
  EXPECT_EQ(request.QueryValue("Count"), "9");
  EXPECT_EQ(request.QueryValue("COUNT"), std::nullopt);
}

TEST(HeadersTest, NamesIgnoreCaseAndSetHeaderReplacesAllValues) {
  Headers headers;
  // Both spellings are kept as two entries under one name, and FirstHeader gives the one added
  // first. SetHeader must remove both before it adds its own.
  headers.emplace("Set-Cookie", "a=1");
  headers.emplace("set-cookie", "b=2");
  EXPECT_EQ(FirstHeader(headers, "SET-COOKIE"), "a=1");
  EXPECT_EQ(headers.count("Set-Cookie"), 2u);
  SetHeader(headers, "SET-cookie", "c=3");
  EXPECT_EQ(headers.count("set-cookie"), 1u);
  EXPECT_EQ(FirstHeader(headers, "Set-Cookie"), "c=3");
  EXPECT_EQ(FirstHeader(headers, "Missing"), std::nullopt);
}

TEST(EscapeTest, QueryAndPathEscapingFollowTheirUrlParts) {
  struct Case {
    std::string_view text;
    std::string_view query;
    std::string_view path;
  };
  // Queries write a space as "+", so a real plus must be escaped there. Paths write "%20" and
  // leave "+" alone, yet they still escape "," and ";" as well as "/" and "?".
  const Case cases[] = {
      {"a b", "a+b", "a%20b"},
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"a/b?c", "a%2Fb%3Fc", "a%2Fb%3Fc"},
      {"x@y.com", "x%40y.com", "x@y.com"},
      {"$&+,:;=", "%24%26%2B%2C%3A%3B%3D", "$&+%2C:%3B="},
      {"100%", "100%25", "100%25"},
      {"\xe2\x82\xac", "%E2%82%AC", "%E2%82%AC"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.text), c.query) << c.text;
    EXPECT_EQ(PathEscape(c.text), c.path) << c.text;
    // Each escape is undone with its own plus rule. Decoding a path with plus_as_space set would
    // turn the literal "+" in "$&+,:;=" into a space.
    EXPECT_EQ(PercentDecode(QueryEscape(c.text), true), c.text);
    EXPECT_EQ(PercentDecode(PathEscape(c.text), false), c.text);
  }
}

TEST(WriteJsonTest, WritesOneEncodedDocumentDeclaredAsJsonUnlessAskedNot) {
  const json::Json body = {{"name", "<b>"}, {"count", 2.0}, {"bad", "\xff"}};
  // The JSON rules: HTML-safe escapes, integral doubles as integers, U+FFFD for bytes that are not
  // UTF-8, a newline after the document.
  const std::string encoded = R"({"name":"\u003cb\u003e","count":2,"bad":")"
                              "\xef\xbf\xbd"
                              R"("})"
                              "\n";

  Response declared;
  // Set beforehand to show that WriteJson replaces an existing Content-Type instead of adding a
  // second one, and leaves other headers alone.
  declared.headers.emplace("Content-Type", "text/html");
  declared.headers.emplace("ETag", "\"1\"");
  WriteJson(declared, 201, body);
  EXPECT_EQ(declared.status, 201);
  EXPECT_EQ(declared.body, encoded);
  EXPECT_EQ(declared.headers.count("Content-Type"), 1u);
  EXPECT_EQ(FirstHeader(declared.headers, "Content-Type"), "application/json");
  EXPECT_EQ(FirstHeader(declared.headers, "ETag"), "\"1\"");

  // Undeclared: the server then sends it as text/plain, as the connector's token check answers.
  Response undeclared;
  WriteJson(undeclared, 400, body, JsonType::kUndeclared);
  EXPECT_EQ(undeclared.status, 400);
  EXPECT_EQ(undeclared.body, encoded);
  // The response started without headers, so an empty map shows that WriteJson added none.
  EXPECT_TRUE(undeclared.headers.empty());
}

}  // namespace
}  // namespace platform::http
