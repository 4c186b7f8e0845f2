#pragma once
// HTTP client on libcurl, shared by every thread: a time limit per call when the request sets one
// (only the connection set-up is limited otherwise), connections reused, proxies
// from the environment, server certificates verified for https, redirects followed with at most
// ten requests in a chain (the tenth redirect returns that redirect response together with an
// error), no cookie store.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"

namespace platform::http {

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent under their canonical names
  std::optional<std::string> body;
  // The whole call, redirects included, fails once it takes longer than this; zero: no limit.
  std::chrono::milliseconds time_limit{0};
};

struct ClientResponse {
  int status = 0;
  Headers headers;  // all values in order; the first "Set-Cookie" is the first one here
  std::string body;
};

// A call gives a response, an error, or (redirect limit reached) both.
struct ClientResult {
  std::optional<ClientResponse> response;
  std::optional<Error> error;
  bool ok() const { return response.has_value() && !error.has_value(); }
};

// "if-match" -> "If-Match", "etag" -> "Etag", "content-type" -> "Content-Type".
std::string CanonicalHeaderKey(std::string_view name);
// A method must be a valid HTTP token.
bool IsValidMethod(std::string_view method);

class Client {
 public:
  virtual ~Client() = default;
  // A URL that does not parse or an invalid method is an error and nothing is sent.
  virtual ClientResult Do(const ClientRequest& request) = 0;
};

// The process-wide client (thread-safe).
Client& DefaultClient();
std::unique_ptr<Client> NewCurlClient();
// Sends through `inner`, giving `limit` to every request that sets no time limit of its own.
std::unique_ptr<Client> NewTimeLimitedClient(Client& inner, std::chrono::milliseconds limit);

}  // namespace platform::http
