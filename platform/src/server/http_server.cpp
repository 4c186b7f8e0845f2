#include "platform/http_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "handler_pool.hpp"
#include "platform/log.hpp"
#include "platform/request_log.hpp"
#include "platform/strings.hpp"
#include "request_framing.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using unix_socket = asio::local::stream_protocol;

// Request line and header fields together. Below 64 KiB, so that no single field can outgrow
// what the parser's field store holds: a longer one is answered 431 like any oversized header.
constexpr std::uint32_t kHeaderLimit = 64 * 1024 - 1024;
// What a connection holds of unparsed input: the header, and in a chunked body a chunk-size line
// with its extensions or the trailer. Bodies pass through it in pieces, so this bounds a
// connection's memory whatever framing a client sends; over it, the answer is 431.
constexpr std::size_t kReadBufferLimit = std::size_t{64} * 1024;
// The first read of a request: small, as an idle connection keeps this buffer.
constexpr std::size_t kFirstReadBytes = 1024;
constexpr std::size_t kIdleBufferBytes = std::size_t{4} * 1024;  // a larger read buffer is freed when idle
constexpr std::chrono::milliseconds kLingerTime{500};
// After the stop time-out, how long the answers 503 get to go out before every connection closes.
constexpr std::chrono::seconds kStopAnswerTime{1};
constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string JoinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// System error texts as operators know them from other servers: "address already in use".
std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string PeerAddress(const tcp::socket& socket) {
  beast::error_code ec;
  const tcp::endpoint endpoint = socket.remote_endpoint(ec);
  if (ec) return "";
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
  return address.to_string() + ":" + std::to_string(endpoint.port());
}

std::string PeerAddress(const unix_socket::socket&) { return "unix"; }

void SetSocketOptions(tcp::socket& socket) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

void SetSocketOptions(unix_socket::socket&) {}

// IMF-fixdate, built by hand so that no locale setting can change it.
std::string HttpDate() {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[40];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return IsTokenChar(c); });
}

// A header value can never end the header block early: line breaks become blanks.
std::string SanitizeHeaderValue(std::string_view value) {
  std::string out(value);
  std::ranges::replace_if(
      out, [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
  return out;
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (EqualsIgnoreCase(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

void LogHandlerFailure(log::Logger& logger, const Request& request, std::string_view what) {
  try {
    // The path only: a query string may carry credentials.
    logger
        .WithFields({{"RequestMethod", request.method},
                     {"RequestURL", LoggedTarget(request.path)},
                     {"RemoteAddress", request.remote_address}})
        .Error("http: handler failed: " + std::string(what));
  } catch (...) {  // the failure is answered with 500 whatever the logger does
  }
}

void CallHandler(log::Logger& logger, const Handler& handler, Request& request,
                 Response& response) {
  const auto fail = [&](std::string_view what) {
    LogHandlerFailure(logger, request, what);
    response = Response{};
    response.status = 500;
    SetHeader(response.headers, "Content-Type", std::string(kTextContentType));
    response.body = "Internal Server Error\n";
  };
  try {
    handler(response, request);
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("unknown exception");
  }
}

bool ExpectsContinue(const bhttp::request<bhttp::string_body>& message) {
  const auto expect = message.find(bhttp::field::expect);
  return message.version() >= 11 && expect != message.end() &&
         EqualsIgnoreCase(expect->value(), "100-continue");
}

// The status for a request that could not be read; empty when the peer went away or was too
// slow, and nobody is left to answer.
std::string_view StatusForUnreadable(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    return "431 Request Header Fields Too Large";
  }
  if (ec == bhttp::error::body_limit) return "413 Request Entity Too Large";
  if (ec.category() == beast::http::make_error_code(bhttp::error::bad_target).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return "400 Bad Request";
  }
  return {};
}

// What every connection shares with the server, whatever it listens on.
struct Core;

class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the socket from the connection's own strand; any thread may call it.
  virtual void Shutdown() = 0;
  // Closes the socket here: only once no I/O thread runs.
  virtual void CloseNow() = 0;
  // The server is stopping: a connection waiting for its next request closes now, any other one
  // after its answer. Any thread may call it.
  virtual void CloseWhenIdle() = 0;
  // The stop time-out is over: a request whose handler has not answered yet is answered 503, and
  // the connection closes. Any thread may call it.
  virtual void AnswerStopping() = 0;
};

struct Core {
  Core(Service s, ServerOptions o)
      : handler(std::move(s.handler)),
        answers_at_once(std::move(s.answers_at_once)),
        options(o),
        own_logger(o.logger == nullptr ? log::NewStandardErrorLogger() : nullptr),
        logger(o.logger != nullptr ? *o.logger : *own_logger),
        pool(o.handler_threads, logger) {
    const std::size_t count = std::max<std::size_t>(o.io_threads, 1);
    for (std::size_t i = 0; i < count; ++i) {
      loops.push_back(std::make_unique<asio::io_context>(1));
    }
    running_loops = count;
  }

  // The loop of the listeners and of the server's own work.
  asio::io_context& first_loop() { return *loops.front(); }
  // The loop that takes the next accepted connection: each in turn, so that the connections
  // spread over the I/O threads.
  asio::io_context& NextLoop() { return *loops[next_loop++ % running_loops]; }

  // Whether the request may run on the I/O thread; a test that fails says no.
  bool AnswersAtOnce(const Request& request) const {
    if (!answers_at_once) return false;
    try {
      return answers_at_once(request);
    } catch (...) {
      return false;
    }
  }

  // Counts a new connection; false once the server stops.
  bool Register(std::uint64_t& id, const std::shared_ptr<Connection>& connection) {
    const std::lock_guard lock(mutex);
    if (stopping || draining) return false;
    id = next_id++;
    connections.emplace(id, connection);
    return true;
  }
  void Unregister(std::uint64_t id);
  // Lets the I/O loops run dry, so that Serve returns once nothing is left to do. Under `mutex`.
  void ReleaseLoopsLocked() {
    stopping = true;
    work.clear();
    asio::post(first_loop(), [this] {
      if (stop_timer) stop_timer->cancel();
    });
  }
  // Whether the listener may accept another connection now; when not, it waits for a close.
  bool MayAccept(std::function<void()> resume) {
    const std::lock_guard lock(mutex);
    if (stopping) return false;
    if (connections.size() < options.max_connections) return true;
    paused.push_back(std::move(resume));
    return false;
  }

  Handler handler;
  QuickTest answers_at_once;
  const ServerOptions options;
  const std::unique_ptr<log::Logger> own_logger;  // only without the options' logger
  log::Logger& logger;
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> connections;
  std::vector<std::function<void()>> paused;  // listeners waiting for a connection to close
  std::uint64_t next_id = 0;
  bool stopping = false;
  // A graceful stop runs (Server::Shutdown): nothing new is accepted, answers close their
  // connections, and the loops are released once the last connection has closed.
  std::atomic<bool> draining{false};
  std::atomic<bool> closing{false};  // the server is being destroyed: nothing is resumed
  // One event loop per I/O thread, each run by its thread alone: a connection stays on one
  // thread, and the threads never hand each other ready events (which, sharing one loop, cost
  // a wake-up and a lock hand-over between them on nearly every read and write).
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::atomic<std::size_t> next_loop{0};
  std::size_t running_loops = 1;  // the loops that have a thread: set before accepting starts
  HandlerPool pool;
  // Declared after the loops, so destroyed before them.
  // The stop time-out, then the time the answers 503 get; only used on the first loop's thread.
  std::optional<asio::steady_timer> stop_timer;
  // Keep the loops running while the server serves, one guard per loop; under `mutex`.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

void Core::Unregister(std::uint64_t id) {
  std::vector<std::function<void()>> resume;
  {
    const std::lock_guard lock(mutex);
    connections.erase(id);
    if (draining && !stopping && connections.empty()) ReleaseLoopsLocked();
    if (stopping || closing) return;
    resume.swap(paused);
  }
  for (auto& listener : resume) listener();
}

// One connection: reads a request, hands it to the handler pool (or, for a quick one, runs its
// handler at once), writes the answer, and again while the client keeps the connection alive.
// Runs on its own strand.
template <class Protocol>
class Session : public Connection, public std::enable_shared_from_this<Session<Protocol>> {
 public:
  using Stream = beast::basic_stream<Protocol>;

  Session(Core& core, typename Protocol::socket socket)
      : core_(core),
        remote_address_(PeerAddress(socket)),
        stream_(std::move(socket)),
        buffer_(kReadBufferLimit) {}

  // Unregister throws only when a mutex or memory fails, and then the server cannot go on: ending
  // the process is the answer.
  ~Session() override {  // NOLINT(bugprone-exception-escape)
    if (registered_) core_.Unregister(id_);
  }

  void Start() {
    registered_ = core_.Register(id_, this->shared_from_this());
    if (!registered_) return;  // the server stopped meanwhile
    // Writes from a handler thread must never wait for a slow reader (see Respond).
    beast::error_code ignored;
    stream_.socket().non_blocking(true, ignored);
    const std::lock_guard lock(socket_mutex_);
    WaitForRequest();
  }

  void Shutdown() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->Close(); });
  }
  void CloseNow() override { Close(); }

  void CloseWhenIdle() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      const std::lock_guard lock(self->socket_mutex_);
      if (self->idle_ && !self->closed_) self->CloseLocked();
    });
  }

  void AnswerStopping() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      const std::lock_guard lock(self->socket_mutex_);
      if (self->closed_) return;
      // Reading a request, or writing an answer to a client that does not take it: closed.
      if (!std::exchange(self->handling_, false)) return self->CloseLocked();
      Request request;  // what the answer needs of it
      request.method = self->handling_head_ ? "HEAD" : "GET";
      Response response;
      response.status = 503;
      response.body = "Service Unavailable: the service is stopping\n";
      self->WriteAnswerLocked(request, response);
    });
  }

 private:
  // Waits for the first byte of the next request: a new connection for the header time, a
  // kept-alive one for the idle time. A stopping server closes it instead. The caller holds
  // socket_mutex_.
  void WaitForRequest() {
    if (buffer_.size() > 0) {
      ReadHeader();
      return;
    }
    if (core_.draining) return CloseLocked();
    idle_ = true;  // until the first byte: a stop closes the connection (CloseWhenIdle)
    stream_.expires_after(first_request_ ? core_.options.header_timeout
                                         : core_.options.idle_timeout);
    stream_.async_read_some(
        buffer_.prepare(kFirstReadBytes),
        [self = this->shared_from_this()](beast::error_code ec, std::size_t bytes) {
          {
            const std::lock_guard lock(self->socket_mutex_);
            self->idle_ = false;
          }
          self->buffer_.commit(bytes);
          if (ec) return self->Close();
          self->ReadHeader();
        });
  }

  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(core_.options.max_body_bytes);
    stream_.expires_after(core_.options.header_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                               self->OnHeader(ec);
                             });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return AnswerUnreadable(ec);
    const auto& header = parser_->get();
    if (!HasAcceptableFraming(header)) {
      return AnswerUnreadable(bhttp::error::bad_transfer_encoding);
    }
    if (!parser_->is_done() && ExpectsContinue(header)) {
      return WriteRawThen(kContinue, [](Session& self) { self.ReadBody(); });
    }
    ReadBody();
  }

  void ReadBody() {
    if (parser_->is_done()) return Dispatch();
    stream_.expires_after(core_.options.body_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->AnswerUnreadable(ec);
                        self->Dispatch();
                      });
  }

  // Hands the complete request to a handler thread, or answers it here when it is quick.
  void Dispatch() {
    bhttp::request<bhttp::string_body> message = parser_->release();
    parser_.reset();
    auto target = SplitTarget(message.target());
    if (!target) return AnswerUnreadable(bhttp::error::bad_target);

    Request request;
    request.method = message.method_string();
    request.target = message.target();
    request.path = std::move(target->first);
    request.raw_query = std::move(target->second);
    request.query = ParseQuery(request.raw_query);
    for (const auto& field : message) {
      request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = std::move(message.body());
    request.remote_address = remote_address_;
    version_ = message.version();
    keep_alive_ = message.keep_alive();
    {
      const std::lock_guard lock(socket_mutex_);
      handling_ = true;
      handling_head_ = request.method == "HEAD";
    }

    if (core_.AnswersAtOnce(request)) {
      Response response;
      CallHandler(core_.logger, core_.handler, request, response);
      return Respond(request, response);
    }
    core_.pool.Submit([self = this->shared_from_this(), request = std::move(request)]() mutable {
      Response response;
      CallHandler(self->core_.logger, self->core_.handler, request, response);
      self->Respond(request, response);
    });
  }

  // Runs on the handler thread (on the strand, for a quick request), while no other operation of
  // the connection is pending: the answer is written from here, without a detour through an I/O
  // thread, as far as the socket takes it at once (nearly always all of it); the rest goes out
  // asynchronously. Only a Close() from Stop(), or the answer at the stop time-out, can meet it,
  // hence the lock.
  void Respond(const Request& request, Response& response) {
    const std::lock_guard lock(socket_mutex_);
    // Answered 503 already when the stop time-out passed before the handler finished.
    const bool answered = !std::exchange(handling_, false);
    if (closed_ || answered) return;
    if (response.drop_connection) return CloseLocked();
    WriteAnswerLocked(request, response);
  }

  // Writes the answer; the caller holds socket_mutex_.
  void WriteAnswerLocked(const Request& request, Response& response) {
    bool keep_alive = false;
    try {
      keep_alive = BuildAnswer(request, response);
    } catch (const std::exception& e) {  // a header Beast refuses to hold
      LogHandlerFailure(core_.logger, request, e.what());
      return CloseLocked();
    }
    serializer_.emplace(answer_);
    const bool head = request.method == "HEAD";
    beast::error_code ec;
    if (head) {
      bhttp::write_header(stream_.socket(), *serializer_, ec);
    } else {
      bhttp::write(stream_.socket(), *serializer_, ec);
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      stream_.expires_after(core_.options.body_timeout);
      auto written = [self = this->shared_from_this(), keep_alive](beast::error_code write_error,
                                                                   std::size_t) {
        const std::lock_guard lock(self->socket_mutex_);
        self->OnAnswered(write_error, keep_alive);
      };
      if (head) {
        bhttp::async_write_header(stream_, *serializer_, std::move(written));
      } else {
        bhttp::async_write(stream_, *serializer_, std::move(written));
      }
      return;
    }
    OnAnswered(ec, keep_alive);
  }

  // Builds the answer from the handler's response. False when the connection closes after it.
  bool BuildAnswer(const Request& request, Response& response) {
    int status = response.status;
    if (status < 200 || status > 999) {
      LogHandlerFailure(core_.logger, request, "invalid response status " + std::to_string(status));
      status = 500;
      response.headers.clear();
      response.body.clear();
    }
    // A stopping server closes each connection after its answer.
    bool keep_alive = keep_alive_ && !core_.draining;
    answer_ = {};
    answer_.version(version_);
    answer_.result(static_cast<unsigned>(status));
    if (bhttp::int_to_status(static_cast<unsigned>(status)) == bhttp::status::unknown) {
      answer_.reason("status code " + std::to_string(status));
    }
    for (const auto& [name, value] : response.headers) {
      if (!IsToken(name)) continue;
      if (EqualsIgnoreCase(name, "Connection")) {
        keep_alive = keep_alive && !HasToken(value, "close");
        continue;
      }
      // Framing is the server's business.
      if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding")) {
        continue;
      }
      answer_.insert(name, SanitizeHeaderValue(value));
    }
    const bool body_allowed = status != 204 && status != 304;
    if (body_allowed && !response.body.empty() &&
        answer_.find(bhttp::field::content_type) == answer_.end()) {
      answer_.set(bhttp::field::content_type, kTextContentType);
    }
    if (answer_.find(bhttp::field::date) == answer_.end())
      answer_.set(bhttp::field::date, HttpDate());
    if (body_allowed) {
      answer_.content_length(response.body.size());
      if (request.method != "HEAD") answer_.body() = std::move(response.body);
    }
    answer_.keep_alive(keep_alive);
    return keep_alive;
  }

  // The caller holds socket_mutex_.
  void OnAnswered(beast::error_code ec, bool keep_alive) {
    serializer_.reset();
    answer_ = {};
    if (closed_) return;
    if (ec) return CloseLocked();
    if (!keep_alive || core_.draining) {
      beast::error_code ignored;
      stream_.socket().shutdown(Protocol::socket::shutdown_send, ignored);
      return CloseLocked();
    }
    first_request_ = false;
    if (buffer_.size() == 0 && buffer_.capacity() > kIdleBufferBytes) buffer_.shrink_to_fit();
    WaitForRequest();
  }

  // Answers a request that could not be read, as the reason warrants, and closes.
  void AnswerUnreadable(beast::error_code ec) {
    parser_.reset();
    const std::string_view status = StatusForUnreadable(ec);
    if (status.empty()) return Close();
    unreadable_answer_ = "HTTP/1.1 ";
    unreadable_answer_ += status;
    unreadable_answer_ +=
        "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    unreadable_answer_ += status;
    WriteRawThen(unreadable_answer_, [](Session& self) { self.CloseGracefully(); });
  }

  // Writes `text` (which outlives the write: a constant or a member) within the body time limit,
  // then goes on with `next`; a write that fails closes the connection.
  template <class Next>
  void WriteRawThen(std::string_view text, Next next) {
    stream_.expires_after(core_.options.body_timeout);
    asio::async_write(
        stream_, asio::buffer(text.data(), text.size()),
        [self = this->shared_from_this(), next](beast::error_code write_error, std::size_t) {
          if (write_error) return self->Close();
          next(*self);
        });
  }

  // Gives the client a moment to read a final answer before the socket closes, so that unread
  // input does not turn the close into a reset that destroys the answer.
  void CloseGracefully() {
    beast::error_code ignored;
    stream_.socket().shutdown(Protocol::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    Drain();
  }

  void Drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    const std::lock_guard lock(socket_mutex_);
    CloseLocked();
  }

  void CloseLocked() {
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(Protocol::socket::shutdown_both, ignored);
    stream_.close();
  }

  Core& core_;
  const std::string remote_address_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bhttp::response<bhttp::string_body> answer_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
  std::string unreadable_answer_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool first_request_ = true;
  bool registered_ = false;
  std::uint64_t id_ = 0;
  std::mutex socket_mutex_;  // see Respond()
  bool closed_ = false;
  // Under socket_mutex_: the connection waits for the first byte of a request; a request is with
  // its handler and not answered yet (and whether it is a HEAD request).
  bool idle_ = false;
  bool handling_ = false;
  bool handling_head_ = false;
};

// Set on the threads that run the I/O loop, which must never wait for work of that loop.
thread_local bool on_io_thread = false;
constexpr auto kListenerCloseLimit = std::chrono::seconds(5);

// Accepts connections on one socket, pausing while the server holds its most connections.
template <class Protocol>
class Listener {
 public:
  Listener(Core& core, typename Protocol::acceptor acceptor)
      : core_(core), acceptor_(std::move(acceptor)), retry_timer_(acceptor_.get_executor()) {}

  typename Protocol::acceptor& acceptor() { return acceptor_; }

  // Runs on the listener's strand.
  void Accept() {
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(asio::make_strand(core_.NextLoop()),
                           [this](beast::error_code ec, typename Protocol::socket socket) {
                             if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                               return;
                             if (ec) return RetryLater(ec);
                             retry_delay_ = std::chrono::milliseconds(0);
                             SetSocketOptions(socket);
                             std::make_shared<Session<Protocol>>(core_, std::move(socket))->Start();
                             if (core_.MayAccept([this] {
                                   asio::post(acceptor_.get_executor(), [this] { Accept(); });
                                 })) {
                               Accept();
                             }
                           });
  }

  // Closes the listening socket through the I/O loop; from any thread. Ready once it is closed.
  std::future<void> Close() {
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    asio::post(acceptor_.get_executor(), [this, closed] {
      CloseNow();
      closed->set_value();
    });
    return done;
  }

  // Closes the listening socket here: only while no I/O thread runs.
  void CloseNow() {
    beast::error_code ignored;
    retry_timer_.cancel();
    acceptor_.close(ignored);
  }

 private:
  // Typically out of file descriptors: back off and try again, as the listener must live.
  void RetryLater(const beast::error_code& ec) {
    retry_delay_ =
        std::clamp(retry_delay_ * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
    core_.logger.Error("http: accept error: " + LowerFirst(ec.message()) + "; retrying in " +
                       std::to_string(retry_delay_.count()) + "ms");
    retry_timer_.expires_after(retry_delay_);
    retry_timer_.async_wait([this](beast::error_code wait_error) {
      if (!wait_error && acceptor_.is_open()) Accept();
    });
  }

  Core& core_;
  typename Protocol::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  std::chrono::milliseconds retry_delay_{0};
};

}  // namespace

struct Server::Impl {
  Impl(Service service, ServerOptions options) : core(std::move(service), options) {}

  bool Listening() {
    return (tcp_listener && tcp_listener->acceptor().is_open()) ||
           (unix_listener && unix_listener->acceptor().is_open());
  }

  // Through the I/O loop while it serves (ready once closed); directly before it does.
  std::vector<std::future<void>> CloseListeners() {
    std::vector<std::future<void>> closing;
    const bool loop_runs = serving.load();
    if (tcp_listener) {
      if (loop_runs)
        closing.push_back(tcp_listener->Close());
      else
        tcp_listener->CloseNow();
    }
    if (unix_listener) {
      if (loop_runs)
        closing.push_back(unix_listener->Close());
      else
        unix_listener->CloseNow();
    }
    return closing;
  }

  // Runs the I/O loop until it has no more work; an exception escaping a completion handler is
  // logged and the loop goes on.
  void RunIo(asio::io_context& loop) {
    on_io_thread = true;
    for (;;) {
      try {
        loop.run();
        return;
      } catch (const std::exception& e) {
        core.logger.Error(std::string("http: ") + e.what());
      } catch (...) {
        core.logger.Error("http: unknown exception");
      }
    }
  }

  // Declared first, destroyed last: connections that end while the I/O context is destroyed
  // still sign off from it.
  Core core;
  std::optional<Listener<tcp>> tcp_listener;
  std::optional<Listener<unix_socket>> unix_listener;
  std::atomic<bool> serving{false};
  std::thread background;
};

Server::Server(Handler handler, ServerOptions options)
    : Server(Service{std::move(handler), {}}, options) {}

Server::Server(Service service, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(service), options)) {}

// What can throw here (a mutex, a thread's join, memory) leaves nothing to stop in order: ending
// the process is the answer.
Server::~Server() {  // NOLINT(bugprone-exception-escape)
  Stop();
  if (impl_->background.joinable()) impl_->background.join();
  // Handlers still running are waited for: they may use objects their owner destroys next.
  impl_->core.pool.Shutdown();
  impl_->core.closing = true;
  impl_->tcp_listener.reset();
  impl_->unix_listener.reset();
}

Result<> Server::Listen(const std::string& host, const std::string& port) {
  const std::string context = "listen tcp " + JoinHostPort(host, port);
  if (impl_->tcp_listener && impl_->tcp_listener->acceptor().is_open()) {
    return Fail(context + ": the server is already listening");
  }
  const bool numeric_port = !port.empty() && port.size() <= 5 &&
                            std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
  if (!numeric_port || std::stoul(port) > 65535) return Fail(context + ": invalid port");
  const auto port_number = static_cast<std::uint16_t>(std::stoul(port));

  beast::error_code ec;
  std::vector<tcp::endpoint> candidates;
  if (host.empty()) {
    // All interfaces: IPv6 accepting IPv4 too where the host has IPv6, else IPv4.
    candidates = {tcp::endpoint(tcp::v6(), port_number), tcp::endpoint(tcp::v4(), port_number)};
  } else {
    tcp::resolver resolver(impl_->core.first_loop());
    const auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
    if (ec) return Fail(context + ": lookup " + host + ": " + LowerFirst(ec.message()));
    // One address, IPv4 first, as "localhost" is expected to mean 127.0.0.1.
    std::optional<tcp::endpoint> chosen;
    for (const auto& entry : results) {
      if (!chosen || (entry.endpoint().address().is_v4() && !chosen->address().is_v4())) {
        chosen = entry.endpoint();
      }
    }
    if (!chosen) return Fail(context + ": lookup " + host + ": no such host");
    candidates = {*chosen};
  }

  tcp::acceptor acceptor(asio::make_strand(impl_->core.first_loop()));
  for (const tcp::endpoint& endpoint : candidates) {
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
      if (host.empty() && endpoint.address().is_v6())
        acceptor.set_option(asio::ip::v6_only(false), ec);
      acceptor.set_option(asio::socket_base::reuse_address(true), ec);
      acceptor.bind(endpoint, ec);
      if (ec) return Fail(context + ": bind: " + LowerFirst(ec.message()));
      acceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (ec) return Fail(context + ": listen: " + LowerFirst(ec.message()));
      impl_->tcp_listener.reset();
      impl_->tcp_listener.emplace(impl_->core, std::move(acceptor));
      return {};
    }
  }
  return Fail(context + ": socket: " + LowerFirst(ec.message()));
}

namespace {

// What a connect to the Unix socket at `path` tells of it.
enum class SocketState { kServed, kStale, kUnknown };

SocketState ProbeSocket(const std::string& path, int& error) {
  // Non-blocking, so that a listener with a full backlog answers at once (EAGAIN): it is served.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errno;
    return SocketState::kUnknown;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  const int connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  error = connected == 0 ? 0 : errno;
  ::close(fd);
  if (connected == 0 || error == EAGAIN) return SocketState::kServed;
  // Only a refusal shows that nobody listens: EACCES and the like say nothing about it.
  if (error == ECONNREFUSED) return SocketState::kStale;
  return SocketState::kUnknown;
}

// The folder of `path` ("." for a bare name), with no trailing slash.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Removes a private folder and what is left in it; on every way out of ListenUnix.
struct PrivateFolder {
  std::string path;
  std::string socket;
  ~PrivateFolder() {
    if (!socket.empty()) ::unlink(socket.c_str());
    if (!path.empty()) ::rmdir(path.c_str());
  }
};

}  // namespace

Result<> Server::ListenUnix(const std::string& path, mode_t mode) {
  const std::string context = "listen unix " + path;
  if (impl_->unix_listener && impl_->unix_listener->acceptor().is_open()) {
    return Fail(context + ": the server is already listening");
  }
  if (path.empty()) return Fail(context + ": the socket path is empty");
  // The socket is first made in a private folder beside `path` ("<folder>/.sock-XXXXXX/s"), so
  // that it never exists with other permissions than `mode` where others can reach it.
  const std::string folder = FolderOf(path);
  const std::string private_pattern = folder + "/.sock-XXXXXX";
  const std::size_t longest = sizeof(sockaddr_un::sun_path) - 1;
  if (path.size() > longest || private_pattern.size() + 2 > longest) {
    const std::size_t overhead = private_pattern.size() + 2 - folder.size();
    return Fail(context + ": the socket path is longer than " + std::to_string(longest) +
                " bytes, or its folder longer than " + std::to_string(longest - overhead));
  }
  // A socket file left by an earlier run is replaced; any other file is not ours, and neither is
  // a socket that a running program still serves or that cannot be probed.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      return Fail(context + ": a file that is not a socket is in the way");
    }
    int error = 0;
    switch (ProbeSocket(path, error)) {
      case SocketState::kServed:
        return Fail(context + ": another program listens on this socket");
      case SocketState::kUnknown:
        return Fail(context + ": cannot tell whether another program listens on this socket: " +
                    LowerFirst(std::strerror(error)));
      case SocketState::kStale:
        break;
    }
  } else if (errno != ENOENT) {
    return Fail(context + ": " + LowerFirst(std::strerror(errno)));
  }

  std::string pattern = private_pattern;
  if (::mkdtemp(pattern.data()) == nullptr) {  // mode 0700
    return Fail(context + ": make a private folder beside it: " + LowerFirst(std::strerror(errno)));
  }
  PrivateFolder staging{pattern, ""};
  const std::string staged = pattern + "/s";

  beast::error_code ec;
  unix_socket::acceptor acceptor(asio::make_strand(impl_->core.first_loop()));
  acceptor.open(unix_socket(), ec);
  if (ec) return Fail(context + ": socket: " + LowerFirst(ec.message()));
  acceptor.bind(unix_socket::endpoint(staged), ec);
  if (ec) return Fail(context + ": bind: " + LowerFirst(ec.message()));
  staging.socket = staged;
  // Inside the private folder nobody else can reach the socket, or put another file in its place.
  if (::chmod(staged.c_str(), mode) != 0) {
    return Fail(context + ": chmod: " + LowerFirst(std::strerror(errno)));
  }
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(context + ": listen: " + LowerFirst(ec.message()));
  // One step: the old socket, if any, is replaced by the served one.
  if (::rename(staged.c_str(), path.c_str()) != 0) {
    return Fail(context + ": rename: " + LowerFirst(std::strerror(errno)));
  }
  staging.socket.clear();
  impl_->unix_listener.reset();
  impl_->unix_listener.emplace(impl_->core, std::move(acceptor));
  return {};
}

uint16_t Server::port() const {
  if (!impl_->tcp_listener) return 0;
  beast::error_code ec;
  const tcp::endpoint local = impl_->tcp_listener->acceptor().local_endpoint(ec);
  return ec ? 0 : local.port();
}

Result<> Server::Serve() {
  if (!impl_->Listening()) return Fail("serve: the server is not listening");
  if (impl_->serving.exchange(true)) return Fail("serve: the server is already serving");
  {
    const std::lock_guard lock(impl_->core.mutex);
    if (!impl_->core.stopping) {
      for (auto& loop : impl_->core.loops) impl_->core.work.push_back(asio::make_work_guard(*loop));
    }
  }
  if (impl_->core.work.empty()) {
    // Stopped before serving began: no I/O thread runs yet.
    if (impl_->tcp_listener) impl_->tcp_listener->CloseNow();
    if (impl_->unix_listener) impl_->unix_listener->CloseNow();
    for (auto& loop : impl_->core.loops) loop->run();
    return {};
  }
  if (impl_->tcp_listener) {
    asio::post(impl_->tcp_listener->acceptor().get_executor(),
               [impl = impl_.get()] { impl->tcp_listener->Accept(); });
  }
  if (impl_->unix_listener) {
    asio::post(impl_->unix_listener->acceptor().get_executor(),
               [impl = impl_.get()] { impl->unix_listener->Accept(); });
  }
  std::vector<std::thread> helpers;
  try {
    for (std::size_t i = 1; i < impl_->core.loops.size(); ++i) {
      helpers.emplace_back([impl = impl_.get(), i] { impl->RunIo(*impl->core.loops[i]); });
    }
  } catch (const std::system_error& e) {
    // Fewer I/O threads still serve: nothing is accepted before the first loop runs (below), so
    // no connection lands on a loop that has no thread.
    impl_->core.logger.Error(std::string("http: cannot start an I/O thread: ") + e.what());
    impl_->core.running_loops = helpers.size() + 1;
  }
  impl_->RunIo(impl_->core.first_loop());
  for (std::thread& helper : helpers) helper.join();
  // The loop can run dry while a handler still answers on a connection (it would have gone on
  // reading next): whatever is still open is closed here, so that a stopped server holds nothing.
  std::vector<std::shared_ptr<Connection>> left;
  {
    const std::lock_guard lock(impl_->core.mutex);
    for (const auto& [id, weak] : impl_->core.connections) {
      if (auto connection = weak.lock()) left.push_back(std::move(connection));
    }
  }
  for (const auto& connection : left) connection->CloseNow();
  return {};
}

Result<> Server::Start(const std::string& host, const std::string& port) {
  if (auto listening = Listen(host, port); !listening) return listening;
  impl_->background = std::thread([this] {
    if (auto served = Serve(); !served) impl_->core.logger.Error(served.error().message);
  });
  return {};
}

void Server::Stop() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    const std::lock_guard lock(impl_->core.mutex);
    if (impl_->core.stopping) return;
    impl_->core.stopping = true;
    impl_->core.paused.clear();
    for (const auto& [id, weak] : impl_->core.connections) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
    impl_->core.work.clear();  // Serve returns once the connections have closed
    if (impl_->serving) {
      asio::post(impl_->core.first_loop(), [core = &impl_->core] {
        if (core->stop_timer) core->stop_timer->cancel();
      });
    }
  }
  const auto closing = impl_->CloseListeners();
  for (const auto& connection : open) connection->Shutdown();
  // Whoever stopped the server may bind its port at once (at most a few seconds, should the I/O
  // loop not run; never on an I/O thread, which would wait for itself).
  if (!on_io_thread) {
    for (const auto& closed : closing) (void)closed.wait_for(kListenerCloseLimit);
  }
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  Core& core = impl_->core;
  std::vector<std::shared_ptr<Connection>> open;
  {
    const std::lock_guard lock(core.mutex);
    if (core.stopping || core.draining) return;
    if (!impl_->serving) {
      core.draining = true;  // nothing to drain: Serve, when called, returns at once
      core.stopping = true;
      return;
    }
    core.draining = true;
    core.paused.clear();
    for (const auto& [id, weak] : core.connections) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
    if (open.empty()) core.ReleaseLoopsLocked();
  }
  (void)impl_->CloseListeners();
  for (const auto& connection : open) connection->CloseWhenIdle();
  if (open.empty()) return;
  asio::post(core.first_loop(), [this, grace] {
    Core& core = impl_->core;
    const std::lock_guard lock(core.mutex);
    if (core.stopping) return;  // the last connection closed meanwhile
    core.stop_timer.emplace(core.first_loop());
    core.stop_timer->expires_after(grace);
    core.stop_timer->async_wait([this](beast::error_code ec) {
      if (!ec) AnswerStillOpen();
    });
  });
}

void Server::AnswerStillOpen() {
  Core& core = impl_->core;
  std::vector<std::shared_ptr<Connection>> open;
  {
    const std::lock_guard lock(core.mutex);
    if (core.stopping) return;
    for (const auto& [id, weak] : core.connections) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
    if (open.empty()) return;
    // The answers get a moment to go out; then whatever is still open closes.
    core.stop_timer->expires_after(kStopAnswerTime);
    core.stop_timer->async_wait([this](beast::error_code ec) {
      if (!ec) Stop();
    });
  }
  core.logger.Warning("http: the stop time-out is over with " + std::to_string(open.size()) +
                      " connections open; requests still running are answered 503");
  for (const auto& connection : open) connection->AnswerStopping();
}

}  // namespace platform::http
