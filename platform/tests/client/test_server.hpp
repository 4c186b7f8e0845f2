/*
 * Answers a test's HTTP requests with whatever its handler returns and keeps a copy of what was
 * asked. The constructor listens and starts an accept thread, which gives each connection a worker
 * running Serve: read a request, record it, call the handler, write the reply, repeat. The open
 * sockets, the workers and the recorded requests are shared between these threads under one mutex.
 * The destructor shuts the sockets down to wake blocked threads, then joins them before the
 * members go.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for client tests: keep-alive, Content-Length bodies, one
// thread per connection. It records what arrives exactly as it arrived (header names unchanged).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/strings.hpp"

namespace clienttest {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

struct SeenRequest {
  std::string method;
  std::string target;
  HeaderLines headers;  // names as sent
  std::string body;

  // The first header whose name matches in any letter case, or nullopt when none does; a header
  // sent without a value gives an empty string instead.
  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (platform::EqualsIgnoreCase(key, name)) return value;
    }
    return std::nullopt;
  }
};

struct Reply {
  int status = 200;
  HeaderLines headers;
  std::string body;
};

// The handler runs on the connection's thread with the mutex free, so requests on two connections
// can be in it at once and whatever it shares needs its own guard.
class TestServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, so the kernel picks an unused port; getsockname reads the number back for
    // port() and Url().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listen_fd_, 128) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~TestServer() {
    // Set before the shutdown: the accept call that it wakes fails, and AcceptLoop tells the end
    // from a passing error by this flag.
    stopping_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    close(listen_fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
      // Moved out and joined without the lock, since Serve takes the mutex on its way out and
      // would otherwise never finish. The acceptor has ended by now, so no worker can be added.
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
  }

  int port() const { return port_; }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int connections() const { return connections_; }
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      ++connections_;
      std::lock_guard lock(mutex_);
      open_fds_.push_back(fd);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    std::string buffer;
    while (true) {
      std::optional<SeenRequest> request = ReadRequest(fd, buffer);
      if (!request) break;
      {
        // Recorded before the handler runs, so a client that has its reply finds the request in
        // requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
      }
      const Reply reply = handler_(*request);
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
      for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
      if (request->method != "HEAD") out += reply.body;
      if (!WriteAll(fd, out)) break;
    }
    shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mutex_);
    // Taken off the list and closed under one lock, so the destructor cannot shut down a number
    // the system has reused.
    std::erase(open_fds_, fd);
    close(fd);
  }

  static std::optional<SeenRequest> ReadRequest(int fd, std::string& buffer) {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(fd, buffer)) return std::nullopt;
    }
    SeenRequest request;
    std::string_view head(buffer.data(), head_end);
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    const size_t first_space = request_line.find(' ');
    // For GET /a HTTP/1.1 the spaces are at 3 and 6, so the target is the 2 characters from 4.
    const size_t second_space = request_line.rfind(' ');
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    size_t content_length = 0;
    while (line_end != std::string_view::npos) {
      const size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string_view line = head.substr(
          start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
      const size_t colon = line.find(':');
      std::string value(line.substr(colon + 1));
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(std::string(line.substr(0, colon)), value);
      if (platform::EqualsIgnoreCase(line.substr(0, colon), "Content-Length")) {
        content_length = std::stoul(value);
      }
    }
    // head points into the buffer, so the headers are copied out before this. Bytes past the body
    // stay for the next call.
    buffer.erase(0, head_end + 4);
    while (buffer.size() < content_length) {
      if (!ReadMore(fd, buffer)) return std::nullopt;
    }
    request.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);
    return request;
  }

  static bool ReadMore(int fd, std::string& buffer) {
    char chunk[65536];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  static bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> connections_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::vector<SeenRequest> requests_;
};

}  // namespace clienttest
