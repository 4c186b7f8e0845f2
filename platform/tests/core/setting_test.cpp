// Settings declared with their defaults: what RegisterDefaults puts in the store, value and type.
#include "platform/setting.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace platform {
namespace {

using json::Json;

constexpr Setting kText{"SECTION.TEXT", "localhost"};
constexpr Setting kEmptyText{"SECTION.EMPTY", ""};
constexpr Setting kFlag{"FLAG", true};
constexpr Setting kOff{"OFF", false};
constexpr Setting kNumber{"SECTION.NUMBER", 8085};
constexpr long long kLongDefault = 20;
constexpr Setting kLongNumber{"LONG_NUMBER", kLongDefault};
constexpr Setting kNoDefault{"SECRET_KEY"};

TEST(Setting, IsItsKeyWhereverTheStoreTakesOne) {
  EXPECT_EQ(kText.key(), "SECTION.TEXT");
  const std::string_view key = kNumber;
  EXPECT_EQ(key, "SECTION.NUMBER");
  EXPECT_EQ(std::string(kNoDefault), "SECRET_KEY");
}

// The value AllSettings holds for `key`: keys are lower case, and a dot names a section's member.
Json ValueIn(const Json& all, std::string_view key) {
  std::string pointer = "/";
  for (const char c : key) {
    pointer += c == '.' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return all.value(Json::json_pointer(pointer), Json());
}

TEST(Setting, RegisterDefaultsGivesEachItsValueWithItsJsonType) {
  ConfigStore store;
  store.SetEnvironment([](const std::string&) { return std::nullopt; });
  const Setting* all[] = {&kText, &kEmptyText, &kFlag, &kOff, &kNumber, &kLongNumber, &kNoDefault};
  RegisterDefaults(store, all);

  struct Case {
    const Setting& setting;
    Json value;
  };
  const Case cases[] = {
      {kText, Json("localhost")}, {kEmptyText, Json("")}, {kFlag, Json(true)},
      {kOff, Json(false)},        {kNumber, Json(8085)},  {kLongNumber, Json(20)},
  };
  const Json settings = store.AllSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting));
    EXPECT_TRUE(store.IsSet(c.setting));
    // The type matters as much as the value: records decode texts, numbers and flags apart.
    const Json value = ValueIn(settings, c.setting);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(value.type(), c.value.type());
  }
  EXPECT_EQ(store.GetString(kText), "localhost");
  EXPECT_EQ(store.GetInt(kLongNumber), 20);
  EXPECT_TRUE(store.GetBool(kFlag));
  // A setting without a default stays unset until the environment or the file gives it a value.
  EXPECT_FALSE(store.IsSet(kNoDefault));
  EXPECT_TRUE(ValueIn(settings, kNoDefault).is_null());
}

}  // namespace
}  // namespace platform
