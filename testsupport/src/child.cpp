/*
 * Runs programs as child processes for tests and captures what they print. Start() gives the child
 * two files as stdout and stderr, forks, and learns through a pipe whether exec worked; reading
 * the text back from files means a chatty child cannot block on a full pipe. running() reaps a
 * finished child and stores its status, and Signal(), Wait() and Kill() ask it first, so a pid
 * already reaped is not signalled. The port helpers pick a loopback port, wait until something
 * accepts on it, or find one in a program's output.
 */
#include "testsupport/child.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Port 0 is valid here too: bind() then lets the kernel choose.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// What the file holds from byte `from` on.
std::string ReadAll(int fd, off_t from) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  // The child's stdout or stderr is a duplicate of this descriptor and shares its file offset.
  // pread() leaves that offset alone; a seek and read here would move the place where the child
  // writes next.
  while ((n = pread(fd, buffer, sizeof buffer, from + static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// A new empty file in the temporary directory, already unlinked; -1 on failure.
int NewUnlinkedFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vvb-child-XXXXXX";
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  // The data lives on while a descriptor is open, so nothing is left on disk even after a crash.
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

// The named file opened for appending and reading; -1 on failure. `from` is its current end. A
// new run starts on a line of its own, even when the previous one ended in the middle of one.
int OpenOutputFile(const std::filesystem::path& path, off_t& from) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fd;
  from = lseek(fd, 0, SEEK_END);
  char last = '\n';
  // A file holding the two bytes `ab` gets a newline and `from` goes from 2 to 3, so that newline
  // is not taken for output of the new run.
  if (from > 0 && pread(fd, &last, 1, from - 1) == 1 && last != '\n' && write(fd, "\n", 1) == 1) {
    ++from;
  }
  return fd;
}

// The environment of the child: ours, with `changes` applied (an empty value removes a name).
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    // A changed name is skipped here and added below only if it has a value, so the old and new
    // values do not both reach the child.
    if (!changes.contains(name)) out.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) out.push_back(std::string(name).append("=").append(value));
  }
  return out;
}

// Builds the null-terminated array that exec expects. The pointers lead into `texts`, which must
// outlive the result and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

}  // namespace

std::optional<int> ReportedPort(const std::string& output) {
  static const std::regex kAddress(R"((listening on http://|"?address"?[=:]"?)[^\s"/]+:(\d+))");
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (line.find("listening") != std::string::npos && std::regex_search(line, match, kAddress)) {
      return std::stoi(match[2].str());
    }
  }
  return std::nullopt;
}

// Binding to port 0 makes the kernel pick an unused port, which getsockname() reads back. The
// socket is closed before returning so that the program under test can bind the port. Returns -1
// on failure.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Each try needs a fresh socket, since one whose connect() failed cannot be reused portably.
    // The deadline is checked after the try, so a zero timeout still tries once.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    if (connected) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// An absolute path is used as it is. Otherwise the environment variable wins over the compiled-in
// folder, and an empty variable counts as unset.
std::string BuiltProgram(const std::string& relative_path) {
  if (!relative_path.empty() && relative_path.front() == '/') return relative_path;
  const char* from_environment = std::getenv("VVB_BIN_DIR");
  std::string dir =
      from_environment != nullptr && *from_environment != '\0' ? from_environment : VVB_BIN_DIR;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + relative_path;
}

ChildProcess::~ChildProcess() {
  Kill();
  for (int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

// Takes effect at the next Start(). An empty `out` selects unlinked temporary files for both
// streams, whatever `err` says.
void ChildProcess::SetOutputFiles(std::filesystem::path out, std::filesystem::path err) {
  out_path_ = std::move(out);
  err_path_ = std::move(err);
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env,
                         const std::string& workdir) {
  // running() also reaps a previous child that has ended, so one object can be started again, but
  // not while its child is alive.
  if (running() || argv.empty()) return false;
  // A new run: the output of the previous one is let go.
  for (int* fd : {&out_fd_, &err_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  pid_ = -1;
  status_.reset();
  out_from_ = 0;
  err_from_ = 0;
  if (out_path_.empty()) {
    out_fd_ = NewUnlinkedFile();
    err_fd_ = NewUnlinkedFile();
  } else {
    out_fd_ = OpenOutputFile(out_path_, out_from_);
    err_fd_ = OpenOutputFile(err_path_, err_from_);
  }
  if (out_fd_ < 0 || err_fd_ < 0) return false;

  // Everything the child needs is prepared before fork: after it, only system calls.
  std::vector<std::string> args(argv);
  std::vector<char*> arg_pointers = Pointers(args);
  std::vector<std::string> environment = ChildEnvironment(env);
  std::vector<char*> environment_pointers = Pointers(environment);
  const pid_t parent = getpid();
  int exec_report[2];  // carries errno of a failed exec; closed by a successful one
  if (pipe2(exec_report, O_CLOEXEC) != 0) return false;

  const pid_t pid = fork();
  if (pid < 0) {
    close(exec_report[0]);
    close(exec_report[1]);
    return false;
  }
  if (pid == 0) {
    // Its own process group, so Kill() also takes down whatever it started; and it dies with
    // the test binary even when that binary crashes.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork() and prctl(), no death signal would come; a changed parent
    // pid reveals that case.
    if (getppid() != parent) _exit(127);
    // Blocked and ignored signals survive exec, so the test binary's settings are undone here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    const int in = open("/dev/null", O_RDONLY);
    int failure = 0;
    // dup2() leaves close-on-exec off on the copies, so 0, 1 and 2 survive exec while the original
    // output descriptors close.
    if (in < 0 || dup2(in, 0) < 0 || dup2(out_fd_, 1) < 0 || dup2(err_fd_, 2) < 0 ||
        (!workdir.empty() && chdir(workdir.c_str()) != 0)) {
      failure = errno;
    } else {
      // A program name without a slash is looked up in this process's PATH, not in the one from
      // `env`.
      execvpe(arg_pointers[0], arg_pointers.data(), environment_pointers.data());
      failure = errno;
    }
    (void)!write(exec_report[1], &failure, sizeof failure);
    // _exit() skips the exit handlers and stream buffers copied from the test binary.
    _exit(127);
  }

  // With the parent's write end open, the read below would not see end of file. It blocks until
  // exec closes the child's end (n is 0) or the child sends its errno.
  close(exec_report[1]);
  int failure = 0;
  ssize_t n;
  while ((n = read(exec_report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(exec_report[0]);
  pid_ = pid;
  status_.reset();
  if (n == static_cast<ssize_t>(sizeof failure)) {
    std::cerr << "cannot start " << argv[0] << ": " << std::strerror(failure) << "\n";
    // The child exits by itself after its report; this reaps it.
    Wait();
    return false;
  }
  return true;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  // Returns 0 while the child lives and its pid once it is reaped. The status must be stored then,
  // because it cannot be fetched a second time.
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    status_ = DecodeStatus(status);
    return false;
  }
  if (done < 0 && errno == ECHILD) status_ = -1;  // reaped elsewhere: gone, status unknown
  return done == 0;
}

void ChildProcess::Signal(int signal) {
  if (running()) kill(pid_, signal);
}

// Sleeps 1, 2, 4, 8, 16 and then 20 ms between checks, so short runs end quickly. An empty result
// means no child or a timeout; after a timeout the child is still running.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kPollInterval);
  }
  return status_;
}

void ChildProcess::Kill() {
  if (!running()) return;
  kill(-pid_, SIGKILL);  // the whole group: the child and anything it started
  kill(pid_, SIGKILL);   // in case it left the group
  int status = 0;
  // SIGKILL cannot be caught, so this waits without a time limit; a wait interrupted by a signal
  // is repeated.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = DecodeStatus(status);
}

std::string ChildProcess::stdout_text() const {
  return out_fd_ < 0 ? "" : ReadAll(out_fd_, out_from_);
}

std::string ChildProcess::stderr_text() const {
  return err_fd_ < 0 ? "" : ReadAll(err_fd_, err_from_);
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Searches the run's whole stdout each time, so text that arrives in two writes is still
    // found.
    if (stdout_text().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

ProgramRun RunToEnd(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const std::string& workdir,
                    std::chrono::milliseconds timeout) {
  ChildProcess process;
  ProgramRun run;
  run.started = process.Start(argv, env, workdir);
  if (!run.started) return run;
  // On a timeout the exit status stays empty, the texts hold what was printed so far, and the
  // destructor of `process` kills the child on return.
  run.exit_status = process.Wait(timeout);
  run.out = process.stdout_text();
  run.err = process.stderr_text();
  return run;
}

}  // namespace testsupport
