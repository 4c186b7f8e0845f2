#pragma once
// HTTP client on libcurl, shared by every thread: a time limit per call when the request sets one
// (only the connection set-up is limited otherwise), connections reused, proxies
// from the environment, server certificates and host names verified for https (a failure says
// "certificate check failed"), redirects followed with at most ten requests in a chain (the tenth
// redirect is an error carrying that redirect's status) and never from https to http, no cookie
// store.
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
  // Set: every hop connects to this Unix-domain socket (no proxy), and the URL's host only names
  // the Host header.
  std::string unix_socket;
};

struct ClientResponse {
  int status = 0;
  Headers headers;  // all values in order; the first "Set-Cookie" is the first one here
  std::string body;
};

// A call gives a response of any status, or an error: kInvalid when nothing was sent (a URL that
// does not parse, an invalid method or header), kUnavailable when no answer came or the redirect
// limit was reached (then with the status of the last redirect).
using ClientResult = Result<ClientResponse>;

// "if-match" -> "If-Match", "etag" -> "Etag", "content-type" -> "Content-Type".
std::string CanonicalHeaderKey(std::string_view name);
// A method must be a valid HTTP token.
bool IsValidMethod(std::string_view method);
// An absolute URL the client can send: a supported scheme and a well-formed authority.
bool IsAbsoluteUrl(const std::string& url);

// Where an absolute URL points: scheme and host in lower case, the port with the scheme's own
// filled in ("https://Host/x" is https, host, 443). Nullopt for anything else.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  int port = 0;
  bool operator==(const UrlOrigin&) const = default;
};
std::optional<UrlOrigin> OriginOf(const std::string& url);

class Client {
 public:
  virtual ~Client() = default;
  virtual ClientResult Do(const ClientRequest& request) = 0;
};

struct ClientOptions {
  // Set: servers' certificates are verified against the CA certificates in this file (PEM)
  // instead of the system's store (or SSL_CERT_FILE).
  std::string ca_file;
};

// The process-wide client (thread-safe).
Client& DefaultClient();
std::unique_ptr<Client> NewCurlClient(const ClientOptions& options = {});
// Sends through `inner` with every request's time limit at most `limit` (a request that sets no
// limit, or a longer one, gets `limit`).
std::unique_ptr<Client> NewTimeLimitedClient(Client& inner, std::chrono::milliseconds limit);

}  // namespace platform::http
