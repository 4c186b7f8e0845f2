// The reverse-proxy example of deploy/nginx in front of the stack's gateway: nginx from the
// distribution terminates TLS with a certificate made here (a test CA and a server certificate for
// localhost and 127.0.0.1) and serves the SCIM API over https to clients that verify it. The same
// nginx puts the simulator behind https, as a management center that speaks TLS, for connectors
// configured with VORN.PROTOCOL https.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "stack.hpp"

namespace system_test {
namespace {

namespace fs = std::filesystem;

// Runs nginx as a real child in front of the shared stack and calls it over TLS with libcurl.
// Suite set-up makes a private folder, has openssl write the certificates, renders the
// configuration files from them and from freshly picked ports, then starts nginx; that order
// matters, since each step reads what the one before left. The tests share that one nginx through
// static members and send their requests with Https(), or, for the management center, through a
// connector started for each case. The stack's gateway and simulator must already be running when
// the configuration is rendered.
constexpr char kExample[] = "deploy/nginx/scim-gateway.conf";

// A file that cannot be opened reads as "", so a missing example shows up as replacement counts of
// 0 in RenderExample().
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces every match of `pattern` in `text`; the number of replacements.
int ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
  const std::regex re(pattern);
  // Counted before the replacement, because the iterators point into `text`, which the next
  // statement overwrites.
  const auto count =
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
  // `replacement` is a format, not plain text: "$1" puts back the first group of the match.
  text = std::regex_replace(text, re, replacement);
  return static_cast<int>(count);
}

// Runs a tool to its end; its output when it fails.
std::string RunTool(const std::vector<std::string>& argv) {
  // `argv` needs at least two elements, since the failure message quotes argv[1]. "" means
  // success, so callers compare the result with "" and a mismatch prints the tool's own output.
  testsupport::ChildProcess tool;
  if (!tool.Start(argv)) return "cannot start " + argv[0];
  // A time-out gives nullopt, which does not equal 0, so it is reported as a failure too; the
  // destructor of `tool` then kills the program.
  const auto status = tool.Wait(std::chrono::seconds(60));
  if (status == 0) return "";
  return argv[0] + " " + argv[1] + " failed: " + tool.stderr_text() + tool.stdout_text();
}

// `code` tells how the transfer went and `status` what the server answered. A refused handshake
// leaves `status` at 0, which sets it apart from an HTTP error such as 401 with CURLE_OK.
struct HttpsAnswer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string error;
};

// libcurl may deliver one body in several pieces, without a terminating zero, hence the append by
// length. Returning anything but the full size would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// One https exchange that trusts only `ca_file`; `host` is pinned to 127.0.0.1.
HttpsAnswer Https(const std::string& method, const std::string& host, int port,
                  const std::string& path, const std::string& ca_file,
                  const std::vector<std::string>& headers = {}, const std::string& body = "") {
  HttpsAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    answer.code = CURLE_FAILED_INIT;
    return answer;
  }
  const std::string url = "https://" + host + ":" + std::to_string(port) + path;
  curl_slist* resolve = nullptr;
  if (host != "127.0.0.1") {
    resolve =
        curl_slist_append(resolve, (host + ":" + std::to_string(port) + ":127.0.0.1").c_str());
  }
  curl_slist* header_list = nullptr;
  for (const std::string& header : headers)
    header_list = curl_slist_append(header_list, header.c_str());
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file.c_str());
  // Switches off the CA directory libcurl may have built in; otherwise certificates from there
  // would count as trusted besides `ca_file`.
  curl_easy_setopt(curl.get(), CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to carry the host name of the URL, on top of the chain check above.
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  // Ignores proxy variables of the environment, which could otherwise send the loopback request
  // elsewhere.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  if (!body.empty()) {
    // libcurl keeps only the pointer, so `body` must live until curl_easy_perform() returns. The
    // explicit size keeps a body with zero bytes whole.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  answer.code = curl_easy_perform(curl.get());
  // Stays 0 when no HTTP response arrived, for example after a failed handshake.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  answer.error = error;
  curl_slist_free_all(resolve);
  curl_slist_free_all(header_list);
  return answer;
}

class TlsProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The process id keeps test binaries that run at the same time apart; what an earlier process
    // with the same id left behind is removed first.
    dir_ = fs::temp_directory_path() / ("vvb-tls-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    MakeCertificates();
    // An ASSERT in a helper returns from that helper only, so the failure has to be asked for here
    // before nginx is started without its certificates.
    if (HasFatalFailure()) return;
    StartNginx();
  }

  static void TearDownTestSuite() {
    if (nginx_) {
      nginx_->Signal(SIGQUIT);  // graceful stop of master and workers
      // Tests whether there is an exit status, not its value: an exit with 0 is a present
      // optional, and only a time-out leads to Kill().
      if (!nginx_->Wait(std::chrono::seconds(10))) nginx_->Kill();
      nginx_.reset();
    }
    // With an error code, remove_all() reports a failure instead of throwing out of the tear-down.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void SetUp() override {
    // A failed suite set-up leaves `nginx_` null, so every test fails here with a plain reason
    // rather than on a refused connection.
    if (!nginx_) GTEST_FAIL() << "nginx did not start";
  }

  static std::string File(const std::string& name) { return (dir_ / name).string(); }

  // A test CA, a server certificate it signs for localhost and 127.0.0.1, and an unrelated CA.
  static void MakeCertificates() {
    // "-nodes" leaves the private keys unencrypted, so neither openssl nor nginx has to ask for a
    // passphrase.
    const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
    // Both CAs are made the same way, but only "ca" signs the server certificate. "other-ca" lets
    // a test trust a valid CA that is the wrong one.
    for (const std::string ca : {"ca", "other-ca"}) {
      std::vector<std::string> argv = {"openssl", "req", "-x509"};
      argv.insert(argv.end(), ec_key.begin(), ec_key.end());
      argv.insert(argv.end(), {"-keyout", File(ca + ".key"), "-out", File(ca + ".pem"), "-days",
                               "2", "-subj", "/CN=Velmora bridge " + ca + " for tests", "-addext",
                               "basicConstraints=critical,CA:TRUE", "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"});
      ASSERT_EQ(RunTool(argv), "");
    }
    std::vector<std::string> request = {"openssl", "req"};
    request.insert(request.end(), ec_key.begin(), ec_key.end());
    request.insert(request.end(), {"-keyout", File("server.key"), "-out", File("server.csr"),
                                   "-subj", "/CN=localhost"});
    ASSERT_EQ(RunTool(request), "");
    // The names clients check come from subjectAltName, where an address needs an IP entry because
    // a DNS entry does not match it. The temporary stream closes at the end of the statement, so
    // the file is complete before openssl reads it.
    std::ofstream(File("server.ext")) << "basicConstraints=CA:FALSE\n"
                                      << "keyUsage=critical,digitalSignature\n"
                                      << "extendedKeyUsage=serverAuth\n"
                                      << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    ASSERT_EQ(RunTool({"openssl", "x509", "-req", "-in", File("server.csr"), "-CA", File("ca.pem"),
                       "-CAkey", File("ca.key"), "-CAcreateserial", "-out", File("server.pem"),
                       "-days", "2", "-extfile", File("server.ext")}),
              "");
  }

  // The example, with this test's address, certificate and gateway port in place of the
  // operator's.
  static std::string RenderExample() {
    std::string conf = ReadFile(std::string(VVB_SOURCE_DIR) + "/" + kExample);
    // Directives only, never the comments that mention them.
    const std::string directive = R"((\n[ \t]*))";
    const std::string port = std::to_string(port_);
    const std::string gateway_port = std::to_string(TheStack().gateway_port());
    EXPECT_EQ(ReplaceAll(conf, directive + R"(listen[ \t]+443[ \t]+ssl;)",
                         "$1listen 127.0.0.1:" + port + " ssl;"),
              1);
    EXPECT_EQ(ReplaceAll(conf, directive + R"(listen[ \t]+\[::\]:443[ \t]+ssl;)", ""), 1);
    EXPECT_EQ(
        ReplaceAll(conf, directive + R"(server_name[ \t]+[^;\n]+;)", "$1server_name localhost;"),
        1);
    // The blank required after the name keeps this pattern from matching ssl_certificate_key,
    // which the next step replaces.
    EXPECT_EQ(ReplaceAll(conf, directive + R"(ssl_certificate[ \t]+[^;\n]+;)",
                         "$1ssl_certificate " + File("server.pem") + ";"),
              1);
    EXPECT_EQ(ReplaceAll(conf, directive + R"(ssl_certificate_key[ \t]+[^;\n]+;)",
                         "$1ssl_certificate_key " + File("server.key") + ";"),
              1);
    EXPECT_EQ(ReplaceAll(conf, directive + R"(proxy_pass[ \t]+http://127\.0\.0\.1:8080;)",
                         "$1proxy_pass http://127.0.0.1:" + gateway_port + ";"),
              1);
    return conf;
  }

  // The simulator behind TLS on two ports: one tells it the scheme its clients use
  // (X-Forwarded-Proto), so that its links are https; the other does not, and its links stay http.
  static std::string ManagementCenterConf() {
    // No path and no trailing slash: nginx then passes the request URI on unchanged.
    const std::string simulator = TheStack().SimulatorUrl("");
    std::ostringstream conf;
    for (const auto& [port, forwarded_proto] : {std::pair{mc_port_, true}, {mc_plain_links_port_, false}}) {
      // $http_host hands on the Host header as the client sent it, port included, whereas $host
      // would lose the port.
      conf << "server {\n"
           << "  listen 127.0.0.1:" << port << " ssl;\n"
           << "  server_name localhost;\n"
           << "  ssl_certificate " << File("server.pem") << ";\n"
           << "  ssl_certificate_key " << File("server.key") << ";\n"
           << "  location / {\n"
           << "    proxy_pass " << simulator << ";\n"
           << "    proxy_set_header Host $http_host;\n"
           << (forwarded_proto ? "    proxy_set_header X-Forwarded-Proto https;\n" : "")
           << "  }\n}\n";
    }
    return conf.str();
  }

  static void StartNginx() {
    // The ports come first because both rendered files contain them. They are only known to be
    // free at this moment; nginx binds them later.
    port_ = testsupport::FreePort();
    mc_port_ = testsupport::FreePort();
    mc_plain_links_port_ = testsupport::FreePort();
    std::ofstream(File("scim-gateway.conf")) << RenderExample();
    std::ofstream(File("management-center.conf")) << ManagementCenterConf();
    // Everything nginx writes stays in the test's folder.
    std::ostringstream main_conf;
    main_conf << "worker_processes 1;\n"
              << "pid " << File("nginx.pid") << ";\n"
              << "error_log " << File("error.log") << " warn;\n"
              << "events { worker_connections 64; }\n"
              << "http {\n"
              << "  access_log " << File("access.log") << ";\n";
    // nginx prepares these folders at start, and its built-in locations may not be writable for an
    // ordinary user. "proxy" gives "proxy_temp_path <dir>/proxy;".
    for (const std::string temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      main_conf << "  " << temp << "_temp_path " << File(temp) << ";\n";
    }
    // Both files hold server blocks, which nginx accepts only inside http.
    main_conf << "  include " << File("scim-gateway.conf") << ";\n"
              << "  include " << File("management-center.conf") << ";\n}\n";
    std::ofstream(File("nginx.conf")) << main_conf.str();

    // /usr/sbin is often missing from an ordinary user's PATH, so the full path is tried before
    // the bare name.
    const std::string program = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    auto nginx = std::make_unique<testsupport::ChildProcess>();
    // "daemon off;" keeps the master process as the direct child, so that Signal() and Wait()
    // reach it. "-e" sends messages from before the configuration is read to the test's log as
    // well.
    ASSERT_TRUE(nginx->Start({program, "-p", dir_.string(), "-c", File("nginx.conf"), "-e",
                              File("error.log"), "-g", "daemon off;"}))
        << "nginx is not installed: run scripts/setup";
    for (const int port : {port_, mc_port_, mc_plain_links_port_}) {
      ASSERT_TRUE(testsupport::WaitForPort(port))
          << nginx->stderr_text() << ReadFile(File("error.log"));
    }
    // Handed over only once all three ports accept connections. On an earlier failure the local
    // object kills nginx and `nginx_` stays null, which SetUp() checks.
    nginx_ = std::move(nginx);
  }

  // `ca` is a file name inside the test's folder, not a path. The request carries the stack's own
  // token, so a refusal is not due to missing credentials.
  static HttpsAnswer Get(const std::string& host, const std::string& path,
                         const std::string& ca = "ca.pem") {
    return Https("GET", host, port_, path, File(ca),
                 {"Authorization: Bearer " + TheStack().token()});
  }

  static inline fs::path dir_;
  static inline int port_ = 0;
  static inline int mc_port_ = 0;
  static inline int mc_plain_links_port_ = 0;
  static inline std::unique_ptr<testsupport::ChildProcess> nginx_;
};

TEST_F(TlsProxyTest, ServesTheScimApiOverHttpsToClientsThatVerifyIt) {
  // The two hosts exercise the certificate's DNS entry and its IP entry in turn.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const HttpsAnswer answer = Get(host, "/scim/v2/Users");
    ASSERT_EQ(answer.code, CURLE_OK) << answer.error;
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_THAT(answer.body, HasSubstr("urn:ietf:params:scim:api:messages:2.0:ListResponse"));
  }

  // The token route works through the proxy too, and its token is accepted.
  const HttpsAnswer token =
      Https("POST", "localhost", port_, "/scim/v2/token", File("ca.pem"),
            {"Content-Type: application/x-www-form-urlencoded"}, Stack::TokenRequestBody());
  ASSERT_EQ(token.code, CURLE_OK) << token.error;
  // Fatal, because the next request uses the whole body as its bearer token.
  ASSERT_EQ(token.status, 200) << token.body;
  const HttpsAnswer groups = Https("GET", "localhost", port_, "/scim/v2/Groups", File("ca.pem"),
                                   {"Authorization: Bearer " + token.body});
  EXPECT_EQ(groups.status, 200) << groups.body;

  // Requests reach the gateway, which still checks the token.
  const HttpsAnswer anonymous = Https("GET", "localhost", port_, "/scim/v2/Users", File("ca.pem"));
  EXPECT_EQ(anonymous.status, 401) << anonymous.body;
  // Nothing but the SCIM API is published.
  EXPECT_EQ(Get("localhost", "/").status, 404);
}

TEST_F(TlsProxyTest, ClientsRefuseTheCertificateWithoutTheCaOrForAnotherName) {
  // Each case breaks one thing: the first keeps a valid name but trusts the wrong CA, the second
  // trusts the right CA but asks for a name outside the certificate. Https() pins that name to
  // loopback, so it still reaches this nginx.
  const struct {
    const char* name;
    std::string host;
    std::string ca;
  } cases[] = {
      {"CA not trusted", "localhost", "other-ca.pem"},
      {"name not in the certificate", "scim.example.com", "ca.pem"},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.name);
    const HttpsAnswer answer = Get(refused.host, "/scim/v2/Users", refused.ca);
    EXPECT_EQ(answer.code, CURLE_PEER_FAILED_VERIFICATION) << answer.error;
    // The handshake ended before any HTTP answer, so nothing was served to the client.
    EXPECT_EQ(answer.status, 0);
  }
}

// A connector configured with VORN.PROTOCOL https reaches the management center through TLS only:
// it verifies the certificate against VORN.CA_FILE and the host name, and follows no link that
// leads back to plain http.
TEST_F(TlsProxyTest, TheConnectorSpeaksHttpsToTheManagementCenterAndRefusesWhatFailsTheCheck) {
  // The table is built inside the test because the ports are chosen only in the suite's set-up. An
  // empty `logged` matches any output.
  const struct {
    const char* name;
    int port;
    std::string ca;
    int status;
    std::string logged;
  } cases[] = {
      {"verified", mc_port_, "ca.pem", 200, ""},
      {"CA not trusted", mc_port_, "other-ca.pem", 502, "certificate check failed"},
      {"links in plain http", mc_plain_links_port_, "ca.pem", 502, "refused to follow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // CA name and port together differ in every case, so each connector gets its own file, such as
    // "connector-ca.pem45002.yaml".
    const fs::path config = dir_ / (std::string("connector-") + c.ca + std::to_string(c.port) + ".yaml");
    ConnectorSettings settings;
    // Points the connector at nginx instead of the simulator's own port. "localhost" is in the
    // certificate, so only the CA and the links differ between the cases.
    settings.more = {{"vorn.ip_address", "localhost"},
                     {"vorn.port", std::to_string(c.port)},
                     {"vorn.protocol", "https"},
                     {"vorn.ca_file", File(c.ca)}};
    TheStack().WriteConnectorConfig(config, settings);
    testsupport::ChildProcess connector;
    const int port = TheStack().StartConnector(connector, config, dir_ / "az.log");
    // The connector must start even in the cases that are refused; the refusal is expected on the
    // API call below.
    ASSERT_NE(port, 0);
    // This hop to the connector is plain http; the TLS under test lies between the connector and
    // nginx.
    const auto answer = Stack::ConnectorCall(
        "GET", "http://127.0.0.1:" + std::to_string(port) + "/api/v1/Users");
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_THAT(connector.stdout_text(), HasSubstr(c.logged));
    connector.Signal(SIGTERM);
    // 0 means the connector handled SIGTERM and ended by itself; death by the signal would give
    // 128 + 15 = 143.
    EXPECT_EQ(connector.Wait(std::chrono::seconds(30)), 0) << connector.stdout_text();
  }
}

}  // namespace
}  // namespace system_test
