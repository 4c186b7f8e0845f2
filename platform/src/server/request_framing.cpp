/*
 * Both functions only inspect what they are given and report refusal through their return value,
 * nullopt or false, leaving the response to the caller.
 */
#include "request_framing.hpp"

#include "platform/http.hpp"
#include "platform/strings.hpp"

namespace platform::http {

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
  // Only tests the escapes; the path is returned still encoded, so an escaped slash cannot become
  // a separator before the router splits segments.
  if (!StrictPercentDecode(path, false)) return std::nullopt;
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  return std::pair<std::string, std::string>{std::string(path), std::string(query)};
}

bool HasAcceptableFraming(const boost::beast::http::fields& fields) {
  std::size_t codings = 0;
  for (const auto& field : fields) {
    if (field.name() != boost::beast::http::field::transfer_encoding) continue;
    // A second field is refused even if both say "chunked".
    if (++codings > 1) return false;
    if (!EqualsIgnoreCase(Trim(field.value(), kHttpBlanks), "chunked")) return false;
  }
  return true;
}

}  // namespace platform::http
