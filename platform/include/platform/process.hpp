#pragma once
// Child processes: a program found on PATH started with an argument vector, never through a
// shell; environment and working directory inherited; standard input from the null device; both
// output streams collected completely, without deadlock whatever their sizes.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace platform {

struct ProcessResult {
  int exit_status = 0;  // 128 + signal number when ended by a signal
  std::string out;
  std::string err;
};

// Error only when the program could not be started (e.g. "exec: \"az\": executable file not
// found in $PATH") or, with a `time_limit`, did not end within it: it is then killed and the
// error says so. A non-zero exit status is a result, not an error. Once `stop` is requested the
// child is killed and the run fails, and a run asked for after that does not start.
Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                 std::optional<std::chrono::milliseconds> time_limit = {},
                                 const std::stop_token& stop = {});

// Runs commands as RunProcess does; what a program that runs commands is given, so that tests
// can watch or replace the runs.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual Result<ProcessResult> Run(const std::vector<std::string>& argv,
                                    std::optional<std::chrono::milliseconds> time_limit) = 0;
};

// Runs each command as a child process (RunProcess). Stateless and safe from any thread.
CommandRunner& ChildProcessRunner();

// Runs each command as a child process (RunProcess) until `stop` is requested: then the children
// still running are killed and no new one starts. Safe from any thread.
class StoppableProcessRunner final : public CommandRunner {
 public:
  explicit StoppableProcessRunner(std::stop_token stop) : stop_(std::move(stop)) {}
  Result<ProcessResult> Run(const std::vector<std::string>& argv,
                            std::optional<std::chrono::milliseconds> time_limit) override {
    return RunProcess(argv, time_limit, stop_);
  }

 private:
  const std::stop_token stop_;
};

}  // namespace platform
