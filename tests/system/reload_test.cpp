// Live reload: editing the watched configuration files switches the log format of both programs
// while they run, from the next entry on.
#include <gtest/gtest.h>

#include <algorithm>

#include "stack.hpp"

namespace system_test {
namespace {

bool IsJsonEntry(const std::string& line) {
  const auto entry = platform::json::DecodeFirst(line);
  return entry && entry->is_object() && entry->contains("msg") && entry->contains("level") &&
         entry->contains("time");
}

bool IsTextEntry(const std::string& line) { return line.starts_with("time="); }

class ReloadTest : public SystemTest {
 protected:
  void WriteConfigs(bool log_json) {
    ConnectorSettings settings = stack().connector_settings();
    settings.log_json = log_json;
    stack().WriteConnectorConfig(stack().connector_config(), settings);
    stack().WriteGatewayConfig(log_json);
  }

  // Sends requests until both programs write an entry in the wanted format after the marks;
  // then every entry after the first such one must be in that format too.
  void ExpectFormatSwitch(bool json, std::size_t gateway_mark, std::size_t connector_mark) {
    const auto in_format = json ? IsJsonEntry : IsTextEntry;
    const auto switched = [&](testsupport::ChildProcess& program, std::size_t mark) {
      const auto lines = LinesFrom(program.stdout_text(), mark);
      return std::any_of(lines.begin(), lines.end(), in_format);
    };
    ASSERT_TRUE(Eventually(
        [&] {
          stack().Scim("GET", "/Users");
          return switched(stack().gateway, gateway_mark) &&
                 switched(stack().connector, connector_mark);
        },
        std::chrono::seconds(20)))
        << stack().gateway.stdout_text() << stack().connector.stdout_text();
    stack().Scim("GET", "/Users");

    for (auto [program, mark] : {std::pair{&stack().gateway, gateway_mark},
                                 std::pair{&stack().connector, connector_mark}}) {
      const auto lines = LinesFrom(program->stdout_text(), mark);
      const auto first = std::find_if(lines.begin(), lines.end(), in_format);
      ASSERT_NE(first, lines.end());
      for (auto line = first; line != lines.end(); ++line) {
        EXPECT_TRUE(in_format(*line)) << *line;
      }
      // Request entries keep their fields in either format.
      const std::string last = lines.back();
      EXPECT_NE(last.find("RequestMethod"), std::string::npos) << last;
      EXPECT_NE(last.find("RequestURL"), std::string::npos) << last;
    }
  }

  void TearDown() override {
    WriteConfigs(false);
    SystemTest::TearDown();
  }
};

TEST_F(ReloadTest, LogFormatSwitchesToJsonAndBackInBothPrograms) {
  std::size_t gateway_mark = stack().gateway.stdout_text().size();
  std::size_t connector_mark = stack().connector.stdout_text().size();
  WriteConfigs(true);
  ExpectFormatSwitch(true, gateway_mark, connector_mark);

  const auto gateway_lines = LinesFrom(stack().gateway.stdout_text(), gateway_mark);
  const Json entry = platform::json::DecodeFirst(gateway_lines.back()).value_or(nullptr);
  EXPECT_EQ(entry.value("RequestURL", ""), "/scim/v2/Users") << gateway_lines.back();
  EXPECT_EQ(entry.value("level", ""), "info") << gateway_lines.back();

  gateway_mark = stack().gateway.stdout_text().size();
  connector_mark = stack().connector.stdout_text().size();
  WriteConfigs(false);
  ExpectFormatSwitch(false, gateway_mark, connector_mark);
}

}  // namespace
}  // namespace system_test
