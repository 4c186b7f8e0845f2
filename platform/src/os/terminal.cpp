#include "platform/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "system_error.hpp"

namespace platform {
namespace {

// The terminal state to put back if the process exits while a prompt has echo switched off:
// a stop may end the process in the middle of a prompt.
struct PendingRestore {
  std::mutex lock;
  bool active = false;  // echo is off on `fd`; `state` is what it was before
  int fd = -1;
  termios state{};
};

PendingRestore& Pending() {
  static PendingRestore* const kPending = new PendingRestore();  // must outlive exit handlers
  return *kPending;
}

void RestoreAtExit() {
  PendingRestore& pending = Pending();
  std::lock_guard lock(pending.lock);
  if (pending.active) tcsetattr(pending.fd, TCSANOW, &pending.state);
  pending.active = false;
}

// Echo off for its lifetime; the saved state is put back on every way out.
class EchoOff {
 public:
  EchoOff(int fd, const termios& saved) : fd_(fd), saved_(saved) {
    static const bool kRegistered = std::atexit(RestoreAtExit) == 0;
    (void)kRegistered;
    PendingRestore& pending = Pending();
    std::lock_guard lock(pending.lock);
    pending.active = true;
    pending.fd = fd;
    pending.state = saved;
  }
  ~EchoOff() {
    PendingRestore& pending = Pending();
    std::lock_guard lock(pending.lock);
    tcsetattr(fd_, TCSANOW, &saved_);
    pending.active = false;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_;
};

}  // namespace

void RestoreTerminal() { RestoreAtExit(); }

Result<std::string> ReadPassword(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return Fail(ErrnoText(errno));
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;  // a line at a time; Ctrl-C still interrupts
  quiet.c_iflag |= ICRNL;
  EchoOff echo_off(fd, saved);
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) return Fail(ErrnoText(errno));

  std::string line;
  while (true) {
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoText(errno));
    }
    if (n == 0) {  // end of input: what was typed counts, nothing at all is an error
      if (line.empty()) return Fail("EOF");
      return line;
    }
    switch (c) {
      case '\n':
        return line;
      case '\r':
        break;
      case '\b':
        if (!line.empty()) line.pop_back();
        break;
      default:
        line += c;
    }
  }
}

}  // namespace platform
