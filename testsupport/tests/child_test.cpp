/*
 * Runs short `sh` scripts through ChildProcess and checks what comes back: exit status, captured
 * output, environment, signals, timeouts and clean-up. It then checks the helpers for ports and
 * program paths. The child tests start a child, wait for it or for a piece of its output, and only
 * then compare texts, because output arrives asynchronously. Some tests change this process's own
 * environment, which later tests share, so they unset or restore those variables before they end.
 */
#include "testsupport/child.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, CapturesBothStreamsAndTheExitStatus) {
  ChildProcess child;
  ASSERT_TRUE(child.Start({"sh", "-c", "echo out; echo err >&2; cat; exit 3"}));
  EXPECT_EQ(child.Wait(), 3);  // `cat` ends at once: standard input is empty
  EXPECT_EQ(child.stdout_text(), "out\n");
  EXPECT_EQ(child.stderr_text(), "err\n");
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, AppliesEnvironmentChangesAndWorkingDirectory) {
  // Set in this process, so that a child which simply inherited the environment would print
  // "present". The empty value passed to Start must take it away; the script prints `[]` both for
  // an unset and for an empty variable.
  setenv("VVB_CHILD_TEST_DROPPED", "present", 1);
  ChildProcess child;
  const std::string dir = std::filesystem::temp_directory_path().string();
  ASSERT_TRUE(
      child.Start({"sh", "-c", "echo \"[$VVB_CHILD_TEST_SET][$VVB_CHILD_TEST_DROPPED]\"; pwd"},
                  {{"VVB_CHILD_TEST_SET", "a b"}, {"VVB_CHILD_TEST_DROPPED", ""}}, dir));
  unsetenv("VVB_CHILD_TEST_DROPPED");
  EXPECT_EQ(child.Wait(), 0);
  // A shell that inherits a PWD naming another directory prints the resolved path, so symbolic
  // links in the temporary path are resolved here too.
  EXPECT_EQ(child.stdout_text(), "[a b][]\n" + std::filesystem::canonical(dir).string() + "\n");
}

TEST(ChildProcess, SignalWaitForOutputAndTimeouts) {
  ChildProcess child;
  // The loop sleeps in short steps because a shell runs a trap only after its foreground command
  // has ended; one long sleep would hold back "stopping".
  ASSERT_TRUE(child.Start({"sh", "-c",
                           "trap 'echo stopping; exit 0' TERM; echo started; "
                           "while true; do sleep 0.01; done"}));
  // The trap is set before "started" is printed, so seeing the text proves that it is in place. A
  // SIGTERM sent earlier would end the shell without "stopping".
  ASSERT_TRUE(child.WaitForOutput("started"));
  EXPECT_TRUE(child.running());
  // An empty result means that the time ran out. It must leave the run intact, since the Wait
  // after the signal still has to deliver the exit status.
  EXPECT_FALSE(child.Wait(30ms).has_value());
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.stdout_text(), "started\nstopping\n");
  EXPECT_FALSE(child.WaitForOutput("never printed", 30ms));
}

// True when `pid` has ended: no such process, or a zombie waiting for its new parent.
bool Ended(pid_t pid) {
  // The line starts like `123 (sleep) S`, so the third word is the state. If the process is gone,
  // the file does not open, the first read fails and the result is true.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  return !(stat >> pid_field >> name >> state) || state == "Z" || state == "X";
}

TEST(ChildProcess, DestructorKillsTheChildAndWhatItStarted) {
  pid_t leader = -1;
  pid_t grandchild = -1;
  {
    ChildProcess child;
    // `$!` is the process id of the background sleep. `wait` keeps the shell alive, so that both
    // processes are running when the destructor is reached.
    ASSERT_TRUE(child.Start({"sh", "-c", "sleep 300 & echo $!; wait"}));
    // Waits for the line end rather than for a digit: otherwise stoi could read half a number.
    ASSERT_TRUE(child.WaitForOutput("\n"));
    leader = child.pid();
    grandchild = std::stoi(child.stdout_text());
    ASSERT_FALSE(Ended(grandchild));
  }
  // Signal 0 delivers nothing and only tests whether the process exists. A zombie still counts as
  // existing, so this also proves that the child was waited for.
  EXPECT_NE(kill(leader, 0), 0);  // killed and reaped, not left as a zombie
  // The grandchild is not a child of this process and cannot be waited for here, so its end is
  // polled for up to five seconds.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!Ended(grandchild) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(Ended(grandchild));
}

TEST(ChildProcess, LeavesNoOutputFilesBehindEvenWhileRunning) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vvb-child-test-" + std::to_string(getpid()));
  std::filesystem::create_directory(dir);
  const char* old_tmpdir = std::getenv("TMPDIR");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = old_tmpdir != nullptr ? old_tmpdir : "";
  setenv("TMPDIR", dir.c_str(), 1);
  {
    ChildProcess child;
    ASSERT_TRUE(child.Start({"sh", "-c", "echo hello; echo oops >&2; sleep 300"}));
    ASSERT_TRUE(child.WaitForOutput("hello"));
    // Standard error is written one command later: wait for it too, within the same limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (child.stderr_text().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(child.stderr_text(), "oops\n");
    // A test binary that dies now must not leave its children's output lying around.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  // A variable that was unset must not come back as an empty one, hence the two cases.
  if (old_tmpdir != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  std::filesystem::remove_all(dir);
}

TEST(ChildProcess, StartsAgainOnceARunHasEndedAndKeepsNamedOutputFiles) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vvb-child-files-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    ChildProcess child;
    child.SetOutputFiles(dir / "out.log", dir / "err.log");
    // Standard error first, so that seeing "one" means both are written.
    ASSERT_TRUE(child.Start({"sh", "-c", "echo e1 >&2; echo one; sleep 300"}));
    ASSERT_TRUE(child.WaitForOutput("one"));
    EXPECT_FALSE(child.Start({"sh", "-c", "echo never"}));  // one run at a time
    child.Kill();

    // `printf` leaves the line open. The captured text stays "e2", while the named file must get a
    // line end before the next run's "e3".
    ASSERT_TRUE(child.Start({"sh", "-c", "echo two; printf e2 >&2"}));
    EXPECT_EQ(child.Wait(), 0);
    // The texts are this run's; the files hold both runs.
    EXPECT_EQ(child.stdout_text(), "two\n");
    EXPECT_EQ(child.stderr_text(), "e2");

    // A run that ended in the middle of a line does not run into the next one.
    ASSERT_TRUE(child.Start({"sh", "-c", "echo e3 >&2"}));
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.stderr_text(), "e3\n");
  }
  std::ifstream out(dir / "out.log");
  std::ifstream err(dir / "err.log");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "one\ntwo\n");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}), "e1\ne2\ne3\n");
  std::filesystem::remove_all(dir);
}

TEST(ChildProcess, ReportsAProgramThatCannotStart) {
  ChildProcess child;
  EXPECT_FALSE(child.Start({"vvb-no-such-program"}));
  EXPECT_FALSE(child.running());
}

TEST(Ports, WaitForPortSeesAListenerAndGivesUpWithoutOne) {
  // The port has no listener yet, which the first WaitForPort relies on; the listening socket is
  // therefore opened only afterwards.
  const int port = FreePort();
  ASSERT_GT(port, 0);
  EXPECT_FALSE(WaitForPort(port, 50ms));

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  EXPECT_TRUE(WaitForPort(port, 1s));
  close(fd);
}

TEST(BuiltProgram, JoinsTheBuildDirectoryFromTheEnvironmentOrTheBuild) {
  setenv("VVB_BIN_DIR", "/opt/vvb/bin", 1);
  EXPECT_EQ(BuiltProgram("vorn-connector/vorn-connector"),
            "/opt/vvb/bin/vorn-connector/vorn-connector");
  // An absolute path comes back unchanged, even while the variable is set.
  EXPECT_EQ(BuiltProgram("/usr/bin/env"), "/usr/bin/env");
  unsetenv("VVB_BIN_DIR");
  // With the variable gone, the directory compiled in through the macro of the same name is used.
  EXPECT_EQ(BuiltProgram("x"), std::string(VVB_BIN_DIR) + "/x");
}

}  // namespace
}  // namespace testsupport
