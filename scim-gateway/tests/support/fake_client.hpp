#pragma once
// A scripted HTTP client for the connector client's tests: no socket.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/api_signature.hpp"
#include "platform/http_client.hpp"
#include "testsupport/signed_call.hpp"

namespace gateway_test {

using platform::http::ClientRequest;
using platform::http::ClientResponse;
using platform::http::ClientResult;

inline ClientResult Answer(int status, std::string body = "") {
  ClientResponse response;
  response.status = status;
  response.body = std::move(body);
  return ClientResult{response};
}

// Records every request and answers from a script keyed by method and URL, as the connector
// would (with the proof under testsupport::kTestApiKey); a request the script does not name finds
// nobody listening.
// The nonce a signed request carries; "" when it is not signed.
inline std::string SentNonce(const ClientRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name == platform::api_signature::kNonceHeader) return value;
  }
  return "";
}

class FakeClient : public platform::http::Client {
 public:
  static constexpr std::string_view kProofHeader = platform::api_signature::kProofHeader;

  ClientResult Do(const ClientRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto found = answers_.find(request.method + " " + request.url);
    if (found == answers_.end()) {
      return ClientResult{std::unexpected(platform::Error{"dial tcp: connection refused"})};
    }
    ClientResult result = found->second;
    // Answers come from a connector that holds the test key, unless a test scripts its own proof.
    if (result && !platform::http::FirstHeader(result->headers, kProofHeader)) {
      const auto proof = platform::api_signature::Proof(
          testsupport::kTestApiKey, SentNonce(request), result->status, result->body);
      if (proof) platform::http::SetHeader(result->headers, kProofHeader, *proof);
    }
    return result;
  }
  void On(const std::string& method_and_url, ClientResult result) {
    std::lock_guard lock(mutex_);
    answers_[method_and_url] = std::move(result);
  }
  std::vector<ClientRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, ClientResult> answers_;
  std::vector<ClientRequest> requests_;
};

// The value of header `name` in `request`, nullopt when it was not sent.
inline std::optional<std::string> SentHeader(const ClientRequest& request,
                                             const std::string& name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace gateway_test
