/*
 * Runs HTTP servers on loopback ports with small handlers, drives them over real sockets, and
 * checks both what a handler receives and what goes back on the wire. RunningServer serves the
 * tests that merely need a running handler, while those about listening, stopping and port reuse
 * call Listen, Serve, Start and Stop on Server directly. Fetch is enough where one request has a
 * connection to itself; WireConnection is used where the state of the connection matters. Handlers
 * run on other threads than the test body, so what they share with it goes through promises,
 * atomics or a mutex.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/http_server.hpp"
#include "platform/log.hpp"
#include "platform/router.hpp"
#include "running_server.hpp"
#include "wire_client.hpp"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using wire::Fetch;
using wire::WireConnection;

// A logger whose lines a test reads.
class CapturedLog {
 public:
  // The writer captures this, so the object must stay at one address while the logger is in use;
  // the mutex member already rules out copying and moving it.
  CapturedLog() {
    logger_.SetWriter([this](std::string_view line) {
      const std::lock_guard lock(mutex_);
      text_ += line;
    });
  }
  log::Logger* logger() { return &logger_; }
  // Returns a copy made under the lock, so a test can search it while the server may still be
  // logging.
  std::string text() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  // Declared last and so destroyed first: the mutex and text its writer uses outlive it.
  log::Logger logger_;
};

TEST(ServerTest, HandlerSeesTheRequestAsSent) {
  // A promise can be set once, so this handler serves a single request. It stores a copy, which
  // the test can inspect after the handler has returned.
  std::promise<Request> seen;
  RunningServer running([&seen](Response& response, Request& request) {
    seen.set_value(request);
    response.body = "ok";
  });
  WireConnection connection(running.port());
  ASSERT_TRUE(connection.connected());
  const auto response = connection.RoundTrip(
      "PATCH", "/scim/v2/Users/a%20b?filter=userName+eq+%22x%22&x=1&x=2&flag", "{\"a\":1}",
      {{"X-Trace", "one"}, {"x-trace", "two"}, {"Content-Type", "application/json"}});
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 200);

  // The answer has arrived, so the value is set and get returns at once. Without the response
  // check above, a handler that did not run would leave this waiting forever.
  const Request request = seen.get_future().get();
  EXPECT_EQ(request.method, "PATCH");
  EXPECT_EQ(request.target, "/scim/v2/Users/a%20b?filter=userName+eq+%22x%22&x=1&x=2&flag");
  // The path keeps its percent-encoding, while QueryValue decodes: in the filter, "+" becomes a
  // space and "%22" a quote.
  EXPECT_EQ(request.path, "/scim/v2/Users/a%20b");
  EXPECT_EQ(request.raw_query, "filter=userName+eq+%22x%22&x=1&x=2&flag");
  EXPECT_EQ(request.QueryValue("filter"), "userName eq \"x\"");
  EXPECT_EQ(request.query.at("x"), (std::vector<std::string>{"1", "2"}));
  // A parameter without "=" counts as present with an empty value, which differs from an absent
  // one.
  EXPECT_EQ(request.QueryValue("flag"), "");
  EXPECT_EQ(request.Header("content-type"), "application/json");
  // Header names match without regard to case, so "X-Trace" and "x-trace" count as two values of
  // one name, and Header returns the one sent first.
  EXPECT_EQ(request.headers.count("X-TRACE"), 2u);
  EXPECT_EQ(request.Header("X-Trace"), "one");
  EXPECT_EQ(request.body, "{\"a\":1}");
  EXPECT_EQ(request.remote_address, "127.0.0.1:" + std::to_string(connection.local_port()));
}

TEST(ServerTest, ContentTypeDefaultsToTextOnlyWhenABodyIsWritten) {
  Router router;
  router.Add("GET", "/text", [](Response& r, Request&) { r.body = "Velmora Vorn SCIM API"; })
      .Add("GET", "/json",
           [](Response& r, Request&) {
             SetHeader(r.headers, "Content-Type", "application/json");
             r.body = "{}\n";
           })
      .Add("GET", "/empty", [](Response& r, Request&) { r.status = 200; })
      .Add("GET", "/created", [](Response& r, Request&) { r.status = 201; })
      .Add("GET", "/nocontent", [](Response& r, Request&) {
        r.status = 204;
        // A 204 answer carries no body, so this text must not reach the client, nor bring a
        // default Content-Type with it.
        r.body = "dropped";
      });
  RunningServer running(router.AsHandler());

  struct Case {
    std::string_view path;
    int status;
    // nullopt demands that the header be absent, not merely empty.
    std::optional<std::string_view> content_type;
    std::string_view body;
  };
  const Case cases[] = {
      {"/text", 200, "text/plain; charset=utf-8", "Velmora Vorn SCIM API"},
      {"/json", 200, "application/json", "{}\n"},
      {"/empty", 200, std::nullopt, ""},
      {"/created", 201, std::nullopt, ""},
      {"/nocontent", 204, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = Fetch(running.port(), "GET", c.path);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->Header("Content-Type"), c.content_type);
    EXPECT_EQ(response->body, c.body);
    // No handler here sets Date, so the server must add it to every answer, with or without a
    // body.
    EXPECT_TRUE(response->Header("Date").has_value());
  }
}

TEST(ServerTest, HandlerHeadersAreWrittenSafely) {
  RunningServer running([](Response& response, Request&) {
    // 599 has no registered meaning; the server must pass the handler's number through unchanged.
    response.status = 599;
    response.headers.emplace("X-Multi", "a");
    response.headers.emplace("X-Multi", "b");
    // CR and LF are each replaced by a space, which gives the two spaces in "v  X-Injected: 1" and
    // keeps the rest from becoming a header line of its own.
    response.headers.emplace("X-Evil", "v\r\nX-Injected: 1");
    // A space is not allowed in a header name, so this entry is left out while the others are
    // still sent.
    response.headers.emplace("Bad Name", "x");
    // The length on the wire comes from the body: 3 for "abc", whatever the handler claims. A
    // client believing 999 would wait for bytes that do not come.
    response.headers.emplace("Content-Length", "999");
    response.body = "abc";
  });
  const auto response = Fetch(running.port(), "GET", "/");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 599);
  EXPECT_EQ(response->headers.count("X-Multi"), 2u);
  EXPECT_EQ(response->Header("X-Evil"), "v  X-Injected: 1");
  EXPECT_FALSE(response->Header("X-Injected").has_value());
  EXPECT_FALSE(response->Header("Bad Name").has_value());
  EXPECT_EQ(response->Header("Content-Length"), "3");
  EXPECT_EQ(response->body, "abc");
}

TEST(ServerTest, HeadAnswersTheLengthWithoutTheBody) {
  RunningServer running([](Response& response, Request&) { response.body = "twelve bytes"; });
  WireConnection connection(running.port());
  const auto head = connection.RoundTrip("HEAD", "/");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Header("Content-Length"), "12");
  EXPECT_EQ(head->body, "");
  // Nothing of the body was sent: the next answer on the connection parses cleanly.
  const auto get = connection.RoundTrip("GET", "/");
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->body, "twelve bytes");
}

TEST(ServerTest, AnEscapingExceptionBecomes500AndAnErrorEntry) {
  // Declared before the server, so it is destroyed after it and the server can log through it
  // until it has stopped.
  CapturedLog log;
  Router router;
  router.Add("GET", "/std", [](Response& r, Request&) {
    // Set before the throw, to show that the 500 answer starts afresh and keeps nothing of the
    // half-built response.
    SetHeader(r.headers, "X-Partial", "yes");
    throw std::runtime_error("boom");
  });
  // An int is not a std::exception and has no message, so the log is expected to say "unknown
  // exception" for it.
  router.Add("GET", "/other", [](Response&, Request&) { throw 42; });
  router.Add("GET", "/fine", [](Response& r, Request&) { r.body = "fine"; });
  RunningServer running(router.AsHandler(), ServerOptions{.logger = log.logger()});

  WireConnection connection(running.port());
  for (const std::string_view path : {"/std?password=secret", "/other"}) {
    const auto response = connection.RoundTrip("GET", path);
    ASSERT_TRUE(response.has_value()) << path;
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->body, "Internal Server Error\n");
    EXPECT_FALSE(response->Header("X-Partial").has_value());
  }
  const auto fine = connection.RoundTrip("GET", "/fine");  // same connection, still served
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->body, "fine");

  const std::string text = log.text();
  EXPECT_NE(text.find("level=error"), std::string::npos) << text;
  EXPECT_NE(text.find("boom"), std::string::npos) << text;
  EXPECT_NE(text.find("unknown exception"), std::string::npos) << text;
  EXPECT_NE(text.find("RequestURL=/std"), std::string::npos) << text;
  // The log names the path but leaves out the query string, where "password=secret" was sent.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST(ServerTest, DropConnectionClosesWithoutAnAnswer) {
  RunningServer running([](Response& response, Request& request) {
    response.drop_connection = request.path == "/drop";
    response.body = "kept";
  });
  WireConnection connection(running.port());
  // An ordinary exchange comes first, so the later close can be put down to the dropped request.
  ASSERT_TRUE(connection.RoundTrip("GET", "/keep").has_value());
  // Send is used instead of RoundTrip because no answer is due; ClosedByServer does the reading.
  ASSERT_TRUE(connection.Send(wire::BuildRequest("GET", "/drop", "", {})));
  EXPECT_TRUE(connection.ClosedByServer());
  EXPECT_EQ(Fetch(running.port(), "GET", "/keep")->body, "kept");
}

TEST(ServerTest, KeepsConnectionsAliveAsHttp11Says) {
  std::atomic<int> calls = 0;
  RunningServer running([&calls](Response& response, Request& request) {
    // Each answer carries the running number of its call, so the bodies below show the order in
    // which requests were handled.
    response.body = std::to_string(++calls);
    if (request.path == "/bye") SetHeader(response.headers, "Connection", "close");
  });

  WireConnection connection(running.port());
  ASSERT_EQ(connection.RoundTrip("GET", "/")->body, "1");
  ASSERT_EQ(connection.RoundTrip("POST", "/", "body")->body, "2");
  // Two requests in one write are answered in order.
  ASSERT_TRUE(connection.Send(wire::BuildRequest("GET", "/", "", {}) +
                              wire::BuildRequest("GET", "/", "", {})));
  // Both answers may arrive in one read; the connection keeps the surplus bytes for the next Read.
  EXPECT_EQ(connection.Read()->body, "3");
  EXPECT_EQ(connection.Read()->body, "4");
  // The client asks to close.
  const auto last = connection.RoundTrip("GET", "/", "", {{"Connection", "close"}});
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->Header("Connection"), "close");
  EXPECT_TRUE(connection.ClosedByServer());

  // The handler asks to close.
  WireConnection second(running.port());
  const auto bye = second.RoundTrip("GET", "/bye");
  ASSERT_TRUE(bye.has_value());
  EXPECT_EQ(bye->Header("Connection"), "close");
  EXPECT_TRUE(second.ClosedByServer());

  // HTTP/1.0 closes unless asked otherwise.
  WireConnection old(running.port());
  ASSERT_TRUE(old.Send("GET / HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(old.Read().has_value());
  EXPECT_TRUE(old.ClosedByServer());
}

TEST(ServerTest, AnswersExpectContinueBeforeTheBodyIsSent) {
  RunningServer running([](Response& response, Request& request) { response.body = request.body; });
  WireConnection connection(running.port());
  // Only the head is sent, promising 5 bytes. A server that waited for them without answering
  // would make the next Read time out.
  ASSERT_TRUE(connection.Send(
      "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  // Read returns the interim 100 as a response of its own, so the final answer needs a second
  // Read.
  const auto interim = connection.Read();
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(connection.Send("hello"));
  const auto final_answer = connection.Read();
  ASSERT_TRUE(final_answer.has_value());
  EXPECT_EQ(final_answer->status, 200);
  EXPECT_EQ(final_answer->body, "hello");
}

TEST(ServerTest, RejectsRequestsThatCannotBeRead) {
  std::atomic<int> calls = 0;
  // The counter shows that a refused request does not reach the handler.
  RunningServer running([&calls](Response&, Request&) { ++calls; });
  struct Case {
    std::string request;
    int status;
  };
  // The 431 case sends a header value of 2 << 20 = 2,097,152 bytes. The 413 case sends no body at
  // all, so the server must refuse on the declared length alone.
  const Case cases[] = {
      {"NOT HTTP AT ALL\r\n\r\n", 400},
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET relative/path HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000000\r\n\r\n", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    // Each case needs a new connection, since every refusal closes the one it came on.
    WireConnection connection(running.port());
    ASSERT_TRUE(connection.Send(c.request));
    const auto response = connection.Read();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->Header("Connection"), "close");
    EXPECT_TRUE(connection.ClosedByServer());
  }
  EXPECT_EQ(calls, 0);
  // An absolute-form target is served with its path.
  const auto absolute = Fetch(running.port(), "GET", "http://127.0.0.1/x?y=1");
  ASSERT_TRUE(absolute.has_value());
  EXPECT_EQ(absolute->status, 200);
  EXPECT_EQ(calls, 1);
}

TEST(ServerTest, ListenReportsErrorsLikeAGoServer) {
  Server first([](Response&, Request&) {});
  // Port "0" lets the system pick a free port, which port() then reports.
  ASSERT_TRUE(first.Listen("127.0.0.1", "0"));
  const std::string port = std::to_string(first.port());

  Server second([](Response&, Request&) {});
  // The first server still holds the port, so this bind must fail.
  const auto in_use = second.Listen("127.0.0.1", port);
  ASSERT_FALSE(in_use.has_value());
  EXPECT_EQ(in_use.error().message,
            "listen tcp 127.0.0.1:" + port + ": bind: address already in use");

  // 65536 is one above the highest port, 65535, and "http" shows that service names are not looked
  // up.
  for (const std::string bad_port : {"http", "65536", "", "-1"}) {
    const auto invalid = second.Listen("127.0.0.1", bad_port);
    ASSERT_FALSE(invalid.has_value()) << bad_port;
    EXPECT_EQ(invalid.error().message, "listen tcp 127.0.0.1:" + bad_port + ": invalid port");
  }
  EXPECT_FALSE(second.Serve().has_value());  // not listening
  EXPECT_EQ(second.port(), 0);
  EXPECT_FALSE(first.Listen("127.0.0.1", "0").has_value());  // already listening
}

// Whoever stops a server may take its port at once (a program restarting on its port does).
TEST(ServerTest, AfterStopThePortIsFreeAtOnce) {
  // Repeated because a port released slightly too late would fail only in some rounds.
  for (int round = 0; round < 20; ++round) {
    Server first([](Response& r, Request&) { r.body = "first"; });
    ASSERT_TRUE(first.Start("127.0.0.1", "0"));
    const std::string port = std::to_string(first.port());
    ASSERT_TRUE(Fetch(first.port(), "GET", "/").has_value());
    // Stop must have released the port by the time it returns: the next server binds it without
    // retrying, while the first object still exists.
    first.Stop();
    Server second([](Response& r, Request&) { r.body = "second"; });
    const auto listening = second.Start("127.0.0.1", port);
    ASSERT_TRUE(listening.has_value()) << round << ": " << listening.error().message;
  }
  // Stopped before it served: the port is free too, and nothing waits for an I/O loop.
  Server idle([](Response&, Request&) {});
  ASSERT_TRUE(idle.Listen("127.0.0.1", "0"));
  const std::string port = std::to_string(idle.port());
  idle.Stop();
  Server next([](Response&, Request&) {});
  EXPECT_TRUE(next.Listen("127.0.0.1", port).has_value());
}

TEST(ServerTest, ListensOnLocalhostByName) {
  RunningServer running([](Response& r, Request&) { r.body = "here"; });
  Server named([](Response& r, Request&) { r.body = "named"; });
  ASSERT_TRUE(named.Start("localhost", "0"));
  const auto response = Fetch(named.port(), "GET", "/");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body, "named");
}

TEST(ServerTest, StopEndsServeAndClosesIdleConnections) {
  for (int round = 0; round < 20; ++round) {
    Server server([](Response& r, Request&) { r.body = "up"; });
    ASSERT_TRUE(server.Listen("127.0.0.1", "0"));
    // Serve blocks until the server stops, so it gets its own thread. Listen has already run, so a
    // client can connect even before Serve starts.
    auto served = std::async(std::launch::async, [&server] { return server.Serve(); });
    WireConnection idle(server.port());
    // A completed exchange proves that Serve is running and leaves a kept-alive connection for
    // Stop to close.
    ASSERT_EQ(idle.RoundTrip("GET", "/")->body, "up");
    server.Stop();
    ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(served.get().has_value());
    EXPECT_TRUE(idle.ClosedByServer());
  }
  Server never_served([](Response&, Request&) {});
  // A Stop that comes before Listen is remembered and ends the later Serve.
  never_served.Stop();
  ASSERT_TRUE(never_served.Listen("127.0.0.1", "0"));
  const uint16_t port = never_served.port();
  EXPECT_TRUE(never_served.Serve().has_value());   // stopped before serving: returns at once
  EXPECT_FALSE(WireConnection(port).connected());  // and the listener is closed
}

TEST(ServerTest, ABlockedHandlerDoesNotStopOtherRequests) {
  std::promise<void> entered;
  std::promise<void> release;
  // A shared_future can be copied into the handler, which waits on its own copy.
  std::shared_future<void> released = release.get_future().share();
  Router router;
  router.Add("POST", "/block", [&entered, released](Response& r, Request&) {
    entered.set_value();
    released.wait();
    r.body = "released";
  });
  router.Add("GET", "/ping",
             [](Response& r, Request& request) { r.body = request.QueryValue("n").value_or(""); });
  RunningServer running(router.AsHandler());

  auto blocked = std::async(std::launch::async,
                            [&running] { return Fetch(running.port(), "POST", "/block", "x"); });
  // Without this wait the other requests could finish before the blocking handler had begun, and
  // the test would prove nothing.
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

  std::vector<std::future<std::optional<wire::WireResponse>>> others;
  for (int i = 0; i < 50; ++i) {
    others.push_back(std::async(std::launch::async, [&running, i] {
      return Fetch(running.port(), "GET", "/ping?n=" + std::to_string(i));
    }));
  }
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(others[i].wait_for(10s), std::future_status::ready) << i;
    const auto response = others[i].get();
    ASSERT_TRUE(response.has_value()) << i;
    EXPECT_EQ(response->status, 200);
    // Each client gets its own number back, so answers were not mixed up between connections.
    EXPECT_EQ(response->body, std::to_string(i));
  }
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);  // still held by its handler

  // Must come before blocked.get(), which would otherwise wait for a handler that is itself
  // waiting for the release.
  release.set_value();
  const auto unblocked = blocked.get();
  ASSERT_TRUE(unblocked.has_value());
  EXPECT_EQ(unblocked->body, "released");
}

TEST(ServerTest, ThousandIdleKeepAliveConnectionsDoNotStarveANewRequest) {
  const int count = ConnectionsThisProcessCanHold(1000);
  ASSERT_GE(count, 100) << "too few file descriptors for the test";
  RunningServer running([](Response& r, Request& request) { r.body = request.path; });
  // Declared after the server, so these connections close before it is destroyed.
  std::vector<WireConnection> idle;
  // A fatal failure inside a helper returns from the helper alone; this wrapper makes it end the
  // test too.
  ASSERT_NO_FATAL_FAILURE(OpenIdleConnections(running.port(), count, idle));
  ExpectStillServed(idle);
}

}  // namespace
}  // namespace platform::http
