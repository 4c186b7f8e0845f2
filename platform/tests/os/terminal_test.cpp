/*
 * Runs ReadPassword against a pseudo-terminal, with the test playing the operator on the master
 * end and the prompt reading from the slave end. The fixture opens a fresh pair for each test.
 * TypeAtPrompt starts the read on a second thread, waits for the echo flag to drop, types the keys
 * and joins the thread before handing back the result. The tests then look at the returned line or
 * error, at whether echo is on again, and at what the terminal wrote back.
 */
#include "platform/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace platform {
namespace {

bool EchoIsOn(int fd) {
  termios state{};
  tcgetattr(fd, &state);
  return (state.c_lflag & ECHO) != 0;
}

// Everything the terminal has written back so far (its echo, if any).
std::string Drain(int master) {
  std::string out;
  char buffer[256];
  pollfd ready{master, POLLIN, 0};
  // A timeout of 0 makes poll return at once, so the loop ends when nothing is waiting instead of
  // blocking in read.
  while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// A pseudo-terminal standing in for the operator's terminal.
class PasswordPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(EchoIsOn(slave_));
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  // Types `keys` once the prompt has switched echo off, and returns what the prompt read.
  Result<std::string> TypeAtPrompt(const std::string& keys) {
    Result<std::string> result = Fail("not run");
    // ReadPassword blocks until a line arrives, so it needs its own thread. That thread writes
    // `result`, which may be read only after the join below.
    std::thread reader([&] { result = ReadPassword(slave_); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Keys typed while echo is still on would be written back by the terminal. The deadline keeps
    // a prompt that never turns echo off from hanging the test here.
    while (EchoIsOn(slave_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A non-fatal check, so that the keys are still sent and the thread is still joined;
    // destroying a joinable std::thread ends the process.
    EXPECT_FALSE(EchoIsOn(slave_)) << "the prompt never switched echo off";
    EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    reader.join();
    return result;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PasswordPrompt, ReadsOneLineWithoutEchoAndRestoresEcho) {
  const Result<std::string> password = TypeAtPrompt("  s3cret pass  \nnext line\n");
  ASSERT_TRUE(password) << password.error().message;
  EXPECT_EQ(*password, "  s3cret pass  ");  // trimming is the caller's business
  EXPECT_EQ(Drain(master_).find("s3cret"), std::string::npos);
  EXPECT_TRUE(EchoIsOn(slave_));
}

TEST_F(PasswordPrompt, BackspaceRemovesTheCharacterBeforeIt) {
  // The backspace takes away "b", leaving "a" and then "c". The carriage return before the line
  // feed must not show up in the password either.
  const Result<std::string> password = TypeAtPrompt("ab\bc\r\n");
  ASSERT_TRUE(password) << password.error().message;
  EXPECT_EQ(*password, "ac");
}

TEST_F(PasswordPrompt, EmptyLineIsAnEmptyPassword) {
  const Result<std::string> password = TypeAtPrompt("\n");
  ASSERT_TRUE(password) << password.error().message;
  EXPECT_EQ(*password, "");
}

TEST_F(PasswordPrompt, EndOfInputBeforeAnythingIsAnErrorAndEchoComesBack) {
  const Result<std::string> password = TypeAtPrompt("\x04");  // Ctrl-D
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error().message, "EOF");
  EXPECT_TRUE(EchoIsOn(slave_));
}

TEST(ReadPassword, FailsWhenInputIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A whole line is ready in the pipe, so the failure comes from the kind of descriptor and not
  // from a lack of input.
  ASSERT_EQ(write(fds[1], "secret\n", 7), 7);
  const Result<std::string> from_pipe = ReadPassword(fds[0]);
  close(fds[0]);
  close(fds[1]);
  ASSERT_FALSE(from_pipe);
  EXPECT_EQ(from_pipe.error().message, "inappropriate ioctl for device");

  const int null_fd = open("/dev/null", O_RDONLY);
  const Result<std::string> from_null = ReadPassword(null_fd);
  close(null_fd);
  ASSERT_FALSE(from_null);
  EXPECT_EQ(from_null.error().message, "inappropriate ioctl for device");

  EXPECT_FALSE(ReadPassword(-1));
}

}  // namespace
}  // namespace platform
