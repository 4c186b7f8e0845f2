/*
 * Checks the generic element operations of a Vorn by passing them elements that record instead of
 * sending. The scripted handler deals with the login and the entry-point read; an operation then
 * fills declared defaults, works out a URL and calls one method of an element, which notes kind,
 * method, URL and cookie in a vector held by the fixture. The tests compare that vector whole, so
 * a missing, extra or reordered call fails. A test that expects the cookie logs in first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_server.hpp"
#include "vornlib/interfaces/vorn_element.hpp"
#include "vornlib/vorn/vorn.hpp"

namespace {

using interfaces::ElementResult;

struct Call {
  std::string kind;
  std::string method;
  std::string url;
  std::string cookie;
  // Memberwise equality lets EXPECT_EQ compare whole vectors of calls, order included.
  bool operator==(const Call&) const = default;
};

// An element kind that records what the generic operations hand it, with declared defaults.
class RecordingElement : public interfaces::VornElement {
 public:
  // Keeps a reference to the vector, which must outlive the element. Elements given the same
  // vector record into one sequence, so the order of calls across them can be checked.
  RecordingElement(std::string kind, std::vector<Call>& calls)
      : kind_(std::move(kind)), calls_(calls) {}

  std::string name;
  long long port = 0;
  bool enabled = false;
  std::vector<std::string> tags;
  // Set by a test to make DeclareDefaults fail before it declares a single field.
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

  // Pairs each field with its default and has no check of its own for values already set. The
  // failure names the kind, so a test can tell which of two elements stopped the operation.
  platform::Result<> DeclareDefaults(interfaces::Defaults& defaults) override {
    if (fail_defaults) return platform::Fail("no defaults for " + kind_);
    defaults.Field(name, "gateway")
        .Field(port, 8080)
        .Field(enabled, true)
        .Field(tags, std::vector<std::string>{"a"});
    return {};
  }

 private:
  ElementResult Note(std::string method, const std::string& url, const std::string& cookie) {
    calls_.push_back({kind_, std::move(method), url, cookie});
    platform::http::ClientResponse response;
    // The scripted handler sets no such status, so 299 in a result shows that the element's own
    // answer was handed back.
    response.status = 299;
    return response;
  }

  std::string kind_;
  std::vector<Call>& calls_;
};

// A management center that grants the session "sid=s1" and names the "host" entry point.
class ElementOperationsTest : public ::testing::Test {
 protected:
  // The handler reads host_url_ when a request arrives, not when the lambda is made, so the body
  // can fill it once the server is there to give its URL.
  ElementOperationsTest()
      : server_([this](auto& response, auto& request) {
          if (request.path == "/6.7/login") {
            platform::http::SetHeader(response.headers, "Set-Cookie", "sid=s1; Path=/; HttpOnly");
          } else if (request.path == "/6.7/api") {
            response.body = R"({"entry_point":[{"rel":"host","href":")" + host_url_ + R"("}]})";
          }
        }) {
    host_url_ = server_.Url("/6.7/elements/host");
    vorn_.Hostname = "127.0.0.1";
    vorn_.Port = server_.port();
    vorn_.APIVersion = "6.7";
    vorn_.AccessKey = "key";
  }

  // Declared before server_ and so destroyed after it: the handler refers to this string.
  std::string host_url_;
  vornlib_test::ScriptedServer server_;
  vorn::Vorn vorn_;
  std::vector<Call> calls_;
};

TEST_F(ElementOperationsTest, HandsEachOperationItsUrlAndTheSessionCookie) {
  ASSERT_TRUE(vorn_.Login());
  RecordingElement host("host", calls_);
  RecordingElement interface("interface", calls_);

  EXPECT_EQ(vorn_.GetElements(host)->status, 299);
  (void)vorn_.GetElement(host, 42);
  (void)vorn_.CreateElement(host);
  (void)vorn_.UpdateElement(host);
  (void)vorn_.DeleteElement(host);
  (void)vorn_.GetSubElements(host, interface, 7);
  (void)vorn_.CreateSubElement(host, interface, 7);
  (void)vorn_.UpdateSubElement(host, interface, 7);
  (void)vorn_.DeleteSubElement(host, interface, 7);

  // The URL is entry point, parent id, then child kind: id 7 and kind "interface" add
  // "/7/interface".
  const std::string sub = host_url_ + "/7/interface";
  // GetSubElements runs on the parent, the other three sub-element operations on the child, yet
  // all four get the same URL. The cookie is "sid=s1" without the attributes that followed it in
  // Set-Cookie.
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
}

// The entry points name only "host", so "policy" has an empty base: id 3 gives "/3", and the call
// is still made.
TEST_F(ElementOperationsTest, KindWithoutEntryPointGetsAnEmptyUrl) {
  ASSERT_TRUE(vorn_.Login());
  RecordingElement unknown("policy", calls_);
  RecordingElement interface("interface", calls_);
  (void)vorn_.GetElement(unknown, 3);
  (void)vorn_.CreateSubElement(unknown, interface, 9);
  EXPECT_EQ(calls_,
            (std::vector<Call>{{"policy", "Get", "/3", "sid=s1"},
                               {"interface", "CreateSubElement", "/9/interface", "sid=s1"}}));
}

// Both elements get defaults, though only the child's method is the target. The parent's "edge"
// stays, while port 0 and enabled false count as empty and become 8080 and true.
TEST_F(ElementOperationsTest, DefaultsFillOnlyEmptyFieldsBeforeTheCall) {
  RecordingElement parent("host", calls_);
  parent.name = "edge";
  RecordingElement child("interface", calls_);
  (void)vorn_.CreateSubElement(parent, child, 1);
  EXPECT_EQ(parent.name, "edge");
  EXPECT_EQ(parent.port, 8080);
  EXPECT_TRUE(parent.enabled);
  EXPECT_EQ(child.name, "gateway");
  EXPECT_EQ(child.tags, std::vector<std::string>{"a"});
}

TEST_F(ElementOperationsTest, FailedDefaultsStopBeforeTheElementIsCalled) {
  RecordingElement parent("host", calls_);
  RecordingElement child("interface", calls_);
  child.fail_defaults = true;
  // The child only lends its kind to the URL here, but its failed defaults still stop the call on
  // the parent.
  auto result = vorn_.GetSubElements(parent, child, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no defaults for interface");
  parent.fail_defaults = true;
  EXPECT_FALSE(vorn_.GetElements(parent));
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
