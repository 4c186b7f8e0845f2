/*
 * Acts as a blocking HTTP/1.1 client on a loopback socket. BuildRequest composes the bytes, Send
 * writes them, Read parses one response with Beast, and RoundTrip chains the three; Fetch does the
 * same on a connection it opens and drops. The socket and its read buffer live in Impl, and bytes
 * left over from one Read serve the next, so a connection belongs to one thread at a time. Network
 * failures come back as false or nullopt for the tests to assert on.
 */
#include "wire_client.hpp"

#include <poll.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace platform::http::wire {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Blocking operations only, so one context serves every test connection.
asio::io_context& Context() {
  // Created on first use; the language makes that safe when several test threads connect at once.
  static asio::io_context context;
  return context;
}

// Waits at most this long for each piece of an answer, so a server that never answers fails the
// test instead of hanging it.
constexpr int kReadTimeoutMs = 10'000;

// The socket as Beast reads it, with the wait above before every read.
struct PatientStream {
  tcp::socket& socket;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    pollfd poll_fd{socket.native_handle(), POLLIN, 0};
    // poll gives 0 on timeout and -1 on failure, and both are reported as timed_out. A closed
    // connection counts as readable, so the read below reports the close.
    if (::poll(&poll_fd, 1, kReadTimeoutMs) <= 0) {
      ec = asio::error::timed_out;
      return 0;
    }
    return socket.read_some(buffers, ec);
  }
  // Beast requires a synchronous stream to offer this throwing form as well.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t got = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return got;
  }
};

}  // namespace

struct WireConnection::Impl {
  tcp::socket socket{Context()};
  beast::flat_buffer buffer;
  bool connected = false;
};

WireConnection::WireConnection(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  beast::error_code ec;
  impl_->socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  impl_->connected = !ec;
}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
WireConnection::~WireConnection() = default;
WireConnection::WireConnection(WireConnection&&) noexcept = default;
WireConnection& WireConnection::operator=(WireConnection&&) noexcept = default;

bool WireConnection::connected() const { return impl_->connected; }

std::uint16_t WireConnection::local_port() const {
  beast::error_code ec;
  return impl_->socket.local_endpoint(ec).port();
}

bool WireConnection::Send(std::string_view bytes) {
  beast::error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

std::optional<WireResponse> WireConnection::Read(bool head_request) {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(std::uint64_t{1} << 30);
  // An answer to HEAD states a length but sends no body; without this the parser would wait for
  // it.
  parser.skip(head_request);
  beast::error_code ec;
  PatientStream stream{impl_->socket};
  bhttp::read(stream, impl_->buffer, parser, ec);
  if (ec) return std::nullopt;
  auto& message = parser.get();
  WireResponse response;
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    // Repeated fields are each kept, so tests can count them.
    response.headers.emplace(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(message.body());
  return response;
}

std::optional<WireResponse> WireConnection::RoundTrip(std::string_view method,
                                                      std::string_view target,
                                                      std::string_view body,
                                                      const HeaderList& headers) {
  if (!Send(BuildRequest(method, target, body, headers))) return std::nullopt;
  return Read(method == "HEAD");
}

bool WireConnection::ClosedByServer() {
  if (impl_->buffer.size() > 0) return false;
  char byte;
  beast::error_code ec;
  PatientStream stream{impl_->socket};
  const std::size_t got = stream.read_some(asio::buffer(&byte, 1), ec);
  // End of stream and a reset both count as closed; a timeout means the connection is still open.
  return got == 0 && ec && ec != asio::error::timed_out;
}

std::optional<WireResponse> Fetch(std::uint16_t port, std::string_view method,
                                  std::string_view target, std::string_view body,
                                  const HeaderList& headers) {
  WireConnection connection(port);
  if (!connection.connected()) return std::nullopt;
  return connection.RoundTrip(method, target, body, headers);
}

std::string BuildRequest(std::string_view method, std::string_view target, std::string_view body,
                         const HeaderList& headers) {
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (const auto& [name, value] : headers)
    request.append(name).append(": ").append(value) += "\r\n";
  // An empty POST still sends "Content-Length: 0", while a GET without a body sends no length.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n";
  request.append(body);
  return request;
}

}  // namespace platform::http::wire
