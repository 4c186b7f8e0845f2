#pragma once
// The server's own rules for a request that Beast's parser has read: which framing it accepts and
// how the target splits into path and query. Apart from the connection code, so that they can be
// tested and fuzzed on their own.
#include <boost/beast/http/fields.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::http {

// Splits the request target into path and query. Absolute-form targets ("http://host/p?q") give
// their path. Nullopt for a target that is not a usable path or whose escapes do not decode.
std::optional<std::pair<std::string, std::string>> SplitTarget(std::string_view target);

// Transfer-Encoding is accepted only as exactly "chunked": any other coding, or "chunked" next
// to another, would leave the body's end to guesswork between this server and a proxy.
bool HasAcceptableFraming(const boost::beast::http::fields& fields);

}  // namespace platform::http
