#pragma once
// For tests of pieces that must not reach the management center.
#include <gtest/gtest.h>

#include "platform/http_client.hpp"

namespace connector_test {

// An HTTP client through which nothing may be sent.
class NoRequests final : public platform::http::Client {
 public:
  platform::http::ClientResult Do(const platform::http::ClientRequest& request) override {
    ADD_FAILURE() << "a request was sent: " << request.method << " " << request.url;
    return platform::Fail("no requests here", platform::ErrorKind::kUnavailable);
  }
};

}  // namespace connector_test
