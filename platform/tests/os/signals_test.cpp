#include "platform/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>

namespace platform {
namespace {

// A forked child that subscribes and writes "got N" to a pipe for each call of its callback.
class SubscribedChild {
 public:
  // `exit_in_callback`: the callback ends the child with status 1, as the connector's does.
  explicit SubscribedChild(bool exit_in_callback) {
    int report[2];
    if (pipe(report) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      const int out = report[1];
      OnFirstSignal([out, exit_in_callback](int signal) {
        const std::string line = "got " + std::to_string(signal) + "\n";
        (void)!write(out, line.data(), line.size());
        if (exit_in_callback) _exit(1);
      });
      (void)!write(out, "ready\n", 6);
      while (true) pause();
    }
    close(report[1]);
    report_ = report[0];
  }
  ~SubscribedChild() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) close(report_);
  }

  bool started() const { return pid_ > 0; }
  void Send(int signal) const { kill(pid_, signal); }
  // The next line of the report, without its line end; "" at the end of the report.
  std::string NextLine() {
    std::string line;
    char c;
    while (read(report_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  std::optional<int> status_;
};

// Waits (at most five seconds) until all of `signals` are pending for process `pid` (in the
// process's shared set or a thread's own): they arrived and are held, not handled.
bool ArePending(pid_t pid, std::initializer_list<int> signals) {
  unsigned long long mask = 0;
  for (const int signal : signals) mask |= 1ULL << (signal - 1);
  const auto pending = [&] {
    unsigned long long found = 0;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
          found |= std::stoull(line.substr(7), nullptr, 16);
        }
      }
    }
    return (found & mask) == mask;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pending()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Once the child is subscribed, sends it `signal`, which its callback reports.
void HandOver(SubscribedChild& child, int signal) {
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.NextLine(), "ready");
  child.Send(signal);
  EXPECT_EQ(child.NextLine(), "got " + std::to_string(signal));
}

TEST(OnFirstSignal, HandsSigtermToTheCallbackInsteadOfDying) {
  SubscribedChild child(/*exit_in_callback=*/true);
  ASSERT_NO_FATAL_FAILURE(HandOver(child, SIGTERM));
  EXPECT_EQ(child.Wait(), 1);
}

TEST(OnFirstSignal, LaterSignalsNeitherCallAgainNorEndTheProcess) {
  SubscribedChild child(/*exit_in_callback=*/false);
  ASSERT_NO_FATAL_FAILURE(HandOver(child, SIGINT));
  child.Send(SIGTERM);
  child.Send(SIGINT);
  // Both have arrived and are held pending (blocked, no longer waited for) before the child is
  // killed: neither was delivered to a handler or to the default action.
  EXPECT_TRUE(ArePending(child.pid(), {SIGTERM, SIGINT}));
  child.Send(SIGKILL);
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);  // still alive until killed
  EXPECT_EQ(child.NextLine(), "");         // and no second call
}

// The stop of a program: the first signal starts it on a task of its own, while a second one
// still reaches the program (which then ends at once), even when the first one's task is busy.
TEST(OnStopSignals, TheFirstStartsTheStopAndASecondStillArrives) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(report[0]);
    const int out = report[1];
    OnStopSignals(
        [out](int signal) {
          const std::string line = "first " + std::to_string(signal) + "\n";
          (void)!write(out, line.data(), line.size());
          while (true) pause();  // a stop that takes its time
        },
        [out](int signal) {
          const std::string line = "again " + std::to_string(signal) + "\n";
          (void)!write(out, line.data(), line.size());
          _exit(1);
        });
    (void)!write(out, "ready\n", 6);
    while (true) pause();
  }
  close(report[1]);
  const auto next_line = [fd = report[0]] {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  };
  ASSERT_EQ(next_line(), "ready");
  kill(pid, SIGTERM);
  EXPECT_EQ(next_line(), "first " + std::to_string(SIGTERM));
  kill(pid, SIGINT);
  EXPECT_EQ(next_line(), "again " + std::to_string(SIGINT));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  close(report[0]);
}

}  // namespace
}  // namespace platform
