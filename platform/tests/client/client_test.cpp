#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/http_server.hpp"
#include "scoped_environment.hpp"
#include "test_server.hpp"
#include "testsupport/matchers.hpp"

namespace platform::http {
namespace {

using clienttest::Reply;
using clienttest::ScopedEnvironment;
using clienttest::SeenRequest;
using clienttest::TestServer;
using namespace testsupport::matchers;

Reply Echo(const SeenRequest& request) {
  return Reply{.body = request.method + " " + request.target + " " + request.body};
}

// A port on which nothing listens: bound once, then released.
int ClosedPort() {
  TestServer server(Echo);
  return server.port();
}

std::vector<std::string> HeaderValues(const Headers& headers, std::string_view name) {
  std::vector<std::string> values;
  auto [begin, end] = headers.equal_range(name);
  for (auto it = begin; it != end; ++it) values.push_back(it->second);
  return values;
}

TEST(CanonicalHeaderKey, UpperCasesFirstLetterAndLettersAfterHyphens) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"if-match", "If-Match"},
      {"etag", "Etag"},
      {"Etag", "Etag"},
      {"ETAG", "Etag"},
      {"content-type", "Content-Type"},
      {"x-FORWARDED-for", "X-Forwarded-For"},
      {"www-authenticate", "Www-Authenticate"},
      {"foo_bar", "Foo_bar"},
      {"a-1b", "A-1b"},
      {"", ""},
      {"not a token", "not a token"},
      {"bad:name", "bad:name"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(CanonicalHeaderKey(input), expected) << input;
  }
}

TEST(IsValidMethod, AcceptsTokensOnly) {
  for (const char* method : {"GET", "get", "DELETE", "PROPFIND", "M-SEARCH", "X!#$%&'*+.^_`|~"}) {
    EXPECT_TRUE(IsValidMethod(method)) << method;
  }
  for (const char* method : {"", "G ET", "GET\r\n", "GE(T", "GÉT", "GET/1"}) {
    EXPECT_FALSE(IsValidMethod(method)) << method;
  }
}

TEST(Client, SendsRequestAndCollectsResponse) {
  TestServer server([](const SeenRequest&) {
    return Reply{.status = 201,
                 .headers = {{"Set-Cookie", "session=first"},
                             {"X-Other", "1"},
                             {"set-cookie", "session=second"}},
                 .body = "created"};
  });
  const ClientResult result =
      DefaultClient().Do(ClientRequest{.method = "PUT",
                                       .url = server.Url("/api/elements/1?filter=a%20b&x=1"),
                                       .headers = {{"if-match", "\"etag-1\""},
                                                   {"content-type", "application/json"},
                                                   {"x-empty", ""}},
                                       .body = R"({"name":"value"})"});

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, "created");
  EXPECT_THAT(HeaderValues(result->headers, "SET-COOKIE"),
              ElementsAre("session=first", "session=second"));

  const std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/api/elements/1?filter=a%20b&x=1");
  EXPECT_EQ(seen[0].body, R"({"name":"value"})");
  // Names go out canonical; nothing the caller did not ask for is added.
  EXPECT_THAT(seen[0].headers, testing::IsSupersetOf({Pair("If-Match", "\"etag-1\""),
                                                      Pair("Content-Type", "application/json"),
                                                      Pair("X-Empty", "")}));
  EXPECT_FALSE(seen[0].Header("Accept"));
  EXPECT_FALSE(seen[0].Header("Expect"));
  EXPECT_FALSE(seen[0].Header("Cookie"));
}

TEST(Client, MethodsCarryBodiesAsServersExpect) {
  TestServer server(Echo);
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::optional<std::string> content_length;  // as the server sees it
  };
  const std::vector<Case> cases = {
      {"GET", std::nullopt, std::nullopt},
      {"DELETE", std::nullopt, std::nullopt},
      {"POST", std::nullopt, "0"},
      {"PUT", std::nullopt, "0"},
      {"PATCH", std::nullopt, "0"},
      {"POST", "a=1", "3"},
      {"DELETE", "{}", "2"},
      {"PROPFIND", "<x/>", "4"},
  };
  for (const Case& c : cases) {
    const ClientResult result = DefaultClient().Do(
        ClientRequest{.method = c.method, .url = server.Url("/m"), .body = c.body});
    ASSERT_TRUE(result.has_value()) << c.method << ": " << result.error().message;
    EXPECT_EQ(result->body, c.method + " /m " + c.body.value_or("")) << c.method;
    const SeenRequest seen = server.requests().back();
    EXPECT_EQ(seen.Header("Content-Length"), c.content_length) << c.method;
    // libcurl's form content type must not be slipped in for a body.
    EXPECT_FALSE(seen.Header("Content-Type")) << c.method;
  }
}

TEST(Client, HeadReturnsHeadersWithoutWaitingForABody) {
  TestServer server([](const SeenRequest&) {
    return Reply{.headers = {{"Etag", "7"}}, .body = "12345"};
  });
  const ClientResult result =
      DefaultClient().Do(ClientRequest{.method = "HEAD", .url = server.Url("/")});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(HeaderValues(result->headers, "etag"), std::vector<std::string>{"7"});
  EXPECT_EQ(result->body, "");
}

TEST(Client, CarriesMegabyteBodiesBothWays) {
  TestServer server([](const SeenRequest& request) {
    return Reply{.body = std::string(request.body.rbegin(), request.body.rend())};
  });
  std::string body(3 << 20, 'a');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('b' + i % 20);
  const ClientResult result =
      DefaultClient().Do(ClientRequest{.method = "POST", .url = server.Url("/big"), .body = body});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->body, std::string(body.rbegin(), body.rend()));
  // libcurl would otherwise ask for "100-continue" on a body this size and wait for an answer
  // that servers of this system never send.
  EXPECT_FALSE(server.requests().back().Header("Expect"));
}

// "/hop/N" redirects to "/hop/N-1"; "/hop/0" is the final answer.
Reply RedirectChain(const SeenRequest& request) {
  const int left = std::stoi(request.target.substr(std::string("/hop/").size()));
  if (left == 0) return Reply{.body = "arrived"};
  return Reply{.status = 302,
               .headers = {{"Location", "/hop/" + std::to_string(left - 1)}},
               .body = "moved"};
}

TEST(Client, FollowsNineRedirectsToTheFinalAnswer) {
  TestServer server(RedirectChain);
  const ClientResult result = DefaultClient().Do(ClientRequest{.url = server.Url("/hop/9")});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "arrived");
  EXPECT_EQ(server.requests().size(), 10u);
}

TEST(Client, TenthRedirectIsAnErrorWithThatRedirectsStatusAndLocation) {
  TestServer server(RedirectChain);
  const ClientResult result = DefaultClient().Do(ClientRequest{.url = server.Url("/hop/10")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().status, 302);
  EXPECT_EQ(result.error().kind, platform::ErrorKind::kUnavailable);
  EXPECT_THAT(result.error().message, HasSubstr("\"/hop/0\": stopped after 10 redirects"));
  // Ten requests at most, not eleven.
  const std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.back().target, "/hop/1");
}

TEST(Client, RedirectsKeepOrDropMethodAndBodyByStatus) {
  // "/from?STATUS" redirects with that status to "/to"; "/to" echoes what it got.
  TestServer server([](const SeenRequest& request) {
    if (request.target.starts_with("/from?")) {
      return Reply{.status = std::stoi(request.target.substr(6)), .headers = {{"Location", "/to"}}};
    }
    return Echo(request);
  });
  struct Case {
    std::string method;
    int status;
    std::string expected_body;
  };
  const std::vector<Case> cases = {
      {"POST", 301, "GET /to "},
      {"POST", 302, "GET /to "},
      {"DELETE", 302, "GET /to "},
      {"PUT", 303, "GET /to "},
      {"PUT", 307, "PUT /to payload"},
      {"POST", 308, "POST /to payload"},
      {"DELETE", 307, "DELETE /to payload"},
  };
  for (const Case& c : cases) {
    const ClientResult result =
        DefaultClient().Do(ClientRequest{.method = c.method,
                                         .url = server.Url("/from?" + std::to_string(c.status)),
                                         .body = "payload"});
    ASSERT_TRUE(result.has_value())
        << c.method << " " << c.status << ": " << result.error().message;
    EXPECT_EQ(result->body, c.expected_body) << c.method << " " << c.status;
  }
}

TEST(Client, RedirectWithoutLocationIsTheAnswer) {
  TestServer server([](const SeenRequest&) { return Reply{.status = 302, .body = "no location"}; });
  const ClientResult result = DefaultClient().Do(ClientRequest{.url = server.Url("/")});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 302);
  EXPECT_EQ(result->body, "no location");
}

TEST(Client, CredentialsFollowRedirectsOnlyOnTheSameHost) {
  TestServer server([](const SeenRequest& request) {
    if (request.target.starts_with("/to-other-host")) {
      return Reply{.status = 302, .headers = {{"Location", request.target.substr(14)}}};
    }
    return Reply{.body = request.Header("Authorization").value_or("-") + " " +
                         request.Header("Cookie").value_or("-") + " " +
                         request.Header("X-Trace").value_or("-")};
  });
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer t"}, {"Cookie", "s=1"}, {"X-Trace", "7"}};
  const std::string other_host = "http://localhost:" + std::to_string(server.port()) + "/end";

  ClientResult same = DefaultClient().Do(
      ClientRequest{.url = server.Url("/to-other-host" + server.Url("/end")), .headers = headers});
  ASSERT_TRUE(same.has_value()) << same.error().message;
  EXPECT_EQ(same->body, "Bearer t s=1 7");

  ClientResult other = DefaultClient().Do(
      ClientRequest{.url = server.Url("/to-other-host" + other_host), .headers = headers});
  ASSERT_TRUE(other.has_value()) << other.error().message;
  EXPECT_EQ(other->body, "- - 7");
}

TEST(Client, ConnectionRefusedIsAnErrorWithoutResponse) {
  const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  const ClientResult result = DefaultClient().Do(ClientRequest{.method = "POST", .url = url});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, platform::ErrorKind::kUnavailable);
  EXPECT_THAT(result.error().message, HasSubstr("Post \"" + url + "\": "));
}

TEST(Client, ErrorTextsHideAPasswordInTheUrl) {
  const std::string url = "http://admin:s3cret@127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  const ClientResult result = DefaultClient().Do(ClientRequest{.url = url});
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, Not(HasSubstr("s3cret")));
  EXPECT_THAT(result.error().message, HasSubstr("admin:xxxxx@"));
}

TEST(Client, RefusesBadRequestsWithoutSendingAnything) {
  TestServer server(Echo);
  const std::string base = server.Url("");
  const std::vector<ClientRequest> cases = {
      {.url = ""},
      {.url = "not a url"},
      {.url = "http://[::1/x"},
      {.url = "//127.0.0.1/x"},
      {.url = base + "/a\r\nX-Injected: 1"},
      {.url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/"},
      {.url = "file:///etc/passwd"},
      {.method = "G ET", .url = base + "/"},
      {.method = "GET\r\nX: 1", .url = base + "/"},
      {.url = base + "/", .headers = {{"X-Bad", "a\r\nX-Injected: 1"}}},
      {.url = base + "/", .headers = {{"X Bad", "a"}}},
      {.url = base + "/", .headers = {{"", "a"}}},
  };
  for (const ClientRequest& request : cases) {
    const ClientResult result = DefaultClient().Do(request);
    ASSERT_FALSE(result.has_value()) << request.method << " " << request.url;
    EXPECT_EQ(result.error().kind, platform::ErrorKind::kInvalid)
        << request.method << " " << request.url;
  }
  EXPECT_EQ(server.connections(), 0);
  EXPECT_TRUE(server.requests().empty());
}

TEST(Client, TimeLimitEndsAStalledCallAndLeavesTheNextCallUnlimited) {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  TestServer server([&](const SeenRequest& request) {
    if (request.target == "/stall") {
      std::unique_lock lock(mutex);
      released_cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    }
    if (request.target == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return Echo(request);
  });
  auto client = NewCurlClient();
  // A limited client puts its limit on each request it sends, also on one with a longer limit.
  const auto limited = NewTimeLimitedClient(*client, std::chrono::milliseconds(200));
  const ClientResult stalled = limited->Do(
      ClientRequest{.url = server.Url("/stall"), .time_limit = std::chrono::seconds(60)});
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  EXPECT_FALSE(stalled.has_value());
  ASSERT_FALSE(stalled.has_value());
  EXPECT_THAT(stalled.error().message, HasSubstr("Get \"" + server.Url("/stall") + "\": "));
  EXPECT_THAT(stalled.error().message, HasSubstr("timed out"));

  // The same pooled handle without a limit: an answer slower than the last limit still arrives.
  const ClientResult next = client->Do(ClientRequest{.url = server.Url("/slow")});
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(next->body, "GET /slow ");
}

TEST(Client, KeepsConnectionsOpenForTheNextRequest) {
  TestServer server(Echo);
  auto client = NewCurlClient();
  for (int i = 0; i < 5; ++i) {
    const ClientResult result = client->Do(ClientRequest{.url = server.Url("/again")});
    ASSERT_TRUE(result.has_value()) << result.error().message;
  }
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(server.connections(), 1);
}

TEST(Client, SharedClientServesManyThreadsAtOnce) {
  TestServer server(Echo);
  constexpr int kThreads = 8;
  constexpr int kRequestsEach = 25;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequestsEach; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        const ClientResult result = DefaultClient().Do(ClientRequest{.url = server.Url(path)});
        if (!result.has_value() || result->body != "GET " + path + " ") ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(failures, testing::Each(0));
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(kThreads * kRequestsEach));
}

TEST(Client, ReachesAServerOnAUnixSocketWhateverHostTheUrlNames) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("client-unix-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "api.sock").string();
  Server server([](Response& w, Request& r) {
    w.body = r.method + " " + r.target + " host=" + r.Header("Host").value_or("") + " " + r.body;
  });
  ASSERT_TRUE(server.ListenUnix(path, 0660));
  auto served = std::async(std::launch::async, [&server] { return server.Serve(); });
  // A proxy in the environment is not for a socket: it would not answer.
  ScopedEnvironment environment(
      {{"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(ClosedPort())}});
  auto client = NewCurlClient();

  for (const char* method : {"GET", "POST"}) {
    ClientResult answer = client->Do(ClientRequest{
        .method = method,
        .url = "http://connector.invalid:8085/api/v1/Users?filter=x",
        .body = std::string(method) == "POST" ? std::optional<std::string>("{}") : std::nullopt,
        .unix_socket = path});
    ASSERT_TRUE(answer.has_value()) << method << ": " << answer.error().message;
    EXPECT_EQ(answer->body, std::string(method) +
                                " /api/v1/Users?filter=x host=connector.invalid:8085 " +
                                (std::string(method) == "POST" ? "{}" : ""));
  }

  // No socket there: the call fails as a peer that does not answer, and sends nothing elsewhere.
  ClientResult missing = client->Do(
      ClientRequest{.url = "http://127.0.0.1:1/", .unix_socket = (folder / "none.sock").string()});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::kUnavailable);

  // The pooled handles forget the socket: the next plain call goes over TCP (to loopback, which
  // no proxy serves).
  TestServer tcp(Echo);
  ClientResult plain = client->Do(ClientRequest{.url = tcp.Url("/tcp")});
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  EXPECT_EQ(plain->body, "GET /tcp ");

  server.Stop();
  ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::filesystem::remove_all(folder);
}

TEST(Client, UsesTheProxyFromTheEnvironment) {
  TestServer proxy(
      [](const SeenRequest& request) { return Reply{.body = "via proxy " + request.target}; });
  TestServer direct(Echo);
  for (const char* variable : {"HTTP_PROXY", "http_proxy"}) {
    ScopedEnvironment environment({{variable, proxy.Url("")}, {"NO_PROXY", "skipped.invalid"}});
    auto client = NewCurlClient();

    ClientResult proxied = client->Do(ClientRequest{.url = "http://service.invalid/api?x=1"});
    ASSERT_TRUE(proxied.has_value()) << variable << ": " << proxied.error().message;
    EXPECT_EQ(proxied->body, "via proxy http://service.invalid/api?x=1");

    // Loopback services are reached directly even with a proxy configured.
    ClientResult local = client->Do(ClientRequest{.url = direct.Url("/local")});
    ASSERT_TRUE(local.has_value()) << local.error().message;
    EXPECT_EQ(local->body, "GET /local ");

    // NO_PROXY hosts bypass the proxy (and this one does not exist).
    ClientResult bypassed = client->Do(ClientRequest{.url = "http://skipped.invalid/"});
    EXPECT_FALSE(bypassed.has_value());
  }
  EXPECT_EQ(proxy.requests().size(), 2u);
  EXPECT_EQ(direct.requests().size(), 2u);
}

TEST(Client, HttpsProxySettingDoesNotApplyToPlainHttp) {
  TestServer proxy(Echo);
  ScopedEnvironment environment({{"HTTPS_PROXY", proxy.Url("")}});
  const ClientResult result = NewCurlClient()->Do(ClientRequest{.url = "http://service.invalid/"});
  EXPECT_FALSE(result.has_value());
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace platform::http
