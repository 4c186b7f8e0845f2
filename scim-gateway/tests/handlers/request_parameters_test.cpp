/*
 * Pins how a list request is read: count and startIndex from the query, the quoted value from a
 * filter, and the page cut from the full list. GetCountAndStartIndex reports numbers as written,
 * negative ones included; bringing them into range is left to PageOf. FilterValue has a strict and
 * a searching form, chosen by its second argument.
 */
#include "handlers/request_parameters.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_names.hpp"

namespace gateway::handlers {
namespace {

TEST(GetCountAndStartIndex, ReadsFirstValuesAndDefaults) {
  struct Case {
    const char* query;
    long long count;
    long long start_index;
  };
  // Of a repeated key the first value counts, key names are case-sensitive (Count=9 leaves the
  // default of 20), and %2B4 decodes to +4, read as 4.
  for (const Case& c :
       {Case{"", 20, 1}, Case{"count=5&count=7", 5, 1}, Case{"startIndex=-3", 20, -3},
        Case{"count=%2B4&startIndex=0", 4, 0}, Case{"Count=9&startindex=9", 20, 1}}) {
    auto result = GetCountAndStartIndex(platform::http::ParseQuery(c.query));
    ASSERT_TRUE(result) << c.query;
    EXPECT_EQ(result->count, c.count) << c.query;
    EXPECT_EQ(result->start_index, c.start_index) << c.query;
  }
}

TEST(GetCountAndStartIndex, UnreadableValuesNameTheParameter) {
  struct Case {
    const char* query;
    const char* message;
  };
  // A key that is present but empty is an error rather than the default, and a leading blank
  // (%201) is not skipped.
  for (const Case& c :
       {Case{"count=ten",
             "Failed in reading count arg from request.args: parsing \"ten\": invalid syntax"},
        Case{"count=1&startIndex=%201", "Failed in reading startIndex arg from request.args"},
        Case{"count=", "Failed in reading count arg"}, Case{"count=+-1", "count"},
        Case{"startIndex=99999999999999999999", "value out of range"}}) {
    auto result = GetCountAndStartIndex(platform::http::ParseQuery(c.query));
    ASSERT_FALSE(result) << c.query;
    EXPECT_THAT(result.error().message, HasSubstr(c.message)) << c.query;
  }
}

TEST(FilterValue, WholeFormOnly) {
  EXPECT_EQ(FilterValue(R"(userName eq "alice@x.com")", true), "alice@x.com");
  EXPECT_EQ(FilterValue(R"(  externalId eq ""  )", true), "");
  // nullopt means no match; an empty quoted value is a match, as the line above shows.
  for (const char* refused :
       {R"(userName ne "x")", R"(userName eq "a" or userName eq "b")", R"(userName eq "a\"b")",
        R"(userName EQ "a")", R"(eq "a")", R"(user-name eq "a")", "userName eq alice", ""}) {
    EXPECT_EQ(FilterValue(refused, true), std::nullopt) << refused;
  }
}

TEST(FilterValue, SearchedFormFindsTheFirstMatchAnywhere) {
  EXPECT_EQ(FilterValue(R"(displayName eq "Admins")", false), "Admins");
  // The search may start inside a word: y eq "no" matches after the hyphen.
  EXPECT_EQ(FilterValue(R"(x-y eq "no" and displayName eq "Admins")", false), "no");
  // The value ends at the first closing quote, escaped or not, so the backslash stays in it.
  EXPECT_EQ(FilterValue(R"(userName eq "a\"b")", false), "a\\");
  EXPECT_EQ(FilterValue(R"(userName ne "x")", false), std::nullopt);
  // Long input neither recurses nor matches.
  EXPECT_EQ(FilterValue("userName eq \"" + std::string(200000, 'a'), false), std::nullopt);
}

TEST(PageOf, OneBasedWindowClampedToTheList) {
  const std::vector<int> all{1, 2, 3, 4, 5};
  struct Case {
    long long count, start;
    std::vector<int> items;
    long long used_start;
  };
  // A start below 1 is raised to 1 without shortening the page: count 2 from -7 gives 1 and 2. A
  // start past the end is kept, with no items.
  for (const Case& c : {Case{20, 1, {1, 2, 3, 4, 5}, 1}, Case{2, 2, {2, 3}, 2},
                        Case{2, 0, {1, 2}, 1}, Case{2, -7, {1, 2}, 1}, Case{-1, 1, {}, 1},
                        Case{0, 1, {}, 1}, Case{3, 5, {5}, 5}, Case{3, 6, {}, 6}}) {
    const Page<int> page = PageOf(all, {c.count, c.start});
    EXPECT_EQ(page.items, c.items) << c.count << "," << c.start;
    EXPECT_EQ(page.start_index, c.used_start);
  }
  // The two add up to 2^63, one more than long long holds, so the window's end cannot be a plain
  // sum.
  EXPECT_THAT(PageOf(all, {1LL << 62, 1LL << 62}).items, ElementsAre());
}

}  // namespace
}  // namespace gateway::handlers
