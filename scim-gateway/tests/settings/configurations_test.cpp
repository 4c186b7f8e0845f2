// Decoding the configuration into the Configurations record.
#include "settings/configurations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_names.hpp"

namespace gateway::settings {
namespace {

// Feeds small JSON settings to Decode, which must match names in any case, turn 8080 and true into
// text, and fail when text and nested shapes are swapped.
TEST(ConfigurationsDecode, TakesTextLikeValuesAndIgnoresCase) {
  auto configs = Decode(Json::parse(
      R"({"server":{"HostName":"h","port":8080},"example_var":true,"EXAMPLE_PATH":"/p","scim":{"port":"1"}})"));
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(configs);
  EXPECT_EQ(configs->server.host_name, "h");
  EXPECT_EQ(configs->server.port, "8080");
  EXPECT_EQ(configs->example_var, "true");
  EXPECT_EQ(configs->example_path, "/p");
}

TEST(ConfigurationsDecode, RefusesShapesThatAreNotText) {
  for (const char* settings :
       {R"({"server":"x"})", R"({"server":{"port":[1]}})", R"({"EXAMPLE_VAR":{"a":1}})"}) {
    // Prints the input so a failure tells which shape was accepted.
    EXPECT_FALSE(Decode(Json::parse(settings))) << settings;
  }
}

}  // namespace
}  // namespace gateway::settings
