#include "platform/yaml.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

namespace platform::yaml {
namespace {

using json::Json;

Result<Json> Read(const std::string& text, Numbers numbers) {
  return ToJson(YAML::Load(text), numbers);
}

// The value of "v" in the one-line document "v: <scalar>".
Json Scalar(const std::string& scalar, Numbers numbers) {
  auto read = Read("v: " + scalar, numbers);
  EXPECT_TRUE(read.has_value()) << scalar;
  return read ? (*read)["v"] : Json("(not read)");
}

TEST(YamlToJsonTest, ScalarsUnderEitherNumberRule) {
  struct Case {
    std::string scalar;
    Json core;      // Numbers::kCoreSchema
    Json survives;  // Numbers::kWhenTextSurvives
  };
  const Case cases[] = {
      // Null and the booleans, the same under both rules; other YAML 1.1 words stay texts.
      {"", nullptr, nullptr},
      {"~", nullptr, nullptr},
      {"null", nullptr, nullptr},
      {"NULL", nullptr, nullptr},
      {"true", true, true},
      {"True", true, true},
      {"FALSE", false, false},
      {"yes", "yes", "yes"},
      {"off", "off", "off"},
      // Numbers that write back as the same text.
      {"12", 12, 12},
      {"-3", -3, -3},
      {"1.5", 1.5, 1.5},
      {"6.7", 6.7, 6.7},
      // Numbers whose text would change: the configuration keeps the text (an access key "007", a
      // version "6.70"), the seed files read the core schema.
      {"007", 7, "007"},
      {"+5", 5, "+5"},
      {"-0", 0, "-0"},
      {"6.70", 6.7, "6.70"},
      {"1e3", 1000.0, "1e3"},
      {".5", 0.5, ".5"},
      {"5.", 5.0, "5."},
      // Beyond what a number holds: the text as written.
      {"99999999999999999999999", "99999999999999999999999", "99999999999999999999999"},
      {"1e999", "1e999", "1e999"},
      // Not numbers of either rule.
      {"0x1F", "0x1F", "0x1F"},
      {"1_000", "1_000", "1_000"},
      {"12abc", "12abc", "12abc"},
      {"2024-01-31", "2024-01-31", "2024-01-31"},
      {"text, with a comma", "text, with a comma", "text, with a comma"},
      // Quoted or tagged as text: always the text.
      {"'12'", "12", "12"},
      {"\"true\"", "true", "true"},
      {"\"\"", "", ""},
      {"'~'", "~", "~"},
      {"!!str 007", "007", "007"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scalar(c.scalar, Numbers::kCoreSchema), c.core) << c.scalar;
    EXPECT_EQ(Scalar(c.scalar, Numbers::kWhenTextSurvives), c.survives) << c.scalar;
    // A number keeps its kind: integers as integers, decimals as doubles.
    EXPECT_EQ(Scalar(c.scalar, Numbers::kCoreSchema).type(), c.core.type()) << c.scalar;
    EXPECT_EQ(Scalar(c.scalar, Numbers::kWhenTextSurvives).type(), c.survives.type()) << c.scalar;
  }
}

TEST(YamlToJsonTest, MappingsAndSequencesKeepTheirOrderAndNesting) {
  const auto read = Read(R"(
zeta: 1
alpha:
  - name: "a"
    units: [x, 2]
  - {name: b, empty: []}
scim.port: 8080
)",
                         Numbers::kWhenTextSurvives);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->dump(),
            R"({"zeta":1,"alpha":[{"name":"a","units":["x",2]},{"name":"b","empty":[]}],)"
            R"("scim.port":8080})");
  // An empty document and a lone scalar are values too; what a reader accepts is its own choice.
  EXPECT_EQ(Read("", Numbers::kCoreSchema), Json(nullptr));
  EXPECT_EQ(Read("42", Numbers::kCoreSchema), Json(42));
}

TEST(YamlToJsonTest, RefusesWhatJsonCannotHoldOrWouldNotEnd) {
  const auto nested = [](int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  EXPECT_TRUE(Read(nested(101), Numbers::kCoreSchema).has_value());  // 100 levels below the top

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"? [a, b]\n: 1", "mapping keys must be plain texts"},
      {"? {a: 1}\n: 1", "mapping keys must be plain texts"},
      {"~: 1", "mapping keys must be plain texts"},
      {nested(102), "nested too deeply"},
      {"a: &loop [*loop]", "nested too deeply"},  // an alias inside its own anchor
  };
  for (const Case& c : cases) {
    for (const Numbers numbers : {Numbers::kCoreSchema, Numbers::kWhenTextSurvives}) {
      const auto read = Read(c.text, numbers);
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error().message, c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace platform::yaml
