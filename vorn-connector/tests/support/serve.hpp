#pragma once
// One request served through a router in this process, as the server hands it over: no socket.
#include <string>
#include <utility>

#include "platform/http.hpp"
#include "platform/router.hpp"

namespace connector_test {

inline platform::http::Response Serve(platform::http::Router& router, std::string method,
                                      std::string target, std::string body = "",
                                      platform::http::Headers headers = {}) {
  platform::http::Request request;
  request.method = std::move(method);
  request.target = target;
  const auto question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) {
    request.raw_query = target.substr(question + 1);
    request.query = platform::http::ParseQuery(request.raw_query);
  }
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.remote_address = "127.0.0.1:40000";
  platform::http::Response response;
  router.Serve(response, request);
  return response;
}

}  // namespace connector_test
