/*
 * Collects the parts of an HTTP request and sends it through the shared client. The setters fill
 * fields and return the object, so calls can be chained; GenerateRequest checks method and URL and
 * copies the fields into RequestObj, which is what Run sends. A change made after GenerateRequest
 * therefore has no effect until it is called again.
 */
#include "vornlib/httpClient/vorn_request.hpp"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "platform/strings.hpp"

namespace httpClient {
namespace {

constexpr const char* kGenerateFailed = "failed in generating a http request";

// An absolute URL that the transport can send: a supported scheme and a well-formed authority.
bool UrlParses(const std::string& url) {
  // The deleter frees the libcurl handle on each return path; curl_url gives null when memory runs
  // out, which counts as a URL that does not parse.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return false;
  // With no flags set libcurl does not guess a missing scheme, so "host/path" is refused.
  return curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
}

}  // namespace

platform::http::Client& SharedClient() { return platform::http::DefaultClient(); }

VornRequest& VornRequest::AddHeader(std::string key, std::string value) {
  if (!Headers) Headers.emplace();
  (*Headers)[std::move(key)] = std::move(value);
  return *this;
}

VornRequest& VornRequest::AddHeaders(const std::map<std::string, std::string>& headers) {
  // Only an absent map is created: emplace on an existing one would drop the headers added so far.
  if (!Headers) Headers.emplace();
  for (const auto& [key, value] : headers) (*Headers)[key] = value;
  return *this;
}

VornRequest& VornRequest::Method(std::string_view method) {
  MethodName = platform::ToUpper(method);
  return *this;
}

VornRequest& VornRequest::Body(std::string body) {
  BodyData = std::move(body);
  return *this;
}

platform::Result<> VornRequest::GenerateRequest() {
  // A failed check leaves RequestObj as it was, so a request generated earlier would still be the
  // one that Run sends.
  if (!platform::http::IsValidMethod(MethodName) || !UrlParses(Url)) {
    return platform::Fail(kGenerateFailed);
  }
  platform::http::ClientRequest request;
  request.method = MethodName;
  request.url = Url;
  request.body = BodyData;
  if (Headers) {
    for (const auto& [key, value] : *Headers) {
      std::string name = platform::http::CanonicalHeaderKey(key);
      auto same_name = [&](const auto& header) { return header.first == name; };
      std::erase_if(request.headers, same_name);  // one value per canonical name
      request.headers.emplace_back(std::move(name), value);
    }
  }
  RequestObj = std::move(request);
  return {};
}

platform::http::ClientResult VornRequest::Run() const {
  if (!RequestObj) {
    platform::http::ClientResult result;
    result.error = platform::Error{"the request was not generated"};
    return result;
  }
  return SharedClient().Do(*RequestObj);
}

}  // namespace httpClient
