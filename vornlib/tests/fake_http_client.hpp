#pragma once
// An HTTP client that sends nothing: it records every request it is given and answers each with
// what the test's function returns. For the results no server gives on its own (a client error
// of a chosen kind) and for proving that nothing was sent.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_client.hpp"

namespace vornlib_test {

class FakeHttpClient : public platform::http::Client {
 public:
  using Answer = std::function<platform::http::ClientResult(const platform::http::ClientRequest&)>;

  explicit FakeHttpClient(Answer answer) : answer_(std::move(answer)) {}

  platform::http::ClientResult Do(const platform::http::ClientRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    return answer_(request);
  }

  std::vector<platform::http::ClientRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<platform::http::ClientRequest> requests_;
};

// A response of `status` with the given headers and body.
inline platform::http::ClientResponse Answered(
    int status, std::vector<std::pair<std::string, std::string>> headers = {},
    std::string body = "") {
  platform::http::ClientResponse response;
  response.status = status;
  for (auto& [name, value] : headers) response.headers.emplace(std::move(name), std::move(value));
  response.body = std::move(body);
  return response;
}

}  // namespace vornlib_test
