/*
 * Builds an HTTP request through chained setters and sends it with a client that the caller
 * supplies. GenerateRequest has to succeed before Run: it validates the method and URL and copies
 * the fields into RequestObj, the only state that Run reads. Setters called later change nothing
 * that is sent until the request is generated again.
 */
#include "vornlib/request.hpp"

#include <utility>

#include "platform/strings.hpp"

namespace vornlib::httpClient {
namespace {

constexpr const char* kGenerateFailed = "failed in generating a http request";

}  // namespace

VornRequest& VornRequest::AddHeader(std::string key, std::string value) {
  if (!Headers) Headers.emplace();
  (*Headers)[std::move(key)] = std::move(value);
  return *this;
}

VornRequest& VornRequest::AddHeaders(const std::map<std::string, std::string>& headers) {
  if (!Headers) Headers.emplace();
  // A header already set under the same key is overwritten; the others stay.
  for (const auto& [key, value] : headers) (*Headers)[key] = value;
  return *this;
}

VornRequest& VornRequest::Method(std::string_view method) {
  // Upper-cased before validation, so "get" is checked and sent as "GET".
  MethodName = platform::ToUpper(method);
  return *this;
}

VornRequest& VornRequest::Body(std::string body) {
  BodyData = std::move(body);
  return *this;
}

platform::Result<> VornRequest::GenerateRequest() {
  if (!platform::http::IsValidMethod(MethodName) || !platform::http::IsAbsoluteUrl(Url)) {
    return platform::Fail(kGenerateFailed, platform::ErrorKind::kInvalid);
  }
  platform::http::ClientRequest request;
  request.method = MethodName;
  request.url = Url;
  request.body = BodyData;
  if (Headers) {
    for (const auto& [key, value] : *Headers) {
      std::string name = platform::http::CanonicalHeaderKey(key);
      auto same_name = [&](const auto& header) { return header.first == name; };
      // Different keys can share a canonical name; the one reached last in the loop wins.
      std::erase_if(request.headers, same_name);  // one value per canonical name
      request.headers.emplace_back(std::move(name), value);
    }
  }
  RequestObj = std::move(request);
  return {};
}

platform::http::ClientResult VornRequest::Run(platform::http::Client& client) const {
  // Fails before the client is touched, with the same kInvalid kind as a rejected method or URL.
  if (!RequestObj) {
    return platform::Fail("the request was not generated", platform::ErrorKind::kInvalid);
  }
  return client.Do(*RequestObj);
}

}  // namespace vornlib::httpClient
