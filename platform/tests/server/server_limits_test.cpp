// The server's time-outs, limits and framing rules, on real loopback sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/config.hpp"
#include "platform/http_server.hpp"
#include "platform/router.hpp"
#include "running_server.hpp"
#include "wire_client.hpp"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using wire::Fetch;
using wire::WireConnection;

int ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(ServerLimitsTest, IdleConnectionsHoldNoThread) {
  const int count = ConnectionsThisProcessCanHold(5000);
  ASSERT_GE(count, 100) << "too few file descriptors for the test";
  ServerOptions options;
  options.handler_threads = 4;
  options.io_threads = 2;
  RunningServer running([](Response& r, Request& request) { r.body = request.path; }, options);
  std::vector<WireConnection> idle;
  ASSERT_NO_FATAL_FAILURE(OpenIdleConnections(running.port(), count, idle));
  const int threads = ThreadsOfThisProcess();
  EXPECT_GT(threads, 0);
  EXPECT_LE(threads, static_cast<int>(options.io_threads + options.handler_threads) + 8)
      << "with " << count << " idle connections";
  ExpectStillServed(idle);
}

TEST(ServerLimitsTest, SlowHeadersAndIdleConnectionsAreClosedAfterTheirTimeOuts) {
  ServerOptions options;
  options.header_timeout = 1s;
  options.idle_timeout = 1s;
  RunningServer running([](Response& r, Request&) { r.body = "ok"; }, options);

  WireConnection half_header(running.port());
  ASSERT_TRUE(half_header.Send("GET / HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(half_header.ClosedByServer());

  WireConnection silent(running.port());  // connected, nothing sent
  EXPECT_TRUE(silent.ClosedByServer());

  WireConnection kept_alive(running.port());
  ASSERT_EQ(kept_alive.RoundTrip("GET", "/")->body, "ok");
  EXPECT_TRUE(kept_alive.ClosedByServer());
}

TEST(ServerLimitsTest, ASlowBodyIsClosedAfterTheBodyTimeOut) {
  ServerOptions options;
  options.body_timeout = 1s;
  std::atomic<int> calls = 0;
  RunningServer running([&calls](Response&, Request&) { ++calls; }, options);
  WireConnection connection(running.port());
  ASSERT_TRUE(connection.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  EXPECT_TRUE(connection.ClosedByServer());
  EXPECT_EQ(calls, 0);
}

TEST(ServerLimitsTest, ADeclaredOversizedBodyIsRefusedBeforeItIsSent) {
  std::atomic<int> calls = 0;
  RunningServer running([&calls](Response&, Request&) { ++calls; }, ServerOptions{});
  for (const std::string_view expect : {"", "Expect: 100-continue\r\n"}) {
    SCOPED_TRACE(expect);
    WireConnection connection(running.port());
    // The header alone: the 64 MiB body is never sent.
    ASSERT_TRUE(connection.Send("POST / HTTP/1.1\r\nHost: x\r\n" + std::string(expect) +
                                "Content-Length: 67108864\r\n\r\n"));
    const auto response = connection.Read();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 413);
    EXPECT_EQ(response->Header("Connection"), "close");
    EXPECT_TRUE(connection.ClosedByServer());
  }
  // A chunked body that grows past the limit is refused as it arrives.
  ServerOptions small;
  small.max_body_bytes = 10;
  RunningServer limited([&calls](Response&, Request&) { ++calls; }, small);
  WireConnection chunked(limited.port());
  ASSERT_TRUE(chunked.Send(
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n"
      "8\r\n12345678\r\n0\r\n\r\n"));
  const auto response = chunked.Read();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 413);
  EXPECT_EQ(calls, 0);
}

TEST(ServerLimitsTest, FramingAndHeaderLimits) {
  RunningServer running([](Response& r, Request& request) { r.body = request.body; },
                        ServerOptions{});
  struct Case {
    std::string name;
    std::string request;
    int status;
    bool closes;
    std::string body;  // the answer's body when it is served
  };
  const std::string start = "POST / HTTP/1.1\r\nHost: x\r\n";
  const Case cases[] = {
      {"chunked", start + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, false,
       "abc"},
      {"chunked in capitals", start + "Transfer-Encoding: Chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n", 200,
       false, "z"},
      {"chunked, identity", start + "Transfer-Encoding: chunked, identity\r\n\r\n", 400, true, ""},
      {"identity", start + "Transfer-Encoding: identity\r\n\r\n", 400, true, ""},
      {"gzip, chunked", start + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400, true, ""},
      {"chunked twice",
       start + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
       true, ""},
      {"chunked and a length",
       start + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", 400, true, ""},
      {"field of 60,000 bytes", start + "X-Big: " + std::string(60'000, 'a') + "\r\n\r\n", 200,
       false, ""},
      {"field of 65,535 bytes", start + "X-Big: " + std::string(65'535, 'a') + "\r\n\r\n", 431,
       true, ""},
      {"field of 1 MiB", start + "X-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n", 431, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireConnection connection(running.port());
    ASSERT_TRUE(connection.Send(c.request));
    const auto response = connection.Read();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status);
    if (c.closes) {
      EXPECT_EQ(response->Header("Connection"), "close");
      EXPECT_TRUE(connection.ClosedByServer());
    } else {
      EXPECT_EQ(response->body, c.body);
      const auto next = connection.RoundTrip("POST", "/", "again");  // still open
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->body, "again");
    }
  }
}

// What the socket receives until the peer closes it, or until nothing comes for 10 s.
std::string ReadToClose(int fd) {
  std::string received;
  char chunk[4096];
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 10'000) <= 0) break;
    const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
    if (got <= 0) break;
    received.append(chunk, static_cast<std::size_t>(got));
  }
  return received;
}

// This process's resident memory, in bytes.
long long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0;
  long long resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// A chunk-size line, its extensions or the trailer that never end are cut where a header would
// be: the connection is answered 431 and closed, and holds no more than its read buffer meanwhile.
TEST(ServerLimitsTest, ANeverEndingChunkLineOrTrailerIsCutWithBoundedMemory) {
  std::atomic<int> calls = 0;
  RunningServer running([&calls](Response&, Request&) { ++calls; }, ServerOptions{});
  const std::string start = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;  // then `filler` until the server answers
    char filler;
  };
  const Case cases[] = {
      {"chunk extension", start + "1;a=", 'a'},
      {"chunk-size line", start + "1", '0'},
      {"trailer", start + "1\r\nz\r\n0\r\nX-Trailer: ", 'a'},
  };
  constexpr std::size_t kMostSent = 64u << 20;  // 64 MiB, as the flood that once grew without end
  const std::string piece(16 * 1024, 'a');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string filler(piece.size(), c.filler);
    const long long before = ResidentBytes();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(running.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL), ssize_t(c.head.size()));
    // Sends until the server answers (or the 64 MiB are gone), the way a flood would.
    std::size_t sent = 0;
    bool answered = false;
    while (sent < kMostSent) {
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, 0) > 0) {
        answered = true;
        break;
      }
      const ssize_t wrote = ::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    const std::string answer = ReadToClose(fd);
    ::close(fd);
    const long long growth = ResidentBytes() - before;
    EXPECT_TRUE(answered || sent < kMostSent) << "the server took all " << sent << " bytes";
    EXPECT_EQ(answer.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_LT(growth, 16LL << 20) << "resident memory grew by " << growth << " bytes";
  }
  EXPECT_EQ(calls, 0);
}

// A server with one handler thread, held by a request of /block until Release(); /ping counts
// the requests it has answered; `more` rows join the table.
class HeldHandlerThread {
 public:
  explicit HeldHandlerThread(std::vector<Route> more = {}) {
    std::vector<Route> table;
    table.push_back({"block", "GET", "/block", [this](Response& r, Request&) {
                       entered_.set_value();
                       released_.wait_for(60s);  // a failed test releases it at its end
                       r.body = "released";
                     }});
    table.push_back({"ping", "GET", "/ping",
                     [this](Response& r, Request&) { r.body = std::to_string(++pings_); }});
    for (Route& row : more) table.push_back(std::move(row));
    EXPECT_TRUE(router_.AddTable(std::move(table)).has_value());
    ServerOptions options;
    options.handler_threads = 1;
    running_.emplace(router_.AsService(), options);
    blocked_ = std::async(std::launch::async,
                          [port = running_->port()] { return Fetch(port, "GET", "/block"); });
    held_ = entered_.get_future().wait_for(10s) == std::future_status::ready;
  }
  HeldHandlerThread(const HeldHandlerThread&) = delete;
  HeldHandlerThread& operator=(const HeldHandlerThread&) = delete;
  ~HeldHandlerThread() { Release(); }

  bool held() const { return held_; }
  uint16_t port() const { return running_->port(); }

  // Sends GET /ping on `connection`: it is read but waits while the thread is held, and is
  // answered once it is released; the held request is answered too.
  void ExpectPingWaitsForTheThread(WireConnection& connection) {
    ASSERT_TRUE(connection.Send(wire::BuildRequest("GET", "/ping", "", {})));
    auto answer = std::async(std::launch::async, [&connection] { return connection.Read(); });
    EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(pings_, 0);

    Release();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const auto served = answer.get();
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, "1");
    EXPECT_EQ(blocked_.get()->body, "released");
  }

 private:
  void Release() {
    if (!released_once_.exchange(true)) release_.set_value();
  }

  std::promise<void> entered_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> released_once_ = false;
  std::atomic<int> pings_ = 0;
  Router router_;
  std::optional<RunningServer> running_;
  std::future<std::optional<wire::WireResponse>> blocked_;
  bool held_ = false;
};

TEST(ServerLimitsTest, AFullHandlerPoolQueuesAndThenServes) {
  HeldHandlerThread pool;
  ASSERT_TRUE(pool.held());
  // The only handler thread is busy: the second request is accepted and read, and waits.
  WireConnection waiting(pool.port());
  pool.ExpectPingWaitsForTheThread(waiting);
}

// A quick route runs on the I/O thread: it is answered while every handler thread is held, and
// a route that is not quick still waits for a free one.
TEST(ServerLimitsTest, AQuickRouteIsAnsweredWhileEveryHandlerThreadIsBlocked) {
  std::vector<Route> quick;
  quick.push_back({"quick", "GET", "/quick/{id}",
                   [](Response& r, Request& request) { r.body = "at once " + request.vars["id"]; },
                   true});
  HeldHandlerThread pool(std::move(quick));
  ASSERT_TRUE(pool.held());

  // The only handler thread is held: the quick route answers, on a new connection and on one
  // kept alive, and the connection serves a queued request afterwards.
  const auto fresh = Fetch(pool.port(), "GET", "/quick/1");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->status, 200);
  EXPECT_EQ(fresh->body, "at once 1");
  WireConnection kept(pool.port());
  for (const std::string id : {"2", "3"}) {
    const auto again = kept.RoundTrip("GET", "/quick/" + id);
    ASSERT_TRUE(again.has_value()) << id;
    EXPECT_EQ(again->body, "at once " + id);
  }
  pool.ExpectPingWaitsForTheThread(kept);
}

// One request over a Unix-domain socket; the raw answer, up to the server's close.
std::string UnixRoundTrip(const std::string& path, std::string_view request) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    answer = ReadToClose(fd);
  }
  ::close(fd);
  return answer;
}

TEST(ServerLimitsTest, ListensOnAUnixDomainSocket) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("server-unix-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "http.sock").string();
  {  // a socket file left behind by an earlier run
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(stale);
  }

  std::promise<std::string> remote;
  Server server([&remote](Response& r, Request& request) {
    remote.set_value(request.remote_address);
    r.body = "over unix";
  });
  ASSERT_TRUE(server.ListenUnix(path, 0660));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  EXPECT_EQ(server.port(), 0);
  auto served = std::async(std::launch::async, [&server] { return server.Serve(); });

  const std::string answer =
      UnixRoundTrip(path, "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\nover unix"), std::string::npos) << answer;
  auto remote_future = remote.get_future();
  ASSERT_EQ(remote_future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(remote_future.get(), "unix");

  // A socket that a running server serves is never taken over, and a path the kernel cannot hold
  // is refused by name.
  Server second([](Response&, Request&) {});
  const auto taken = second.ListenUnix(path, 0660);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message,
            "listen unix " + path + ": another program listens on this socket");
  const std::string too_long = (folder / std::string(120, 's')).string();
  const auto unusable = second.ListenUnix(too_long, 0660);
  ASSERT_FALSE(unusable.has_value());
  EXPECT_THAT(unusable.error().message,
              ::testing::HasSubstr("the socket path is longer than 107 bytes"));

  server.Stop();
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(served.get().has_value());

  // A file that is not a socket is never removed.
  const std::string plain = (folder / "plain").string();
  std::ofstream(plain) << "keep";
  Server other([](Response&, Request&) {});
  const auto refused = other.ListenUnix(plain, 0660);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "listen unix " + plain + ": a file that is not a socket is in the way");
  EXPECT_TRUE(std::filesystem::exists(plain));

  // A socket whose connect fails for another reason than a refusal may well be served (here: a
  // datagram socket, which a stream connect cannot reach): it is left alone.
  const std::string datagram_path = (folder / "datagram.sock").string();
  const int datagram = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un datagram_address{};
  datagram_address.sun_family = AF_UNIX;
  datagram_path.copy(datagram_address.sun_path, sizeof(datagram_address.sun_path) - 1);
  ASSERT_EQ(::bind(datagram, reinterpret_cast<const sockaddr*>(&datagram_address),
                   sizeof(datagram_address)),
            0);
  const auto unknown = other.ListenUnix(datagram_path, 0660);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message,
            "listen unix " + datagram_path +
                ": cannot tell whether another program listens on this socket: protocol wrong "
                "type for socket");
  struct stat kept {};
  EXPECT_EQ(::stat(datagram_path.c_str(), &kept), 0);
  ::close(datagram);

  // The private folders the sockets were made in are gone, whatever the outcome.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".sock-")) << entry.path();
  }
  std::filesystem::remove_all(folder);
}

// The socket is made with its mode: a process umask that would leave it open to everyone does
// not, and it is never visible at its path with other permissions (it is renamed there).
TEST(ServerLimitsTest, AUnixSocketHasItsModeWhateverTheUmask) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("server-umask-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "api.sock").string();
  const mode_t previous = ::umask(0);
  Server server([](Response&, Request&) {});
  const auto listening = server.ListenUnix(path, 0660);
  ::umask(previous);
  ASSERT_TRUE(listening.has_value()) << listening.error().message;
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++entries;
    EXPECT_EQ(entry.path(), path);
  }
  EXPECT_EQ(entries, 1u);
  server.Stop();
  std::filesystem::remove_all(folder);
}

TEST(ServerSettingsTest, ReadsTheDefaultsAndRefusesBadValuesByName) {
  ConfigStore store;
  store.SetEnvironment([](const std::string&) { return std::nullopt; });
  RegisterServerSettingDefaults(store);
  const auto defaults = ServerOptionsFromSettings(store);
  ASSERT_TRUE(defaults.has_value()) << defaults.error().message;
  EXPECT_EQ(defaults->header_timeout, 30s);
  EXPECT_EQ(defaults->body_timeout, 60s);
  EXPECT_EQ(defaults->idle_timeout, 75s);
  EXPECT_EQ(defaults->max_connections, 10'000u);
  EXPECT_EQ(defaults->max_body_bytes, 1u << 20);
  EXPECT_EQ(defaults->handler_threads, 32u);

  store.Set(kHttpIdleTimeoutSetting, json::Json("5"));  // text, as from the environment
  store.Set(kHttpMaxBodyBytesSetting, json::Json(2048));
  const auto set = ServerOptionsFromSettings(store);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->idle_timeout, 5s);
  EXPECT_EQ(set->max_body_bytes, 2048u);

  struct Case {
    std::string_view key;
    json::Json value;
    std::string message;
  };
  const Case cases[] = {
      {kHttpHeaderTimeoutSetting, json::Json("0"),
       "HTTP_HEADER_TIMEOUT_SECONDS is malformed: \"0\" is not a whole number from 1 to 86400"},
      {kHttpBodyTimeoutSetting, json::Json("-1"),
       "HTTP_BODY_TIMEOUT_SECONDS is malformed: \"-1\" is not a whole number from 1 to 86400"},
      {kHttpIdleTimeoutSetting, json::Json(1.5),
       "HTTP_IDLE_TIMEOUT_SECONDS is malformed: \"1.5\" is not a whole number from 1 to 86400"},
      {kHttpMaxConnectionsSetting, json::Json("many"),
       "HTTP_MAX_CONNECTIONS is malformed: \"many\" is not a whole number from 1 to 1000000"},
      {kHttpMaxBodyBytesSetting, json::Json(" 10"),
       "HTTP_MAX_BODY_BYTES is malformed: \" 10\" is not a whole number from 1 to 4294967296"},
      {kHttpHandlerThreadsSetting, json::Json::object(),
       "HTTP_HANDLER_THREADS is malformed: \"\" is not a whole number from 1 to 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ConfigStore bad;
    bad.SetEnvironment([](const std::string&) { return std::nullopt; });
    RegisterServerSettingDefaults(bad);
    bad.Set(c.key, c.value);
    const auto refused = ServerOptionsFromSettings(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, c.message);
  }
}

}  // namespace
}  // namespace platform::http
