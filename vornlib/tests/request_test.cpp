/*
 * Checks the two steps of sending a request: GenerateRequest turns the fields of a VornRequest
 * into RequestObj, and Run hands that object to an HTTP client. The setters fill the method,
 * headers and body beforehand, while Url is assigned directly. Some tests inspect RequestObj or
 * the calls seen by a FakeHttpClient; the later ones use the default client against a
 * ScriptedServer, so that a real exchange and its redirects are covered.
 */
#include "vornlib/request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_http_client.hpp"
#include "scripted_server.hpp"

namespace {

using platform::ErrorKind;
using vornlib::httpClient::VornRequest;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(VornRequestTest, SettersChainAndNormalise) {
  VornRequest request;
  request.Url = "http://127.0.0.1:1/x";
  // Method stores the name in upper case, and adding a header under a name already present
  // replaces its value.
  request.Method("get").AddHeader("Etag", "one").AddHeader("Etag", "two").Body("{}");
  EXPECT_EQ(request.MethodName, "GET");
  EXPECT_EQ(request.BodyData, "{}");
  ASSERT_TRUE(request.Headers);
  EXPECT_EQ(request.Headers->at("Etag"), "two");

  VornRequest fresh;
  // Headers is unset until the first header is added, so code that reads it must check it first.
  EXPECT_FALSE(fresh.Headers);
  fresh.AddHeaders({{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(*fresh.Headers, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  fresh.AddHeaders({{"b", "3"}});
  EXPECT_EQ(fresh.Headers->at("b"), "3");
}

TEST(VornRequestTest, GenerateRequestSendsCanonicalHeaderNamesOneValueEach) {
  VornRequest request;
  request.Url = "http://127.0.0.1:1/6.7/elements/admin_user/3";
  // The setters keep names as given, so "if-match" and "If-Match" are two entries until
  // GenerateRequest brings both to one spelling. In the result the pair stands after Content-Type,
  // although "If-Match" was applied before it: replacing a value moves the pair to the end.
  request.Method("delete").AddHeaders(
      {{"if-match", "\"e1\""}, {"If-Match", "\"e2\""}, {"Etag", "x"}, {"content-type", "a/b"}});
  ASSERT_TRUE(request.GenerateRequest());
  ASSERT_TRUE(request.RequestObj);
  EXPECT_EQ(request.RequestObj->method, "DELETE");
  EXPECT_EQ(request.RequestObj->url, request.Url);
  // Without a call to Body the request has no body at all, which is different from an empty one.
  EXPECT_FALSE(request.RequestObj->body);
  // Keys apply in byte order: "if-match" comes last and replaces the value of "If-Match".
  EXPECT_EQ(request.RequestObj->headers,
            (Pairs{{"Etag", "x"}, {"Content-Type", "a/b"}, {"If-Match", "\"e1\""}}));
}

TEST(VornRequestTest, UnbuildableRequestsFailAndKeepThePreviousRequest) {
  VornRequest request;
  request.Url = "http://127.0.0.1:1/first";
  request.Method("GET");
  ASSERT_TRUE(request.GenerateRequest());

  // Each pair is a method and a URL, with one of the two unusable: no URL, a port that is no
  // number, a raw line break, no scheme, a space in the method, no method.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET", ""},  // a missing entry point
      {"GET", "http://127.0.0.1:notaport/x"},
      {"GET", "http://127.0.0.1:1/a\nb"},
      {"GET", "not a url"},
      {"GE T", "http://127.0.0.1:1/x"},
      {"", "http://127.0.0.1:1/x"},
  };
  for (const auto& [method, url] : cases) {
    SCOPED_TRACE(method + " " + url);
    request.MethodName = method;
    request.Url = url;
    auto built = request.GenerateRequest();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "failed in generating a http request");
    EXPECT_EQ(built.error().kind, ErrorKind::kInvalid);
    // RequestObj is replaced only by a successful build. After a failure it still holds the
    // earlier request, so callers must check the result before they go on to Run.
    EXPECT_EQ(request.RequestObj->url, "http://127.0.0.1:1/first");
  }
}

TEST(VornRequestTest, RunWithoutGenerateSendsNothing) {
  // This client would answer 200, so the error below can only come from Run itself.
  vornlib_test::FakeHttpClient http(
      [](const auto&) -> platform::http::ClientResult { return vornlib_test::Answered(200); });
  VornRequest request;
  request.Url = "http://127.0.0.1:1/x";
  request.Method("GET");
  auto result = request.Run(http);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::kInvalid);
  EXPECT_TRUE(http.requests().empty());
}

// Whatever the HTTP client makes of the request, Run hands it back as it is.
TEST(VornRequestTest, RunHandsTheClientTheBuiltRequestAndReturnsItsResultUnchanged) {
  // One answer and one failure. Run does not judge the status: 418 is still a result with a value,
  // and the failure keeps its message, kind and status.
  std::vector<platform::http::ClientResult> answers = {
      vornlib_test::Answered(418, {{"Etag", "\"3\""}}, "teapot"),
      platform::Fail("the answer was refused", ErrorKind::kRefused, 451),
  };
  for (const auto& answer : answers) {
    vornlib_test::FakeHttpClient http([&](const auto&) { return answer; });
    VornRequest request;
    request.Url = "http://h:1/6.7/elements/admin_user/3";
    request.Method("put").Body("{}").AddHeader("etag", "\"2\"");
    ASSERT_TRUE(request.GenerateRequest());
    auto result = request.Run(http);

    auto sent = http.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].url, request.Url);
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(sent[0].headers, (Pairs{{"Etag", "\"2\""}}));
    // Both sides must agree before the branch below, which reads either the value or the error of
    // result.
    ASSERT_EQ(result.has_value(), answer.has_value());
    if (answer) {
      EXPECT_EQ(result->status, 418);
      EXPECT_EQ(result->body, "teapot");
      EXPECT_EQ(result->headers, answer->headers);
    } else {
      EXPECT_EQ(result.error().message, "the answer was refused");
      EXPECT_EQ(result.error().kind, ErrorKind::kRefused);
      EXPECT_EQ(result.error().status, 451);
    }
  }
}

TEST(VornRequestTest, RunSendsTheRequestAndReturnsTheAnswer) {
  vornlib_test::ScriptedServer server([](auto& response, auto& request) {
    response.status = 202;
    response.body = request.method + " " + request.body;
  });
  VornRequest request;
  request.Url = server.Url("/echo");
  request.Method("put").Body("payload").AddHeader("if-match", "\"7\"");
  ASSERT_TRUE(request.GenerateRequest());
  auto result = request.Run(platform::http::DefaultClient());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 202);
  EXPECT_EQ(result->body, "PUT payload");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The header was added as "if-match" and arrives under its canonical name.
  EXPECT_EQ(seen[0].Header("If-Match"), "\"7\"");
}

// Redirects to "/hop/<n+1>" until `hops` redirects were given, then answers 200.
platform::http::Handler RedirectChain(int hops) {
  // The handler outlives this call, so it holds hops by value. For hops = 9, "/hop/3" is answered
  // with 302 and the location "/hop/4", and "/hop/9" with "arrived". The location is only a path,
  // which the client has to resolve against the server's address.
  return [hops](auto& response, auto& request) {
    int n = std::stoi(request.path.substr(std::string("/hop/").size()));
    if (n < hops) {
      response.status = 302;
      platform::http::SetHeader(response.headers, "Location", "/hop/" + std::to_string(n + 1));
    } else {
      response.body = "arrived";
    }
  };
}

// A GET of "/hop/0" through a chain of `hops` redirects: the answer, and how many requests the
// server saw.
struct ChainRun {
  platform::http::ClientResult result;
  std::size_t requests;
};

ChainRun RunChain(int hops) {
  vornlib_test::ScriptedServer server(RedirectChain(hops));
  VornRequest request;
  request.Url = server.Url("/hop/0");
  request.Method("GET");
  // EXPECT instead of ASSERT, because a fatal assertion returns without a value and this function
  // has one to return.
  EXPECT_TRUE(request.GenerateRequest());
  auto result = request.Run(platform::http::DefaultClient());
  return {std::move(result), server.requests().size()};
}

TEST(VornRequestTest, RunFollowsNineRedirectsAndStopsAtTheTenth) {
  // Nine redirects take ten requests, "/hop/0" to "/hop/9", and the last one gets the body.
  const ChainRun nine = RunChain(9);
  ASSERT_TRUE(nine.result.has_value());
  EXPECT_EQ(nine.result->body, "arrived");

  const ChainRun endless = RunChain(1000);
  ASSERT_FALSE(endless.result.has_value());
  EXPECT_EQ(endless.result.error().kind, ErrorKind::kUnavailable);
  EXPECT_EQ(endless.result.error().status, 302);
  // The limit shows in the count: the tenth request is again answered with a redirect, which is
  // not followed but reported as an error with its status 302.
  EXPECT_EQ(endless.requests, 10u);
}

}  // namespace
