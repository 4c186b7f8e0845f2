/*
 * Checks the parts of a request as text and builds two normal forms: the origin of a URL and the
 * spelling of a header name. Methods and header names share one token check. URLs go through
 * libcurl's URL API, and a failed allocation or parse comes back as false or nullopt.
 */
#include "header_rules.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/http_client.hpp"
#include "platform/strings.hpp"

namespace platform::http {

bool IsToken(std::string_view text) {
  constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  // all_of is true for an empty range, so empty text is refused first. The unsigned char parameter
  // keeps isalnum from getting a negative value.
  return !text.empty() && std::ranges::all_of(text, [&](unsigned char c) {
    return std::isalnum(c) != 0 ||
           kTokenPunctuation.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool IsValidHeaderValue(std::string_view value) {
  // Bytes from 0x80 up pass, and so does an empty value.
  return std::ranges::none_of(value,
                              [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

bool IsValidMethod(std::string_view method) { return IsToken(method); }

bool IsAbsoluteUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return false;
  // With no flags set no scheme is guessed, so "example.com/x" is refused.
  return curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
}

std::optional<UrlOrigin> OriginOf(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    // libcurl allocates the text, so it is copied and then released with curl_free.
    std::string out(text);
    curl_free(text);
    return out;
  };
  const auto scheme = part(CURLUPART_SCHEME, 0);
  const auto host = part(CURLUPART_HOST, 0);
  const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return UrlOrigin{ToLower(*scheme), ToLower(*host), std::atoi(port->c_str())};
}

std::string CanonicalHeaderKey(std::string_view name) {
  // A name that is not a token is returned unchanged; it is refused before sending anyway.
  if (!IsToken(name)) return std::string(name);
  std::string out(name);
  bool upper = true;  // at the start and after each hyphen
  for (char& c : out) {
    // "x-REQUEST-id" becomes "X-Request-Id". Plain ASCII ranges keep the result independent of the
    // locale.
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

}  // namespace platform::http
