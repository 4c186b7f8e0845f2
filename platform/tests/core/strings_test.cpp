#include "platform/strings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(TrimTest, RemovesOnlyTheGivenCharactersAtEitherEnd) {
  struct Case {
    std::string_view text;
    std::string_view characters;
    std::string_view trimmed;
    std::string_view left;
  };
  const Case cases[] = {
      // White space of the C locale, and nothing else: a no-break space (U+00A0) or a control
      // character stays.
      {" \t\n\v\f\ra b\r\n", kAsciiSpace, "a b", "a b\r\n"},
      {"\xc2\xa0x\x1c", kAsciiSpace, "\xc2\xa0x\x1c", "\xc2\xa0x\x1c"},
      // The blanks around an HTTP header value: a line break is no blank there.
      {"\t value \r", kHttpBlanks, "value \r", "value \r"},
      {" \t", kHttpBlanks, "", ""},
      {"", kAsciiSpace, "", ""},
      {"  subject\t ", " ", "subject\t", "subject\t "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.text, c.characters), c.trimmed) << c.text;
    EXPECT_EQ(TrimLeft(c.text, c.characters), c.left) << c.text;
  }
  EXPECT_EQ(Trim("\n key \n"), "key");  // white space by default

  // The result is a view into the text, not a copy.
  const std::string text = "  token ";
  EXPECT_EQ(Trim(text).data(), text.data() + 2);
}

TEST(JoinTest, PutsTheSeparatorBetweenEveryTwoWordsEmptyOnesIncluded) {
  struct Case {
    std::vector<std::string> words;
    std::string_view separator;
    std::string_view joined;
  };
  const Case cases[] = {
      {{}, ", ", ""},
      {{"Viewer"}, ", ", "Viewer"},
      {{"Viewer", "Editor", "Owner"}, ", ", "Viewer, Editor, Owner"},
      {{"", "a", ""}, ", ", ", a, "},
      {{"", ""}, "/", "/"},
      {{"az", "login", "--tenant", "t"}, " ", "az login --tenant t"},
      {{"a", "b"}, "", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Join(c.words, c.separator), c.joined) << c.joined;
    const std::vector<std::string_view> views(c.words.begin(), c.words.end());
    EXPECT_EQ(Join(views, c.separator), c.joined) << c.joined;
  }
}

}  // namespace
}  // namespace platform
