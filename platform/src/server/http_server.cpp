#include "platform/http_server.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/log.hpp"
#include "platform/strings.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint32_t kHeaderLimit = 1 << 20;  // request line and header fields
constexpr std::uint64_t kBodyLimit = std::uint64_t{64} << 20;
// Connection tasks are threads; only the touched part of a stack is resident, so 1 MiB leaves
// room for handlers that run libcurl, OpenSSL and JSON code while an idle connection costs little.
constexpr std::size_t kConnectionStackBytes = std::size_t{1} << 20;
constexpr std::size_t kIdleBufferBytes = 64 * 1024;  // read buffer kept between requests
constexpr std::chrono::milliseconds kLingerTime{500};
constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

// Connection bookkeeping, shared with the connection threads. It outlives the server object when
// a thread is still signing off.
struct Tracker {
  std::mutex mutex;
  std::condition_variable all_closed;
  std::unordered_map<std::uint64_t, int> sockets;  // open connections, shut down by Stop()
  std::uint64_t next_id = 0;
  std::size_t threads = 0;
  bool stopping = false;
};

// What a connection thread uses while it serves. Threads release it before signing off from the
// Tracker, so the server's destructor is the one that ends it.
struct Shared {
  explicit Shared(Handler h) : handler(std::move(h)) {}
  Handler handler;
  asio::io_context io;  // sockets belong to it; only the acceptor uses it asynchronously
};

struct Connection {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<Tracker> tracker;
  tcp::socket socket;
  std::uint64_t id = 0;
  std::string remote_address;
};

std::string JoinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// System error texts as operators know them from other servers: "address already in use".
std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string FormatAddress(const tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
  return address.to_string() + ":" + std::to_string(endpoint.port());
}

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

// Splits the request target into path and query. Absolute-form targets ("http://host/p?q") give
// their path. Nullopt for a target that is not a usable path or whose escapes do not decode.
std::optional<std::pair<std::string, std::string>> SplitTarget(std::string_view target) {
  if (target == "*") return std::pair<std::string, std::string>{"*", ""};
  if (target.empty()) return std::nullopt;
  if (target.front() != '/') {
    const std::size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    const std::size_t path_start = target.find_first_of("/?", scheme_end + 3);
    target = path_start == std::string_view::npos ? std::string_view() : target.substr(path_start);
  }
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  if (!StrictPercentDecode(path, false)) return std::nullopt;
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  return std::pair<std::string, std::string>{std::string(path), std::string(query)};
}

// Gives the client a moment to read a final answer before the socket closes, so that unread input
// does not turn the close into a reset that destroys the answer.
void CloseGracefully(tcp::socket& socket) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
  std::array<char, 4096> scratch;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd poll_fd{socket.native_handle(), POLLIN, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) return;
    const ssize_t got = ::recv(socket.native_handle(), scratch.data(), scratch.size(), 0);
    if (got <= 0) return;
  }
}

// Answers a request that could not be read, as the reason warrants.
void AnswerUnreadable(tcp::socket& socket, const beast::error_code& ec) {
  std::string_view status;
  if (ec == bhttp::error::header_limit) {
    status = "431 Request Header Fields Too Large";
  } else if (ec == bhttp::error::body_limit) {
    status = "413 Request Entity Too Large";
  } else if (ec.category() == beast::http::make_error_code(bhttp::error::bad_target).category() &&
             ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    status = "400 Bad Request";
  } else {
    return;  // the peer went away; nobody to answer
  }
  std::string answer = "HTTP/1.1 ";
  answer += status;
  answer += "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  answer += status;
  beast::error_code write_error;
  asio::write(socket, asio::buffer(answer), write_error);
  if (!write_error) CloseGracefully(socket);
}

void LogHandlerFailure(const Request& request, std::string_view what) {
  try {
    // The path only: a query string may carry credentials.
    log::Logger::Global()
        .WithFields({{"RequestMethod", request.method},
                     {"RequestURL", request.path},
                     {"RemoteAddress", request.remote_address}})
        .Error("http: handler failed: " + std::string(what));
  } catch (...) {  // the failure is answered with 500 whatever the logger does
  }
}

void CallHandler(const Handler& handler, Request& request, Response& response) {
  const auto fail = [&](std::string_view what) {
    LogHandlerFailure(request, what);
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

// Writes the handler's response. False when the connection must close afterwards.
bool WriteResponse(tcp::socket& socket, const Request& request, unsigned version, bool keep_alive,
                   Response& response) {
  int status = response.status;
  if (status < 200 || status > 999) {
    LogHandlerFailure(request, "invalid response status " + std::to_string(status));
    status = 500;
    response.headers.clear();
    response.body.clear();
  }
  bhttp::response<bhttp::string_body> out;
  out.version(version);
  out.result(static_cast<unsigned>(status));
  if (bhttp::int_to_status(static_cast<unsigned>(status)) == bhttp::status::unknown) {
    out.reason("status code " + std::to_string(status));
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
    out.insert(name, SanitizeHeaderValue(value));
  }
  const bool body_allowed = status != 204 && status != 304;
  std::string body = body_allowed ? std::move(response.body) : std::string();
  if (!body.empty() && out.find(bhttp::field::content_type) == out.end()) {
    out.set(bhttp::field::content_type, kTextContentType);
  }
  if (out.find(bhttp::field::date) == out.end()) out.set(bhttp::field::date, HttpDate());
  if (body_allowed) out.content_length(body.size());
  out.keep_alive(keep_alive);

  beast::error_code ec;
  if (request.method == "HEAD") {
    bhttp::response_serializer<bhttp::string_body> serializer(out);
    bhttp::write_header(socket, serializer, ec);
  } else {
    out.body() = std::move(body);
    bhttp::write(socket, out, ec);
  }
  return !ec && keep_alive;
}

bool ExpectsContinue(const bhttp::request<bhttp::string_body>& message) {
  const auto expect = message.find(bhttp::field::expect);
  return message.version() >= 11 && expect != message.end() &&
         EqualsIgnoreCase(expect->value(), "100-continue");
}

void ServeConnection(Connection& connection) {
  tcp::socket& socket = connection.socket;
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    beast::error_code ec;
    bhttp::read_header(socket, buffer, parser, ec);
    if (!ec && !parser.is_done() && ExpectsContinue(parser.get())) {
      asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
    }
    if (!ec && !parser.is_done()) bhttp::read(socket, buffer, parser, ec);
    if (ec) {
      AnswerUnreadable(socket, ec);
      return;
    }
    bhttp::request<bhttp::string_body> message = parser.release();
    auto target = SplitTarget(message.target());
    if (!target) {
      AnswerUnreadable(socket, bhttp::error::bad_target);
      return;
    }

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
    request.remote_address = connection.remote_address;

    Response response;
    CallHandler(connection.shared->handler, request, response);
    if (response.drop_connection) return;
    bool keep_alive = false;
    try {
      keep_alive =
          WriteResponse(socket, request, message.version(), message.keep_alive(), response);
    } catch (const std::exception& e) {  // a header Beast refuses to hold
      LogHandlerFailure(request, e.what());
    }
    if (!keep_alive) {
      beast::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    if (buffer.size() == 0 && buffer.capacity() > kIdleBufferBytes) buffer.shrink_to_fit();
  }
}

void* RunConnection(void* argument) {
  std::unique_ptr<Connection> connection(static_cast<Connection*>(argument));
  try {
    ServeConnection(*connection);
  } catch (...) {  // nothing may end the process from a connection
  }
  const std::shared_ptr<Tracker> tracker = connection->tracker;
  {
    const std::lock_guard lock(tracker->mutex);
    tracker->sockets.erase(connection->id);
  }
  connection.reset();  // closes the socket and lets go of the server's shared state
  const std::lock_guard lock(tracker->mutex);
  if (--tracker->threads == 0) tracker->all_closed.notify_all();
  return nullptr;
}

}  // namespace

struct Server::Impl {
  explicit Impl(Handler handler)
      : shared(std::make_shared<Shared>(std::move(handler))),
        tracker(std::make_shared<Tracker>()),
        retry_timer(shared->io) {}

  void Accept() {
    acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
      if (ec) {
        // Typically out of file descriptors: back off and try again, as the listener must live.
        retry_delay = std::clamp(retry_delay * 2, std::chrono::milliseconds(5),
                                 std::chrono::milliseconds(1000));
        log::Logger::Global().Error("http: accept error: " + LowerFirst(ec.message()) +
                                    "; retrying in " + std::to_string(retry_delay.count()) + "ms");
        retry_timer.expires_after(retry_delay);
        retry_timer.async_wait([this](beast::error_code wait_error) {
          if (!wait_error && acceptor->is_open()) Accept();
        });
        return;
      }
      retry_delay = std::chrono::milliseconds(0);
      StartConnection(std::move(socket));
      Accept();
    });
  }

  void StartConnection(tcp::socket socket) {
    beast::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return;  // already gone
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_unique<Connection>(
        Connection{shared, tracker, std::move(socket), 0, FormatAddress(remote)});
    {
      const std::lock_guard lock(tracker->mutex);
      if (tracker->stopping) return;
      connection->id = tracker->next_id++;
      tracker->sockets.emplace(connection->id, connection->socket.native_handle());
      ++tracker->threads;
    }
    const std::uint64_t id = connection->id;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConnectionStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, &RunConnection, connection.get());
    pthread_attr_destroy(&attributes);
    if (error == 0) {
      connection.release();  // the thread owns it now
      return;
    }
    connection.reset();
    log::Logger::Global().Error(std::string("http: cannot start a connection task: ") +
                                std::strerror(error));
    const std::lock_guard lock(tracker->mutex);
    tracker->sockets.erase(id);
    if (--tracker->threads == 0) tracker->all_closed.notify_all();
  }

  // Runs on the serving thread.
  void CloseListener() {
    beast::error_code ignored;
    retry_timer.cancel();
    if (acceptor) acceptor->close(ignored);
  }

  std::shared_ptr<Shared> shared;
  std::shared_ptr<Tracker> tracker;
  // Declared after `shared`: both use its io_context and must go first.
  asio::steady_timer retry_timer;
  std::optional<tcp::acceptor> acceptor;
  std::chrono::milliseconds retry_delay{0};
  std::atomic<bool> serving{false};
  std::thread background;
};

Server::Server(Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {}

Server::~Server() {
  Stop();
  if (impl_->background.joinable()) impl_->background.join();
  // Handlers still running are waited for: they may use objects their owner destroys next.
  std::unique_lock lock(impl_->tracker->mutex);
  impl_->tracker->all_closed.wait(lock, [this] { return impl_->tracker->threads == 0; });
}

Result<> Server::Listen(const std::string& host, const std::string& port) {
  const std::string context = "listen tcp " + JoinHostPort(host, port);
  if (impl_->acceptor && impl_->acceptor->is_open()) {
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
    tcp::resolver resolver(impl_->shared->io);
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

  tcp::acceptor acceptor(impl_->shared->io);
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
      impl_->acceptor.emplace(std::move(acceptor));
      return {};
    }
  }
  return Fail(context + ": socket: " + LowerFirst(ec.message()));
}

uint16_t Server::port() const {
  if (!impl_->acceptor) return 0;
  beast::error_code ec;
  const tcp::endpoint local = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : local.port();
}

Result<> Server::Serve() {
  if (!impl_->acceptor || !impl_->acceptor->is_open()) {
    return Fail("serve: the server is not listening");
  }
  if (impl_->serving.exchange(true)) return Fail("serve: the server is already serving");
  {
    std::unique_lock lock(impl_->tracker->mutex);
    if (impl_->tracker->stopping) {
      lock.unlock();
      impl_->CloseListener();  // stopped before serving began
      return {};
    }
  }
  impl_->Accept();
  try {
    impl_->shared->io.run();
  } catch (const std::exception& e) {
    return Fail(std::string("serve: ") + e.what());
  }
  return {};
}

Result<> Server::Start(const std::string& host, const std::string& port) {
  if (auto listening = Listen(host, port); !listening) return listening;
  impl_->background = std::thread([this] {
    if (auto served = Serve(); !served) log::Logger::Global().Error(served.error().message);
  });
  return {};
}

void Server::Stop() {
  {
    const std::lock_guard lock(impl_->tracker->mutex);
    if (impl_->tracker->stopping) return;
    impl_->tracker->stopping = true;
    // Wakes every connection thread blocked in a read; each then closes its own socket.
    for (const auto& [id, fd] : impl_->tracker->sockets) ::shutdown(fd, SHUT_RDWR);
  }
  asio::post(impl_->shared->io, [impl = impl_.get()] { impl->CloseListener(); });
}

}  // namespace platform::http
