#include "platform/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  std::optional<int> status_;
};

TEST(OnFirstSignal, HandsSigtermToTheCallbackInsteadOfDying) {
  SubscribedChild child(/*exit_in_callback=*/true);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.NextLine(), "ready");
  child.Send(SIGTERM);
  EXPECT_EQ(child.NextLine(), "got " + std::to_string(SIGTERM));
  EXPECT_EQ(child.Wait(), 1);
}

TEST(OnFirstSignal, LaterSignalsNeitherCallAgainNorEndTheProcess) {
  SubscribedChild child(/*exit_in_callback=*/false);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.NextLine(), "ready");
  child.Send(SIGINT);
  EXPECT_EQ(child.NextLine(), "got " + std::to_string(SIGINT));
  child.Send(SIGTERM);
  child.Send(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a wrong delivery
  child.Send(SIGKILL);
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);  // still alive until killed
  EXPECT_EQ(child.NextLine(), "");         // and no second call
}

}  // namespace
}  // namespace platform
