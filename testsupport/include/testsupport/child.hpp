#pragma once
// Test support: real programs started as background children, for end-to-end tests.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A free TCP port on 127.0.0.1 at the time of the call.
int FreePort();

// The port a program of this system reports once it listens, from its standard output: the
// simulator prints "listening on http://HOST:PORT/", the connector and the gateway log
// "... is listening" with address=HOST:PORT (as text or JSON). None before that line. Started
// with port 0, a program binds a free port itself, so no other test can take it meanwhile.
std::optional<int> ReportedPort(const std::string& output);

// Waits until something accepts TCP connections on 127.0.0.1:port. False on time-out.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Absolute path of a built program, from the directory CMake gives the tests (VVB_BIN_DIR
// environment variable or the compile-time definition), e.g. BuiltProgram("vorn-connector").
std::string BuiltProgram(const std::string& relative_path);

// A program run to its end.
struct ProgramRun {
  bool started = false;            // false: the program could not be started
  std::optional<int> exit_status;  // none: it did not end in time
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills (SIGKILL) and reaps when still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path, or a name found on PATH) with the current environment plus `env`
  // (an empty value unsets), in `workdir` when given. Standard output and standard error go to
  // files that stdout_text()/stderr_text() read; standard input is the null device.
  // The child gets its own process group (Kill() ends the group) and is killed when the thread
  // that started it ends, so a crashed test binary leaves no servers behind: start children
  // from the test's own thread, not from a short-lived helper thread.
  // Once a run has ended (or been killed), Start begins the next one; false while one runs.
  bool Start(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& env = {}, const std::string& workdir = "");
  bool running();
  void Signal(int signal);
  // Waits for the exit; nullopt on time-out. 128 + signal when ended by a signal.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Kill();
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Polls stdout until it contains `text`; false on time-out.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  pid_t pid() const { return pid_; }

  // The runs started after this call write standard output and standard error at the end of these
  // files, which are created when missing and stay after the run; stdout_text()/stderr_text()
  // read only what the current run wrote. The same path for both mixes the two streams.
  void SetOutputFiles(std::filesystem::path out, std::filesystem::path err);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  // Output files: unlinked as soon as made (they vanish however the test binary ends), or the
  // named ones of SetOutputFiles, read from where the current run began.
  int out_fd_ = -1;
  int err_fd_ = -1;
  off_t out_from_ = 0;
  off_t err_from_ = 0;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// Runs argv (as ChildProcess::Start takes it) to its end, waiting at most `timeout`; a program
// still running then is killed, and its run has no exit status.
ProgramRun RunToEnd(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const std::string& workdir,
                    std::chrono::milliseconds timeout);

}  // namespace testsupport
