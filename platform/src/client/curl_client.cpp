// The process's HTTP client. Redirects are followed here rather than inside libcurl so that each
// hop gets the method, body, headers and proxy the platform's rules call for: libcurl would repeat
// a DELETE or PUT at the new location of a 302, and would pick the proxy for the first hop only.
#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "curl_handles.hpp"
#include "header_rules.hpp"
#include "platform/http_client.hpp"
#include "platform/strings.hpp"
#include "proxy_environment.hpp"

namespace platform::http {
namespace {

// Requests in one redirect chain, the first included.
constexpr int kMaxRequestsPerChain = 10;
// Connection-level limits; a request's own time limit comes with the request.
constexpr long kConnectTimeoutMs = 30'000;
constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 90;

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

std::string UrlPart(const CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(const_cast<CURLU*>(url), part, &text, 0) != CURLUE_OK) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

// Quoted like a string literal, so odd bytes in a URL stay visible in an error text.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// "Get", "Post": the operation as error texts name it.
std::string OperationName(std::string_view method) {
  std::string out = ToLower(method);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// The URL as error texts show it: a password in it is replaced.
std::string ShownUrl(const CURLU* url, const std::string& as_given) {
  if (UrlPart(url, CURLUPART_PASSWORD).empty()) return as_given;
  Url copy(curl_url_dup(const_cast<CURLU*>(url)), curl_url_cleanup);
  if (copy == nullptr || curl_url_set(copy.get(), CURLUPART_PASSWORD, "xxxxx", 0) != CURLUE_OK) {
    return "(URL withheld)";
  }
  return UrlPart(copy.get(), CURLUPART_URL);
}

bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool HasHeader(const HeaderPairs& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return true;
  }
  return false;
}

// True when `host` is `domain` or one of its subdomains.
bool IsDomainOrSubdomain(std::string_view host, std::string_view domain) {
  if (EqualsIgnoreCase(host, domain)) return true;
  return host.size() > domain.size() + 1 && host[host.size() - domain.size() - 1] == '.' &&
         EqualsIgnoreCase(host.substr(host.size() - domain.size()), domain);
}

// Credentials in headers do not follow a redirect to another site.
bool IsCredentialHeader(std::string_view name) {
  for (std::string_view sensitive : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) {
    if (EqualsIgnoreCase(name, sensitive)) return true;
  }
  return false;
}

// One request of a chain.
struct Hop {
  std::string method;
  Url url{nullptr, curl_url_cleanup};
  std::string url_text;  // as given or as the Location header said, for error texts
  HeaderPairs headers;   // canonical names
  std::optional<std::string> body;
  long timeout_ms = 0;      // what is left of the call's time limit; 0: none
  std::string unix_socket;  // set: the connection goes to this socket
};

// Filled by libcurl's callbacks during one transfer.
struct Receiver {
  ClientResponse response;
  bool header_block_done = false;  // lines after it are trailers, which are not headers
  Headers::iterator last_header = response.headers.end();

  static size_t OnHeaderLine(char* data, size_t size, size_t count, void* self) {
    static_cast<Receiver*>(self)->AddHeaderLine(std::string_view(data, size * count));
    return size * count;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    static_cast<Receiver*>(self)->response.body.append(data, size * count);
    return size * count;
  }

  void AddHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Each status line starts a new header block: interim 1xx answers and a proxy's CONNECT
    // answer come before the one that counts.
    if (line.starts_with("HTTP/")) {
      response.headers.clear();
      last_header = response.headers.end();
      header_block_done = false;
      return;
    }
    if (header_block_done) return;
    if (line.empty()) {
      header_block_done = true;
      return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && last_header != response.headers.end()) {
      last_header->second += ' ';  // obsolete line folding
      last_header->second += Trim(line, kHttpBlanks);
      return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    last_header = response.headers.emplace(CanonicalHeaderKey(line.substr(0, colon)),
                                           std::string(Trim(line.substr(colon + 1), kHttpBlanks)));
  }
};

class CurlClient final : public Client {
 public:
  explicit CurlClient(const ClientOptions& options)
      : proxies_(ProxyEnvironment::FromEnvironment()),
        ca_file_(options.ca_file.empty() ? EnvironmentValue("SSL_CERT_FILE") : options.ca_file),
        // A CA file of the caller's is the only trust: the system's folder is not searched.
        ca_dir_(options.ca_file.empty() ? EnvironmentValue("SSL_CERT_DIR") : ""),
        own_ca_file_(!options.ca_file.empty()) {}

  ClientResult Do(const ClientRequest& request) override {
    Result<Hop> first = FirstHop(request);
    if (!first) return Fail(std::move(first.error().message), ErrorKind::kInvalid);
    Hop hop = std::move(*first);
    const std::string operation = OperationName(hop.method);
    const std::string first_host = UrlPart(hop.url.get(), CURLUPART_HOST);
    using Clock = std::chrono::steady_clock;
    const std::optional<Clock::time_point> deadline =
        request.time_limit > std::chrono::milliseconds::zero()
            ? std::optional(Clock::now() + request.time_limit)
            : std::nullopt;

    for (int sent = 1;; ++sent) {
      if (deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
          return Failed(operation + " " + Quote(ShownUrl(hop.url.get(), hop.url_text)) +
                        ": time limit of " + std::to_string(request.time_limit.count()) +
                        " ms reached");
        }
        hop.timeout_ms = static_cast<long>(left.count());
      }
      Result<ClientResponse> answer = Send(hop);
      if (!answer) {
        // A request that cannot be sent as asked stays the caller's error; the rest is the peer's.
        const ErrorKind kind = answer.error().kind == ErrorKind::kInvalid ? ErrorKind::kInvalid
                                                                          : ErrorKind::kUnavailable;
        return Fail(operation + " " + Quote(ShownUrl(hop.url.get(), hop.url_text)) + ": " +
                        answer.error().message,
                    kind);
      }
      ClientResponse& response = *answer;
      const auto location = response.headers.find("Location");
      if (!IsFollowedRedirect(response.status) || location == response.headers.end() ||
          location->second.empty()) {
        return std::move(response);
      }
      Result<Hop> next = NextHop(hop, response.status, location->second, first_host);
      if (!next) {
        return Failed(operation + " " + Quote(ShownUrl(hop.url.get(), hop.url_text)) + ": " +
                      next.error().message);
      }
      if (sent == kMaxRequestsPerChain) {
        return Fail(operation + " " + Quote(location->second) + ": stopped after " +
                        std::to_string(kMaxRequestsPerChain) + " redirects",
                    ErrorKind::kUnavailable, response.status);
      }
      hop = std::move(*next);
    }
  }

 private:
  static std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
  }

  static std::unexpected<Error> Failed(std::string message) {
    return Fail(std::move(message), ErrorKind::kUnavailable);
  }

  // The caller's request, checked: nothing leaves the process unless method, URL and headers
  // can be sent as they are.
  static Result<Hop> FirstHop(const ClientRequest& request) {
    Hop hop;
    hop.method = request.method.empty() ? "GET" : request.method;
    hop.url_text = request.url;
    if (!IsValidMethod(hop.method)) return Fail("invalid method " + Quote(hop.method));
    hop.url.reset(curl_url());
    if (hop.url == nullptr) return Fail("out of memory");
    const CURLUcode parsed = curl_url_set(hop.url.get(), CURLUPART_URL, request.url.c_str(),
                                          CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (parsed != CURLUE_OK) {
      return Fail("parse " + Quote(request.url) + ": " + curl_url_strerror(parsed));
    }
    for (const auto& [name, value] : request.headers) {
      if (!IsToken(name)) return Fail("invalid header field name " + Quote(name));
      if (!IsValidHeaderValue(value)) {
        return Fail("invalid header field value for " + Quote(CanonicalHeaderKey(name)));
      }
      hop.headers.emplace_back(CanonicalHeaderKey(name), value);
    }
    hop.body = request.body;
    hop.unix_socket = request.unix_socket;
    return hop;
  }

  // The request that answers a redirect: 301, 302 and 303 turn anything but GET and HEAD into a
  // GET without a body; 307 and 308 repeat method and body.
  static Result<Hop> NextHop(const Hop& previous, int status, const std::string& location,
                             const std::string& first_host) {
    Hop next;
    next.url.reset(curl_url_dup(previous.url.get()));
    if (next.url == nullptr) return Fail("out of memory");
    const CURLUcode resolved =
        curl_url_set(next.url.get(), CURLUPART_URL, location.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE);
    if (resolved != CURLUE_OK) {
      return Fail("failed to parse Location header " + Quote(location) + ": " +
                  curl_url_strerror(resolved));
    }
    next.url_text = UrlPart(next.url.get(), CURLUPART_URL);
    // What was asked over TLS is never fetched in clear, where anyone on the path can change it.
    if (ToLower(UrlPart(previous.url.get(), CURLUPART_SCHEME)) == "https" &&
        ToLower(UrlPart(next.url.get(), CURLUPART_SCHEME)) != "https") {
      return Fail("refused a redirect from https to " + Quote(next.url_text));
    }
    next.unix_socket = previous.unix_socket;  // a socket peer redirects within itself
    next.method = previous.method;
    next.body = previous.body;
    if (status == 301 || status == 302 || status == 303) {
      if (previous.method != "GET" && previous.method != "HEAD") next.method = "GET";
      next.body.reset();
    }
    const std::string host = UrlPart(next.url.get(), CURLUPART_HOST);
    const bool same_site = IsDomainOrSubdomain(host, first_host);
    for (const auto& header : previous.headers) {
      if (same_site || !IsCredentialHeader(header.first)) next.headers.push_back(header);
    }
    return next;
  }

  Result<ClientResponse> Send(const Hop& hop) {
    const std::string scheme = ToLower(UrlPart(hop.url.get(), CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https") {
      return Fail("unsupported protocol scheme " + Quote(scheme), ErrorKind::kInvalid);
    }
    CURL* handle = handles_.Acquire();
    if (handle == nullptr) return Fail("cannot set up an HTTP transfer");
    Result<ClientResponse> result = Transfer(handle, hop, scheme);
    handles_.Release(handle);
    return result;
  }

  Result<ClientResponse> Transfer(CURL* handle, const Hop& hop, const std::string& scheme) {
    char error_text[CURL_ERROR_SIZE] = {};
    Receiver receiver;
    const std::string proxy = proxies_.ProxyFor(scheme, UrlPart(hop.url.get(), CURLUPART_HOST));

    curl_easy_setopt(handle, CURLOPT_CURLU, hop.url.get());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Receiver::OnHeaderLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &receiver);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Receiver::OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiver);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, hop.timeout_ms);  // pooled handles: always set
    // Pooled handles: the socket is set, or cleared, on every transfer.
    const bool on_socket = !hop.unix_socket.empty();
    curl_easy_setopt(handle, CURLOPT_UNIX_SOCKET_PATH,
                     on_socket ? hop.unix_socket.c_str() : nullptr);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, on_socket ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
    curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // "" means no proxy at all; a socket is reached directly.
    curl_easy_setopt(handle, CURLOPT_PROXY, on_socket ? "" : proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, proxies_.no_proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file_.c_str());
    if (!ca_dir_.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, ca_dir_.c_str());
    if (own_ca_file_) curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);

    // Servers expect a length on these methods even without a body.
    const bool sends_body = hop.body.has_value() || hop.method == "POST" || hop.method == "PUT" ||
                            hop.method == "PATCH";
    static const std::string kEmpty;
    const std::string& body = hop.body ? *hop.body : kEmpty;
    if (hop.method == "HEAD") {
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
      if (hop.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      if (hop.method != "GET") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }

    HeaderList header_list = BuildHeaderList(hop.headers, sends_body);
    if (header_list == nullptr && !hop.headers.empty()) return Fail("out of memory");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());

    const CURLcode code = curl_easy_perform(handle);
    // Nothing of this call may outlive it inside the pooled handle.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_CURLU, nullptr);
    if (code != CURLE_OK) {
      std::string message = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
      // The server's certificate or name did not pass, or the trusted CAs could not be read.
      if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
        message = "certificate check failed: " + message;
      }
      return Fail(std::move(message));
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    receiver.response.status = static_cast<int>(status);
    return std::move(receiver.response);
  }

  // The caller's headers, plus blank entries that stop libcurl from adding its own defaults
  // (a form content type for bodies, "Accept: */*", "Expect: 100-continue").
  static HeaderList BuildHeaderList(const HeaderPairs& headers, bool sends_body) {
    HeaderList list(nullptr, curl_slist_free_all);
    auto append = [&](const std::string& line) {
      curl_slist* grown = curl_slist_append(list.get(), line.c_str());
      if (grown == nullptr) return false;
      (void)list.release();  // `grown` is the same list, longer by one
      list.reset(grown);
      return true;
    };
    for (const auto& [name, value] : headers) {
      // libcurl reads "Name:" as "remove Name"; "Name;" sends it with an empty value.
      std::string line = name;
      line += value.empty() ? ";" : ": ";
      line += value;
      if (!append(line)) return {nullptr, curl_slist_free_all};
    }
    for (std::string_view suppressed : {"Accept", "Expect"}) {
      if (!HasHeader(headers, suppressed)) append(std::string(suppressed) + ":");
    }
    if (sends_body && !HasHeader(headers, "Content-Type")) append("Content-Type:");
    return list;
  }

  const ProxyEnvironment proxies_;
  const std::string ca_file_;
  const std::string ca_dir_;
  const bool own_ca_file_;
  CurlHandles handles_;
};

}  // namespace

std::unique_ptr<Client> NewCurlClient(const ClientOptions& options) {
  return std::make_unique<CurlClient>(options);
}

Client& DefaultClient() {
  // Never destroyed: request threads may still be sending while the process exits.
  static Client* const kClient = NewCurlClient().release();
  return *kClient;
}

namespace {

class TimeLimitedClient final : public Client {
 public:
  TimeLimitedClient(Client& inner, std::chrono::milliseconds limit)
      : inner_(inner), limit_(limit) {}

  ClientResult Do(const ClientRequest& request) override {
    if (request.time_limit > std::chrono::milliseconds::zero() && request.time_limit <= limit_) {
      return inner_.Do(request);
    }
    ClientRequest limited = request;
    limited.time_limit = limit_;
    return inner_.Do(limited);
  }

 private:
  Client& inner_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<Client> NewTimeLimitedClient(Client& inner, std::chrono::milliseconds limit) {
  return std::make_unique<TimeLimitedClient>(inner, limit);
}

}  // namespace platform::http
