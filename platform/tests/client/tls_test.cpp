/*
 * Checks how the curl client treats an https server whose certificate no public authority signed.
 * The fixture makes a fresh certificate, finds a port, forks an openssl server on it and waits
 * until it accepts connections; TearDown kills the server and removes the folder. Against that
 * setup the tests vary two things: which roots the client trusts, given by the environment or by
 * its options, and which host name it asks for.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/http_client.hpp"
#include "scoped_environment.hpp"
#include "test_server.hpp"

namespace platform::http {
namespace {

using ::testing::HasSubstr;

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// An https server with a self-signed certificate for 127.0.0.1, run by the openssl command.
class TlsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no openssl command";
    char dir_template[] = "/tmp/vvb-tls-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    cert_ = dir_ + "/cert.pem";
    const std::string key = dir_ + "/key.pem";
    const std::string make_cert =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert_ + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make_cert.c_str()), 0);

    // The temporary server has the kernel pick a port and closes it at the end of this statement,
    // which leaves the number for openssl to listen on.
    port_ = clienttest::TestServer([](const clienttest::SeenRequest&) {
              return clienttest::Reply{};
            }).port();
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert",
             cert_.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
      // Reached only when execlp fails; _exit ends the child without running the test program's
      // exit handlers.
      _exit(127);
    }
    // Up to 500 waits of 20 ms, so a slow start gets about 10 seconds before the assertion below
    // fails.
    for (int i = 0; i < 500 && !Accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(Accepts(port_)) << "openssl s_server did not start";
  }

  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp. pid_ is still -1 if nothing was forked,
    // and kill with -1 would signal every process it may reach.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string Url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_) + "/";
  }

  std::string dir_;
  std::string cert_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(TlsServer, RefusesACertificateNoTrustedRootVouchesFor) {
  clienttest::ScopedEnvironment environment({});
  const ClientResult result = NewCurlClient()->Do(ClientRequest{.url = Url("127.0.0.1")});
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, HasSubstr("certificate"));
}

TEST_F(TlsServer, TrustsRootsNamedBySslCertFileAndChecksTheHostName) {
  // The certificate is self-signed, so naming it as the root file is enough to trust it.
  clienttest::ScopedEnvironment environment({{"SSL_CERT_FILE", cert_}});
  auto client = NewCurlClient();

  const ClientResult trusted = client->Do(ClientRequest{.url = Url("127.0.0.1")});
  ASSERT_TRUE(trusted.has_value()) << trusted.error().message;
  EXPECT_EQ(trusted->status, 200);

  // Same server and certificate, but the name asked for is not the one certified.
  const ClientResult wrong_name = client->Do(ClientRequest{.url = Url("localhost")});
  ASSERT_FALSE(wrong_name.has_value());
  EXPECT_THAT(wrong_name.error().message, HasSubstr("host name"));
}

TEST_F(TlsServer, ACaFileOfItsOwnIsTheOnlyTrustAndAFailedCheckSaysSo) {
  clienttest::ScopedEnvironment environment({});
  // Both clients run with SSL_CERT_FILE cleared, so own trusts the certificate through ca_file
  // alone and system has no root for it.
  auto own = NewCurlClient(ClientOptions{.ca_file = cert_});
  auto system = NewCurlClient();
  const ClientResult trusted = own->Do(ClientRequest{.url = Url("127.0.0.1")});
  ASSERT_TRUE(trusted.has_value()) << trusted.error().message;
  EXPECT_EQ(trusted->status, 200);

  const struct {
    const char* name;
    Client* client;
    std::string host;
  } refused[] = {
      {"no trusted root vouches for it", system.get(), "127.0.0.1"},
      {"another name than the certified one", own.get(), "localhost"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const ClientResult result = c.client->Do(ClientRequest{.url = Url(c.host)});
    ASSERT_FALSE(result.has_value());
    // One wording covers both causes, an unknown root and a wrong name.
    EXPECT_THAT(result.error().message, HasSubstr("certificate check failed"));
  }
}

}  // namespace
}  // namespace platform::http
