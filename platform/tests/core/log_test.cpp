/*
 * Checks log output in two ways: the static formatters against complete expected lines, and whole
 * loggers whose clock, writer and exit are replaced. In the fixture, the writer stores each line
 * under a mutex and lines() copies them out under the same mutex, so entries may come from several
 * threads. Ending the process is tested by an exception that stands in for the exit, and by death
 * tests in which a child process really ends. The plain helpers, which put a local date and time
 * before a message, are checked last.
 */
#include "platform/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/json.hpp"

namespace platform::log {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// A fixed time lets whole lines be compared, not just parts of them.
constexpr std::string_view kTime = "2026-12-15T10:00:00Z";

// A logger whose lines, time and exit the test controls.
class LoggerTest : public ::testing::Test {
 protected:
  // Thrown by the replaced exit function, so that Fatal leaves by exception and the test process
  // lives on to inspect the status and the lines.
  struct ExitCalled {
    int status;
  };

  void SetUp() override {
    logger_.SetClock([] { return std::string(kTime); });
    logger_.SetWriter([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      // Stores a copy as a string, so the view does not have to stay valid after the call.
      lines_.emplace_back(line);
    });
    logger_.SetExit([](int status) { throw ExitCalled{status}; });
  }

  // Returns a copy, so callers can examine the lines without holding the mutex.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  Logger logger_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(LogFormatText, FixedFieldsFirstThenFieldsInKeyOrder) {
  // Given out of key order on purpose. The URL is quoted because it contains an equals sign, while
  // the address with its dots and colon stays bare.
  const Fields fields = {{"RequestURL", "/scim/v2/Users?filter=a"},
                         {"RemoteAddress", "127.0.0.1:5000"},
                         {"RequestMethod", "GET"}};
  EXPECT_EQ(Logger::FormatText(kTime, Level::kInfo, "HTTP Request", fields),
            "time=2026-12-15T10:00:00Z level=info msg=\"HTTP Request\" "
            "RemoteAddress=127.0.0.1:5000 RequestMethod=GET "
            "RequestURL=\"/scim/v2/Users?filter=a\"\n");
}

TEST(LogFormatText, QuotesValuesThatWouldBreakTheLine) {
  // A backslash alone does not call for quotes and is written as it is. Once something else does,
  // as the line break in the last but one case, backslashes are doubled inside the quotes. An
  // empty value gets quotes so that it stays visible, and a control character without a short
  // escape is written in hex, as \x07.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "x=plain"},
      {"", "x=\"\""},
      {"two words", "x=\"two words\""},
      {"say \"hi\"", "x=\"say \\\"hi\\\"\""},
      {"a=b", "x=\"a=b\""},
      {"back\\slash", "x=back\\slash"},
      {"tab\there", "x=\"tab\\there\""},
      {"line\nbreak\\", "x=\"line\\nbreak\\\\\""},
      {"bell\x07", "x=\"bell\\x07\""},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(Logger::FormatText(kTime, Level::kError, "m", {{"x", value}}),
              "time=2026-12-15T10:00:00Z level=error msg=m " + expected + "\n")
        << value;
  }
}

TEST(LogFormatText, LevelNames) {
  const std::pair<Level, std::string> cases[] = {{Level::kDebug, "debug"},
                                                 {Level::kInfo, "info"},
                                                 {Level::kWarning, "warning"},
                                                 {Level::kError, "error"},
                                                 {Level::kFatal, "fatal"}};
  // Both formats must spell a level the same way. The time is passed through as given, so "t" will
  // do.
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(Logger::FormatText("t", level, "m", {}), "time=t level=" + name + " msg=m\n");
    EXPECT_EQ(Logger::FormatJson("t", level, "m", {}),
              "{\"level\":\"" + name + "\",\"msg\":\"m\",\"time\":\"t\"}\n");
  }
}

TEST(LogFormatJson, OneObjectWithKeysInByteOrderAndHtmlEscapes) {
  // In byte order capitals come before small letters, which gives RequestMethod, Z, a. The entry's
  // own level, msg and time are sorted in among the fields instead of leading the line as they do
  // in text.
  const Fields fields = {{"RequestMethod", "GET"}, {"a", "<b>&"}, {"Z", "\"q\"\n"}};
  EXPECT_EQ(Logger::FormatJson(kTime, Level::kWarning, "token issued", fields),
            "{\"RequestMethod\":\"GET\",\"Z\":\"\\\"q\\\"\\n\",\"a\":\"\\u003cb\\u003e\\u0026\","
            "\"level\":\"warning\",\"msg\":\"token issued\",\"time\":\"2026-12-15T10:00:00Z\"}\n");
}

TEST(LogFormat, FieldsNamedLikeTheEntrysOwnAreKeptApart) {
  const Fields fields = {{"level", "x"}, {"msg", "y"}, {"time", "z"}};
  EXPECT_EQ(Logger::FormatText("t", Level::kInfo, "m", fields),
            "time=t level=info msg=m fields.level=x fields.msg=y fields.time=z\n");
  // Decoding keeps the last of repeated names, so a field written without the prefix could replace
  // the entry's own value, and these checks would show it.
  auto decoded = json::DecodeFirst(Logger::FormatJson("t", Level::kInfo, "m", fields));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ((*decoded)["level"], "info");
  EXPECT_EQ((*decoded)["fields.level"], "x");
  EXPECT_EQ((*decoded)["msg"], "m");
  EXPECT_EQ((*decoded)["time"], "t");
}

TEST_F(LoggerTest, ThresholdIsInfoAndEntriesCarryTheirFields) {
  logger_.Debug("hidden");
  logger_.Info("shown");
  // RequestMethod is set twice and the later value wins: PATCH replaces POST, and the name appears
  // once in the line.
  logger_.WithField("RequestMethod", "POST")
      .WithFields({{"RequestURL", "/x"}, {"RequestMethod", "PATCH"}})
      .Error("failed");
  // Lowering the threshold affects later entries only; "hidden" was dropped and does not come
  // back.
  logger_.SetLevel(Level::kDebug);
  logger_.Debug("now shown");
  EXPECT_THAT(lines(), ElementsAre("time=2026-12-15T10:00:00Z level=info msg=shown\n",
                                   "time=2026-12-15T10:00:00Z level=error msg=failed "
                                   "RequestMethod=PATCH RequestURL=/x\n",
                                   "time=2026-12-15T10:00:00Z level=debug msg=\"now shown\"\n"));
}

TEST_F(LoggerTest, FormatSwapAppliesToTheNextEntry) {
  EXPECT_EQ(logger_.format(), Format::kText);
  logger_.Info("one");
  logger_.SetFormat(Format::kJson);
  // The field k leads the JSON line because keys are sorted there, whereas the text lines around
  // it start with the time.
  logger_.WithField("k", "v").Info("two");
  logger_.SetFormat(Format::kText);
  logger_.Info("three");
  EXPECT_THAT(lines(), ElementsAre("time=2026-12-15T10:00:00Z level=info msg=one\n",
                                   "{\"k\":\"v\",\"level\":\"info\",\"msg\":\"two\","
                                   "\"time\":\"2026-12-15T10:00:00Z\"}\n",
                                   "time=2026-12-15T10:00:00Z level=info msg=three\n"));
}

TEST_F(LoggerTest, SwapFromAnotherThreadWhileLoggingGivesOnlyWholeLines) {
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Keeps alternating the two formats until told to stop, so swaps can fall at any point of a
    // write.
    for (int i = 0; !stop; ++i) logger_.SetFormat(i % 2 == 0 ? Format::kJson : Format::kText);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    // The thread number is captured by value because the loop changes it while the thread runs.
    // The other captures are references, which stay valid because every thread is joined within
    // the test.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        logger_.WithField("writer", std::to_string(t)).Info("entry " + std::to_string(i));
      }
    });
  }
  // The writers are joined before the swapper is stopped, so the format keeps changing for as long
  // as entries are being written.
  for (auto& writer : writers) writer.join();
  stop = true;
  swapper.join();

  const auto written = lines();
  // Three writers with 300 entries each: none may be lost or split into two writes. The threads
  // are already joined here, so a failed ASSERT can leave the test early without harm.
  ASSERT_EQ(written.size(), 900u);
  for (const auto& line : written) {
    ASSERT_TRUE(line.ends_with('\n'));
    // The first line break must also be the last character, which rules out two entries joined in
    // one write.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    // Either format is allowed, since the swaps are not timed, but a line must be complete in the
    // one it starts with.
    if (line.starts_with('{')) {
      auto decoded = json::DecodeFirst(line);
      ASSERT_TRUE(decoded.has_value()) << line;
      EXPECT_EQ((*decoded)["level"], "info");
    } else {
      EXPECT_THAT(line, MatchesRegex("time=[^ ]+ level=info msg=\"entry [0-9]+\" writer=[0-2]\n"));
    }
  }
}

TEST_F(LoggerTest, FatalWritesTheEntryThenExitsWithStatusOne) {
  try {
    logger_.WithField("RequestURL", "/api/v1/users").Fatal("cannot decode");
    // Reached only if Fatal comes back to its caller, which it must not do even when the exit
    // function is replaced.
    FAIL() << "Fatal returned";
  } catch (const ExitCalled& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  EXPECT_THAT(lines(), ElementsAre("time=2026-12-15T10:00:00Z level=fatal msg=\"cannot decode\" "
                                   "RequestURL=/api/v1/users\n"));
}

TEST(LoggerDeathTest, FatalEndsTheProcessWithStatusOne) {
  // In this style the child process runs the test binary anew instead of continuing from a fork,
  // which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against the child's standard error only, which is why the writer sends
  // its lines there. For the global logger below, the empty pattern matches anything, so just the
  // exit status counts.
  EXPECT_EXIT(
      {
        Logger logger;
        logger.SetFormat(Format::kJson);
        logger.SetWriter(
            [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
        logger.Fatal("stop here");
      },
      ::testing::ExitedWithCode(1), "\"level\":\"fatal\",\"msg\":\"stop here\"");
  // The process-wide logger, writing to standard output as the programs do.
  EXPECT_EXIT(Logger::Global().Fatal("bye"), ::testing::ExitedWithCode(1), "");
}

TEST_F(LoggerTest, DefaultTimeIsRfc3339) {
  // A null clock selects the built-in time instead of failing when the entry is written. The
  // pattern takes Z or a numeric offset, quoted or not, so the result does not depend on the
  // machine's time zone.
  logger_.SetClock(nullptr);
  logger_.Info("x");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_THAT(lines()[0],
              MatchesRegex("time=\"?[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                           "(Z|[+-][0-9]{2}:[0-9]{2})\"? level=info msg=x\n"));
}

TEST(PlainLogger, LocalDateTimeThenMessage) {
  EXPECT_THAT(PlainLine("the given config file does not exist"),
              MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                           "the given config file does not exist\n"));
  // A line break is added only when the message does not already end with one.
  EXPECT_TRUE(PlainLine("ends\n").ends_with(" ends\n"));  // no doubled line end
}

TEST(PlainLoggerDeathTest, FatalPrintsOnStandardErrorAndExitsOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is anchored at both ends, so standard error must hold this one line and nothing
  // else.
  EXPECT_EXIT(PlainFatal("the given config file does not exist"), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
              "the given config file does not exist\n$");
}

}  // namespace
}  // namespace platform::log
