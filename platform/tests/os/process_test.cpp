/*
 * Starts real programs, mostly small sh scripts, and checks what the runner reports about them. A
 * program that ran gives a ProcessResult with its exit status and both output streams, even when
 * it failed; one that could not start, overran its limit or was stopped gives an error instead.
 * RunProcess handles a single call, while StoppableProcessRunner ties its runs to a stop token.
 * The tests need a POSIX system with sh, printf, head, tr, cat and sleep on the path.
 */
#include "platform/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using ::testing::HasSubstr;

TEST(RunProcess, CollectsMegabytesOnBothStreamsAtOnce) {
  // Both writers run at the same time and the shell holds both pipes until both are done, so a
  // runner that read one stream to its end before the other would hang here.
  const Result<ProcessResult> result = RunProcess({"sh", "-c",
                                                   "head -c 5000000 /dev/zero | tr '\\0' o & head "
                                                   "-c 4000000 /dev/zero | tr '\\0' e >&2; wait"});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exit_status, 0);
  EXPECT_EQ(result->out.size(), 5'000'000u);
  EXPECT_EQ(result->err.size(), 4'000'000u);
  // Each stream holds one letter only, so a single foreign byte would show that the two were mixed
  // or damaged.
  EXPECT_EQ(result->out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(result->err.find_first_not_of('e'), std::string::npos);
}

TEST(RunProcess, ReportsExitStatusAndKeepsStreamsApart) {
  const Result<ProcessResult> result =
      RunProcess({"sh", "-c", "echo to-out; echo to-err >&2; exit 3"});
  // A nonzero exit status is still a result: the error case is kept for programs that gave no
  // status of their own.
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exit_status, 3);
  EXPECT_EQ(result->out, "to-out\n");
  EXPECT_EQ(result->err, "to-err\n");
}

TEST(RunProcess, ReportsDeathBySignalAs128PlusSignal) {
  // $$ is the shell's own process id, so the child itself dies by the signal: 128 + 9 = 137 for
  // SIGKILL.
  const Result<ProcessResult> result = RunProcess({"sh", "-c", "kill -KILL $$"});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exit_status, 128 + SIGKILL);
}

TEST(RunProcess, PassesEachArgumentUnchangedWithoutAShell) {
  const std::string tricky = "my app \"quoted\" 'single' $HOME; `id` | * \\ end";
  // printf repeats its format for each further argument, so every argument appears in its own
  // brackets. The empty one must arrive as "[]" and not vanish.
  const Result<ProcessResult> result = RunProcess({"printf", "[%s]\\n", tricky, "", "last"});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->out, "[" + tricky + "]\n[]\n[last]\n");
}

TEST(RunProcess, ProgramThatCannotStartIsAnError) {
  // The process id in the name keeps test runs at the same time apart. Mode 0600 leaves out the
  // execute bit, so the file is found but cannot be started.
  const std::filesystem::path not_executable =
      std::filesystem::temp_directory_path() / ("vvb-not-executable-" + std::to_string(getpid()));
  std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
  chmod(not_executable.c_str(), 0600);

  // An empty argument list and an empty program name are refused alike, before there is anything
  // to look up.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"vvb-no-such-program"},
       "exec: \"vvb-no-such-program\": executable file not found in $PATH"},
      {{"/nonexistent/vvb-program", "x"}, "fork/exec /nonexistent/vvb-program: no such file"},
      {{not_executable.string()}, "permission denied"},
      {{}, "exec: no command"},
      {{""}, "exec: no command"},
  };
  for (const auto& [argv, expected] : cases) {
    const Result<ProcessResult> result = RunProcess(argv);
    ASSERT_FALSE(result) << (argv.empty() ? "(empty)" : argv[0]);
    EXPECT_THAT(result.error().message, HasSubstr(expected));
  }
  std::filesystem::remove(not_executable);
}

// Nothing waits without a time limit: a child that does not end in time is killed and reported,
// also when it keeps its output open; one that ends in time is unaffected.
TEST(RunProcess, AChildPastItsTimeLimitIsStopped) {
  using namespace std::chrono_literals;
  const auto started = std::chrono::steady_clock::now();
  // exec replaces the shell with sleep, so the process that is killed is also the one holding the
  // output open.
  const auto overran = RunProcess({"sh", "-c", "echo started; exec sleep 30"}, 300ms);
  ASSERT_FALSE(overran);
  EXPECT_EQ(overran.error().message, "sh did not finish within 300 ms and was stopped");
  // The child would sleep for 30 s, so returning within 20 s proves that it was not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  const auto in_time = RunProcess({"sh", "-c", "echo done"}, 30s);
  ASSERT_TRUE(in_time) << in_time.error().message;
  EXPECT_EQ(in_time->out, "done\n");
}

TEST(RunProcess, ChildInheritsEnvironmentAndDirectoryButNotTheInput) {
  // The variable is set in the test's own environment, which the child inherits, and is removed
  // before the checks so that no later test sees it.
  setenv("VVB_PROCESS_TEST_VALUE", "a b", 1);
  // cat copies its input until the end. It finishes at once only if the child's input is empty;
  // with the caller's input it could wait for ever.
  const Result<ProcessResult> result =
      RunProcess({"sh", "-c", "echo \"$VVB_PROCESS_TEST_VALUE\"; pwd; cat; echo input-ended"});
  unsetenv("VVB_PROCESS_TEST_VALUE");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->out, "a b\n" + std::filesystem::current_path().string() + "\ninput-ended\n");
}

TEST(RunProcess, ChildIsNotBornWithTheCallersBlockedSignals) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // A blocked signal mask is inherited across fork and exec. If the runner left it in place,
  // SIGTERM would stay pending in the shell and "survived" would be printed.
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  const Result<ProcessResult> result = RunProcess({"sh", "-c", "kill -TERM $$; echo survived"});
  // Unblocked before the assertions, since a failed ASSERT returns from the test and would leave
  // this thread with SIGTERM blocked.
  pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exit_status, 128 + SIGTERM);
  EXPECT_EQ(result->out, "");
}

TEST(RunProcess, RunsFromManyThreadsAtOnce) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed, and the vector is read only
  // after all threads are joined.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string word = std::to_string(t) + "-" + std::to_string(i);
        // The word is unique to thread and round, so output that reached the wrong caller would be
        // noticed.
        const Result<ProcessResult> result = RunProcess({"printf", "%s", word});
        if (!result || result->out != word || result->exit_status != 0) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(failures, testing::Each(0));
}

TEST(RunProcess, AStopKillsTheRunningChildAndStartsNoOther) {
  std::stop_source stop;
  StoppableProcessRunner runner(stop.get_token());
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  // No time limit is given, so only the stop request after 200 ms can end this child before its 60
  // s are over.
  const auto stopped = runner.Run({"sh", "-c", "echo started; exec sleep 60"}, std::nullopt);
  // Joined before the assertion: a failed ASSERT would return and destroy a thread that is still
  // joinable, which terminates the program.
  stopper.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_THAT(stopped.error().message, HasSubstr("was stopped"));

  // A stop request cannot be taken back, so the runner refuses further work. "true" would succeed
  // at once if started, so an error here means it was not run.
  const auto later = runner.Run({"true"}, std::nullopt);
  ASSERT_FALSE(later.has_value());
  EXPECT_THAT(later.error().message, HasSubstr("was not started"));
}

}  // namespace
}  // namespace platform
