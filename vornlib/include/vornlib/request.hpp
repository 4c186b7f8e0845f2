#pragma once
// One request to the management center, built with chainable setters and sent through the HTTP
// client the caller gives. A VornRequest is a local value of one call: build it, GenerateRequest,
// then Run once.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http_client.hpp"

namespace vornlib::httpClient {

class VornRequest {
 public:
  std::string MethodName;                                     // "GET", "POST", "PUT", "DELETE"
  std::string Url;                                            // absolute URL
  std::optional<std::string> BodyData;                        // none for a request without a body
  std::optional<std::map<std::string, std::string>> Headers;  // one value per name
  std::optional<platform::http::ClientRequest> RequestObj;    // set by GenerateRequest

  // Sets `key` to `value`, replacing an earlier value of the same key.
  VornRequest& AddHeader(std::string key, std::string value);
  // Copies every pair of `headers`, replacing same keys.
  VornRequest& AddHeaders(const std::map<std::string, std::string>& headers);
  // Stores the method in upper case.
  VornRequest& Method(std::string_view method);
  VornRequest& Body(std::string body);

  // Builds RequestObj from the fields; the headers go out under their canonical names ("if-match"
  // as "If-Match"). A method that is not an HTTP token or a URL that does not parse gives
  // "failed in generating a http request" and leaves RequestObj as it was.
  platform::Result<> GenerateRequest();

  // Sends RequestObj through `client` and returns its result unchanged: a response of any status
  // or the client's error.
  platform::http::ClientResult Run(platform::http::Client& client) const;
};

}  // namespace vornlib::httpClient
