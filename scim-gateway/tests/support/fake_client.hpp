#pragma once
// A scripted HTTP client for the connector client's tests: no socket.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_client.hpp"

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

// Records every request and answers from a script keyed by method and URL; a request the script
// does not name finds nobody listening.
class FakeClient : public platform::http::Client {
 public:
  ClientResult Do(const ClientRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto found = answers_.find(request.method + " " + request.url);
    if (found == answers_.end()) {
      return ClientResult{std::unexpected(platform::Error{"dial tcp: connection refused"})};
    }
    return found->second;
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
