#include "platform/api_signature.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.hpp"

namespace platform::api_signature {
namespace {

constexpr char kKey[] = "a-key-of-thirty-two-characters-0123";

http::Request SignedRequest(const HeaderList& headers, std::string method, std::string target,
                            std::string body) {
  http::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.body = std::move(body);
  for (const auto& [name, value] : headers) request.headers.emplace(name, value);
  return request;
}

TEST(ApiSignatureTest, TheSignatureIsTheHmacOfTheDocumentedText) {
  const std::string text = "1796983200\nbm9uY2U\nPOST\n/api/v1/Users?id=a\n" +
                           crypto::Sha256Hex("{}").value();
  const std::string expected = crypto::Base64UrlEncode(crypto::HmacSha256(kKey, text).value());
  EXPECT_EQ(Signature(kKey, "1796983200", "bm9uY2U", "POST", "/api/v1/Users?id=a", "{}"), expected);
  // The digest of the empty body, lower-case hex.
  EXPECT_EQ(crypto::Sha256Hex("").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string proof_text = "bm9uY2U\n201\n" + crypto::Sha256Hex("ok").value();
  EXPECT_EQ(Proof(kKey, "bm9uY2U", 201, "ok"),
            crypto::Base64UrlEncode(crypto::HmacSha256(kKey, proof_text).value()));
}

TEST(ApiSignatureTest, ASignedRequestPassesOnceAndOnlyAsSent) {
  const auto now = Clock::now();
  const auto headers = SignRequest(kKey, "POST", "/api/v1/CreateUsers", R"({"a":1})", now);
  ASSERT_TRUE(headers);
  const std::string nonce = NonceOf(*headers).value();
  EXPECT_EQ(crypto::Base64UrlDecode(nonce)->size(), kNonceBytes);
  EXPECT_EQ(nonce.find('='), std::string::npos);

  struct Case {
    const char* name;
    http::Request request;
    Clock::time_point at;
    bool passes;
  };
  NonceMemory nonces;
  const Case cases[] = {
      {"another body", SignedRequest(*headers, "POST", "/api/v1/CreateUsers", R"({"a":2})"), now,
       false},
      {"another target", SignedRequest(*headers, "POST", "/api/v1/UpdateUsers", R"({"a":1})"), now,
       false},
      {"another method", SignedRequest(*headers, "PUT", "/api/v1/CreateUsers", R"({"a":1})"), now,
       false},
      {"61 s later", SignedRequest(*headers, "POST", "/api/v1/CreateUsers", R"({"a":1})"),
       now + std::chrono::seconds(61), false},
      {"as sent", SignedRequest(*headers, "POST", "/api/v1/CreateUsers", R"({"a":1})"), now, true},
      {"again", SignedRequest(*headers, "POST", "/api/v1/CreateUsers", R"({"a":1})"), now, false},
      {"unsigned", SignedRequest({}, "POST", "/api/v1/CreateUsers", R"({"a":1})"), now, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!CheckRequest(kKey, c.request, nonces, c.at).has_value(), c.passes) << c.name;
  }
}

TEST(ApiSignatureTest, KeysTargetsAndTheNonceMemory) {
  EXPECT_TRUE(KeyProblem("", "CONNECTOR_API_KEY").has_value());
  EXPECT_TRUE(KeyProblem(std::string(31, 'k'), "CONNECTOR_API_KEY").has_value());
  EXPECT_TRUE(KeyProblem(std::string(40, 'k') + " ", "CONNECTOR_API_KEY").has_value());
  EXPECT_FALSE(KeyProblem(std::string(32, 'k'), "CONNECTOR_API_KEY").has_value());
  const auto key = NewKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 43u);
  EXPECT_FALSE(KeyProblem(*key, "CONNECTOR_API_KEY").has_value());

  EXPECT_EQ(TargetOf("http://127.0.0.1:8085/api/v1/Users?id=a%20b"), "/api/v1/Users?id=a%20b");
  EXPECT_EQ(TargetOf("http://h:1"), "/");
  EXPECT_EQ(TargetOf("http://h:1?x=1"), "/?x=1");

  NonceMemory memory(2);
  const Clock::time_point t0{};
  EXPECT_TRUE(memory.Remember("a", t0));
  EXPECT_FALSE(memory.Remember("a", t0 + std::chrono::seconds(119)));
  EXPECT_TRUE(memory.Remember("a", t0 + std::chrono::seconds(240)));
  EXPECT_TRUE(memory.Remember("b", t0 + std::chrono::seconds(240)));
  // Full: the oldest goes first.
  EXPECT_TRUE(memory.Remember("c", t0 + std::chrono::seconds(240)));
  EXPECT_TRUE(memory.Remember("a", t0 + std::chrono::seconds(241)));
}

}  // namespace
}  // namespace platform::api_signature
