#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "system_error.hpp"

extern char** environ;

namespace platform {
namespace {

// Closes a descriptor once, at the end of its scope or when asked.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Owns posix_spawn's attribute and file-action objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string StartError(const std::string& program, int error_number) {
  if (error_number == ENOENT && program.find('/') == std::string::npos) {
    return "exec: \"" + program + "\": executable file not found in $PATH";
  }
  return "fork/exec " + program + ": " + ErrnoText(error_number);
}

using Clock = std::chrono::steady_clock;

struct KillChild {
  pid_t pid;
  std::atomic<bool>* killed;
  void operator()() const {
    kill(pid, SIGKILL);
    *killed = true;
  }
};

// Reads both pipes until both are at their end, or the deadline passes (false). Polling both keeps
// a child that fills one pipe from blocking while the other is being read.
Result<bool> DrainPipes(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err,
                        std::optional<Clock::time_point> deadline) {
  std::array<char, 65536> buffer;
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    int wait_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait_ms = static_cast<int>(std::min<long long>(left, 60'000));
    }
    std::array<pollfd, 2> fds = {pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
    if (poll(fds.data(), fds.size(), wait_ms) < 0) {
      if (errno == EINTR) continue;
      return Fail("poll: " + ErrnoText(errno));
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out_fd : err_fd;
      const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        (i == 0 ? out : err).append(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.Close();  // end of stream (or an unreadable pipe, which ends it too)
      }
    }
  }
  return true;
}

Result<int> WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail("wait: " + ErrnoText(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

}  // namespace

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                 std::optional<std::chrono::milliseconds> time_limit,
                                 const std::stop_token& stop) {
  if (argv.empty() || argv[0].empty()) return Fail("exec: no command");
  if (stop.stop_requested()) return Fail(argv[0] + " was not started: the program is stopping");
  std::optional<Clock::time_point> deadline;
  if (time_limit) deadline = Clock::now() + *time_limit;

  // Close-on-exec, so that children started by other threads at the same time do not inherit
  // these ends and keep the pipes open.
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
  // The child starts with no blocked signals (this process blocks SIGINT and SIGTERM for its
  // signal task) and with SIGPIPE at its default action.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int spawn_error =
      posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
  if (spawn_error != 0) return Fail(StartError(argv[0], spawn_error));
  out_write.Close();
  err_write.Close();

  // A stop kills the child; its pipes then end and the drain below returns. The callback is gone
  // (and done, should it run) before the child is reaped, so it never signals a reused pid.
  std::atomic<bool> killed{false};
  std::optional<std::stop_callback<KillChild>> killer;
  killer.emplace(stop, KillChild{pid, &killed});
  ProcessResult result;
  Result<bool> drained = DrainPipes(out_read, err_read, result.out, result.err, deadline);
  killer.reset();
  // A child past its time limit is killed; either way its end is collected.
  const bool overran = drained && !*drained;
  if (overran) kill(pid, SIGKILL);
  out_read.Close();  // a failed drain must not leave the child blocked on a full pipe
  err_read.Close();
  Result<int> status = WaitForExit(pid);
  if (!drained) return std::unexpected(drained.error());
  if (killed) return Fail(argv[0] + " was stopped: the program is stopping");
  if (overran) {
    const long long ms = time_limit->count();
    return Fail(argv[0] + " did not finish within " +
                (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
                " and was stopped");
  }
  if (!status) return std::unexpected(status.error());
  result.exit_status = *status;
  return result;
}

namespace {

class ChildProcesses final : public CommandRunner {
 public:
  Result<ProcessResult> Run(const std::vector<std::string>& argv,
                            std::optional<std::chrono::milliseconds> time_limit) override {
    return RunProcess(argv, time_limit);
  }
};

}  // namespace

CommandRunner& ChildProcessRunner() {
  static ChildProcesses runner;
  return runner;
}

}  // namespace platform
