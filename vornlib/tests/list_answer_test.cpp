/*
 * Pins down which JSON texts ResponseToMap turns into named lists of string maps and which it
 * refuses, using one table of bodies for each outcome.
 */
#include "vornlib/list_answer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vornlib::utils::ResponseMap;
using vornlib::utils::ResponseToMap;

struct DecodesCase {
  std::string body;
  ResponseMap want;
};

// Null is accepted at each level: a null value becomes an empty string, a null element an empty
// map, a null list an empty list. Text after the first JSON value is ignored.
TEST(ResponseToMapTest, DecodesListShapedAnswers) {
  const std::vector<DecodesCase> cases = {
      {R"({"result":[]})", {{"result", {}}}},
      {R"({"result":[{"name":"admin","href":null}]})",
       {{"result", {{{"name", "admin"}, {"href", ""}}}}}},
      {R"({"result":null})", {{"result", {}}}},
      {R"({"result":[null,{}]})", {{"result", {{}, {}}}}},
      {R"({"a":[{"x":"1"}],"b":[{"y":"2"},{"z":"3"}]})",
       {{"a", {{{"x", "1"}}}}, {"b", {{{"y", "2"}}, {{"z", "3"}}}}}},
      {"null", {}},
      {"{}", {}},
      {R"({"result":[{"name":"a<b"}]} trailing text)", {{"result", {{{"name", "a<b"}}}}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.body);
    auto map = ResponseToMap(test.body);
    ASSERT_TRUE(map) << map.error().message;
    EXPECT_EQ(*map, test.want);
  }
}

// One bad member spoils the whole answer: a valid "result" beside "count":3 is still refused, as
// is a number, boolean, object or array where a string belongs.
TEST(ResponseToMapTest, RefusesEveryOtherShape) {
  const std::vector<std::string> bodies = {
      "",
      "not json",
      "[]",
      R"("text")",
      "42",
      R"({"result":{"name":"admin"}})",
      R"({"result":"admin"})",
      R"({"result":[1]})",
      R"({"result":[{"name":"a"}],"count":3})",
      R"({"result":[{"name":"a","key":7}]})",
      R"({"result":[{"name":true}]})",
      R"({"result":[{"link":{"rel":"self"}}]})",
      R"({"result":[{"link":["x"]}]})",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(ResponseToMap(body));
  }
}

}  // namespace
