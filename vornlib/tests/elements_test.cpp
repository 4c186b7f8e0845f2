// Generic element operations: the URL each element method is handed, the session cookie, and the
// declared defaults filled in before anything is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "scripted_server.hpp"
#include "testsupport/error_matchers.hpp"
#include "vornlib/client.hpp"
#include "vornlib/element.hpp"

namespace {

using platform::ErrorKind;
using testsupport::matchers::FailsWith;
using vornlib::interfaces::ElementResult;

// One recorded call; the kind tells apart two elements that write to the same vector.
struct Call {
  std::string kind;
  std::string method;
  std::string url;
  std::string cookie;
  bool operator==(const Call&) const = default;
};

// An element kind that records what the generic operations hand it, with declared defaults.
class RecordingElement : public vornlib::interfaces::VornElement {
 public:
  // The vector is borrowed, not owned: the fixture's calls_ has to live longer than the elements a
  // test creates.
  RecordingElement(std::string kind, std::vector<Call>& calls)
      : kind_(std::move(kind)), calls_(calls) {}

  // These fields start at their empty values, which is what lets the declared defaults take
  // effect.
  std::string name;
  long long port = 0;
  bool enabled = false;
  std::vector<std::string> tags;
  // Makes DeclareDefaults return an error in place of declaring anything.
  bool fail_defaults = false;

  ElementResult Create(const std::string& u, const std::string& c) override {
    return Note("Create", u, c);
  }
  ElementResult CreateSubElement(const std::string& u, const std::string& c) override {
    return Note("CreateSubElement", u, c);
  }
  ElementResult Delete(const std::string& u, const std::string& c) override {
    return Note("Delete", u, c);
  }
  ElementResult DeleteSubElement(const std::string& u, const std::string& c) override {
    return Note("DeleteSubElement", u, c);
  }
  ElementResult Get(const std::string& u, const std::string& c) override {
    return Note("Get", u, c);
  }
  ElementResult GetSubElements(const std::string& u, const std::string& c) override {
    return Note("GetSubElements", u, c);
  }
  std::string GetTypeOf() const override { return kind_; }
  ElementResult Update(const std::string& u, const std::string& c) override {
    return Note("Update", u, c);
  }
  ElementResult UpdateSubElement(const std::string& u, const std::string& c) override {
    return Note("UpdateSubElement", u, c);
  }

  // Declares a default for each field without looking at its present value. The error text ends in
  // the kind, which lets a test see whether the parent or the child failed.
  platform::Result<> DeclareDefaults(vornlib::interfaces::Defaults& defaults) override {
    if (fail_defaults) return platform::Fail("no defaults for " + kind_);
    defaults.Field(name, "gateway")
        .Field(port, 8080)
        .Field(enabled, true)
        .Field(tags, std::vector<std::string>{"a"});
    return {};
  }

 private:
  // Every overridden operation ends here, so an element sends no request and the server sees only
  // what the session itself sends.
  ElementResult Note(std::string method, const std::string& url, const std::string& cookie) {
    calls_.push_back({kind_, std::move(method), url, cookie});
    platform::http::ClientResponse response;
    // A status the scripted server never gives, so finding it in a result proves that the answer
    // came from the element.
    response.status = 299;
    return response;
  }

  std::string kind_;
  std::vector<Call>& calls_;
};

// A management center that grants the session "sid=s1" (or refuses the login) and names the
// "host" and "logout" entry points.
class ElementOperationsTest : public ::testing::Test {
 protected:
  // The handler captures the fixture and reads the URLs and the refusal flag at each request. The
  // URLs are filled in the body because they come from the server, which has to exist first.
  ElementOperationsTest()
      : server_([this](auto& response, auto& request) {
          if (request.path == "/6.7/login") {
            // A refused login returns early with no Set-Cookie header, so the session gets no
            // cookie to use.
            if (refuse_login_) {
              response.status = 401;
              return;
            }
            platform::http::SetHeader(response.headers, "Set-Cookie", "sid=s1; Path=/; HttpOnly");
          } else if (request.path == "/6.7/api") {
            response.body = R"({"entry_point":[{"rel":"host","href":")" + host_url_ +
                            R"("},{"rel":"logout","href":")" + logout_url_ + R"("}]})";
          } else {
            // Any other path is answered 204; in these tests that is the logout sent by End.
            response.status = 204;
          }
        }) {
    host_url_ = server_.Url("/6.7/elements/host");
    logout_url_ = server_.Url("/6.7/logout");
  }

  // Paths of the requests the management center received.
  std::vector<std::string> Received() const {
    // Keeps the order of arrival as the server recorded it, so tests can check the sequence as
    // well as the set of requests.
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) paths.push_back(request.path);
    return paths;
  }

  // The handler refers to these strings and the flag below, so they stand before server_ and are
  // destroyed after it.
  std::string host_url_;
  std::string logout_url_;
  // Atomic because a test sets it while the handler may read it on another thread.
  std::atomic<bool> refuse_login_ = false;
  vornlib_test::ScriptedServer server_;
  // Must stay below server_: its initializer asks the server for the port, and members are
  // initialized in order of declaration.
  vornlib::Client client_{platform::http::DefaultClient(),
                          vornlib::Endpoint{.APIVersion = "6.7",
                                            .Hostname = "127.0.0.1",
                                            .Port = server_.port(),
                                            .AccessKey = "key"}};
  std::vector<Call> calls_;
};

TEST_F(ElementOperationsTest, HandsEachOperationItsUrlAndTheSessionCookie) {
  ASSERT_TRUE(server_.started());
  vornlib::Session session = client_.Open();
  // Login also reads the entry points, which is where the URL for "host" comes from.
  ASSERT_TRUE(session.Login());
  RecordingElement host("host", calls_);
  RecordingElement interface("interface", calls_);

  EXPECT_EQ(session.GetElements(host)->status, 299);
  (void)session.GetElement(host, 42);
  (void)session.CreateElement(host);
  (void)session.UpdateElement(host);
  (void)session.DeleteElement(host);
  (void)session.GetSubElements(host, interface, 7);
  (void)session.CreateSubElement(host, interface, 7);
  (void)session.UpdateSubElement(host, interface, 7);
  (void)session.DeleteSubElement(host, interface, 7);

  // Built from the parent's entry point, the parent's id and the child's kind, here "/7/interface"
  // after the host URL.
  const std::string sub = host_url_ + "/7/interface";
  // The first two entries differ only by the id 42 in the URL: GetElements and GetElement both end
  // in Get. Of the sub-element operations, only GetSubElements is called on the host.
  EXPECT_EQ(calls_, (std::vector<Call>{
                        {"host", "Get", host_url_, "sid=s1"},
                        {"host", "Get", host_url_ + "/42", "sid=s1"},
                        {"host", "Create", host_url_, "sid=s1"},
                        {"host", "Update", host_url_, "sid=s1"},
                        {"host", "Delete", host_url_, "sid=s1"},
                        {"host", "GetSubElements", sub, "sid=s1"},
                        {"interface", "CreateSubElement", sub, "sid=s1"},
                        {"interface", "UpdateSubElement", sub, "sid=s1"},
                        {"interface", "DeleteSubElement", sub, "sid=s1"},
                    }));
  ASSERT_TRUE(session.End());
  // The nine operations leave no trace here since the recording elements send nothing; one login
  // and one entry-point read served them all.
  EXPECT_EQ(Received(), (std::vector<std::string>{"/6.7/login", "/6.7/api", "/6.7/logout"}));
}

// A kind absent from the entry points is no error: its base URL is empty, so only the part added
// by the operation is left, "/3" or "/9/interface".
TEST_F(ElementOperationsTest, KindWithoutEntryPointGetsAnEmptyUrl) {
  vornlib::Session session = client_.Open();
  ASSERT_TRUE(session.Login());
  RecordingElement unknown("policy", calls_);
  RecordingElement interface("interface", calls_);
  (void)session.GetElement(unknown, 3);
  (void)session.CreateSubElement(unknown, interface, 9);
  EXPECT_EQ(calls_,
            (std::vector<Call>{{"policy", "Get", "/3", "sid=s1"},
                               {"interface", "CreateSubElement", "/9/interface", "sid=s1"}}));
}

// Without a Login first, the operation logs in by itself and hands over the new cookie.
TEST_F(ElementOperationsTest, DefaultsFillOnlyEmptyFieldsBeforeTheCall) {
  vornlib::Session session = client_.Open();
  RecordingElement parent("host", calls_);
  parent.name = "edge";
  RecordingElement child("interface", calls_);
  // The parent is never called, but its entry point and id 1 form the URL, and its empty fields
  // are filled too.
  EXPECT_EQ(session.CreateSubElement(parent, child, 1)->status, 299);
  EXPECT_EQ(parent.name, "edge");
  EXPECT_EQ(parent.port, 8080);
  EXPECT_TRUE(parent.enabled);
  EXPECT_EQ(parent.tags, std::vector<std::string>{"a"});
  EXPECT_EQ(child.name, "gateway");
  EXPECT_EQ(child.port, 8080);
  EXPECT_EQ(child.tags, std::vector<std::string>{"a"});
  // The single call carries the real host URL and cookie, so the login and the entry-point read
  // were finished before the URL was built.
  EXPECT_EQ(
      calls_,
      (std::vector<Call>{{"interface", "CreateSubElement", host_url_ + "/1/interface", "sid=s1"}}));
  EXPECT_TRUE(session.LoggedIn());
  EXPECT_EQ(Received(), (std::vector<std::string>{"/6.7/login", "/6.7/api"}));
}

// Defaults are declared before the session logs in, so an error in them costs no request.
TEST_F(ElementOperationsTest, FailedDefaultsStopBeforeAnythingIsSent) {
  vornlib::Session session = client_.Open();
  RecordingElement parent("host", calls_);
  RecordingElement child("interface", calls_);
  child.fail_defaults = true;
  // The operation would call the parent, yet the child's defaults are checked as well, and it is
  // the child's kind that the message names.
  auto result = session.GetSubElements(parent, child, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no defaults for interface");
  parent.fail_defaults = true;
  auto parent_failed = session.GetElements(parent);
  ASSERT_FALSE(parent_failed);
  EXPECT_EQ(parent_failed.error().message, "no defaults for host");
  EXPECT_TRUE(calls_.empty());
  // Had the login come before the defaults, the session would be logged in by now.
  EXPECT_FALSE(session.LoggedIn());
  EXPECT_TRUE(server_.requests().empty());  // not even the login
}

// A refused login is returned as the operation's own error, with the status kept in it, and the
// element's method is not reached.
TEST_F(ElementOperationsTest, RefusedLoginStopsBeforeTheElementIsCalled) {
  refuse_login_ = true;
  vornlib::Session session = client_.Open();
  RecordingElement host("host", calls_);
  RecordingElement interface("interface", calls_);
  // A braced list is evaluated from left to right, so the three operations run one after another
  // on the same session before the loop body starts.
  for (auto refused : {session.GetElements(host), session.DeleteElement(host),
                       session.UpdateSubElement(host, interface, 2)}) {
    ASSERT_THAT(refused,
                FailsWith("unexpected http status 401 received", ErrorKind::kSession, 401));
  }
  EXPECT_TRUE(calls_.empty());
  // Each operation tries the login again, since a refusal is not remembered, and none goes on to
  // read the entry points.
  EXPECT_EQ(Received(), (std::vector<std::string>{"/6.7/login", "/6.7/login", "/6.7/login"}));
}

}  // namespace
