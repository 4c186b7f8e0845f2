// An HTTP/1.1 request as a client sends it, through Beast's parser (with the server's limits) and
// then the server's own rules: the framing it accepts, the target's split into path and query, the
// query's decoding. Properties:
//  - a request the framing rules accept carries at most one Transfer-Encoding, "chunked", and
//    never that next to a Content-Length; its body has the length the framing gave;
//  - the request, written out again by Beast, reads back as the same request;
//  - a path or query decodes to what its escaped form decodes back to.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "platform/http.hpp"
#include "platform/strings.hpp"
#include "request_framing.hpp"

namespace {

namespace bhttp = boost::beast::http;
using Message = bhttp::request<bhttp::string_body>;

// The server's header limit; a body limit well under libFuzzer's input size limit.
constexpr std::uint32_t kHeaderLimit = 64 * 1024 - 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;

// The request at the start of `bytes`, when Beast reads one whole.
std::optional<Message> Read(std::string_view bytes, bool& framing_accepted) {
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  parser.eager(false);
  boost::beast::error_code ec;
  std::size_t used = 0;
  // The header first, as the server reads it, then the body.
  while (!parser.is_header_done()) {
    const std::size_t n =
        parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (ec) return std::nullopt;  // need_more included: the input ended inside the header
    if (n == 0) return std::nullopt;
  }
  framing_accepted = platform::http::HasAcceptableFraming(parser.get());
  if (!framing_accepted) return std::nullopt;
  parser.eager(true);
  while (!parser.is_done()) {
    const std::size_t n =
        parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (ec || n == 0) return std::nullopt;
  }
  return parser.release();
}

std::string Write(Message message) {
  message.prepare_payload();
  std::string out;
  bhttp::serializer<true, bhttp::string_body> serializer(message);
  boost::beast::error_code ec;
  while (!serializer.is_done()) {
    serializer.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      std::size_t n = 0;
      for (const auto buffer : buffers) {
        out.append(static_cast<const char*>(buffer.data()), buffer.size());
        n += buffer.size();
      }
      serializer.consume(n);
    });
    FUZZ_CHECK(!ec);
  }
  return out;
}

void CheckFraming(const Message& message) {
  std::size_t codings = 0;
  std::size_t lengths = 0;
  for (const auto& field : message) {
    if (field.name() == bhttp::field::transfer_encoding) {
      ++codings;
      FUZZ_CHECK(platform::EqualsIgnoreCase(platform::Trim(field.value(), platform::kHttpBlanks),
                                            "chunked"));
    }
    if (field.name() == bhttp::field::content_length) ++lengths;
  }
  FUZZ_CHECK(codings <= 1);
  FUZZ_CHECK(codings == 0 || lengths == 0);
  if (codings == 0 && lengths == 1) {
    // Beast has read the value as a decimal number (leading zeros allowed).
    const std::string_view length = message[bhttp::field::content_length];
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bytes);
    FUZZ_CHECK(error == std::errc() && end == length.data() + length.size());
    FUZZ_CHECK(bytes == message.body().size());
  }
}

void CheckTarget(std::string_view target) {
  const auto split = platform::http::SplitTarget(target);
  if (!split) return;
  const auto& [path, query] = *split;
  FUZZ_CHECK(path.find('?') == std::string::npos);
  FUZZ_CHECK(path == "*" || path.empty() || path.front() == '/');
  const auto decoded = platform::http::StrictPercentDecode(path, false);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(platform::http::StrictPercentDecode(platform::http::PathEscape(*decoded), false) ==
             decoded);

  // The decoded query, written out with the escapes the programs use, reads back the same.
  const platform::http::Query parsed = platform::http::ParseQuery(query);
  std::string written;
  for (const auto& [name, values] : parsed) {
    for (const std::string& value : values) {
      if (!written.empty()) written += '&';
      written += platform::http::QueryEscape(name) + "=" + platform::http::QueryEscape(value);
    }
  }
  FUZZ_CHECK(platform::http::ParseQuery(written) == parsed);
  for (const auto& [name, values] : parsed) {
    FUZZ_CHECK(!platform::http::HasUnreadableQueryValue(written, name));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::AsText(data, size);
  CheckTarget(bytes.substr(0, bytes.find_first_of(" \r\n")));

  bool framing_accepted = false;
  const std::optional<Message> message = Read(bytes, framing_accepted);
  if (!message) return 0;
  CheckFraming(*message);
  CheckTarget(message->target());

  // Written out and read again: the same request.
  const std::string again = Write(*message);
  bool again_accepted = false;
  const std::optional<Message> reread = Read(again, again_accepted);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(reread->method_string() == message->method_string());
  FUZZ_CHECK(reread->target() == message->target());
  FUZZ_CHECK(reread->version() == message->version());
  FUZZ_CHECK(reread->body() == message->body());
  return 0;
}
