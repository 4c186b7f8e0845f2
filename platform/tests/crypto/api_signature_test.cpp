/*
 * Checks request signing from both ends: the expected signatures are rebuilt from plain HMAC and
 * SHA-256 calls, and signed requests are then put through the receiver's check. SignRequest yields
 * headers, SignedRequest puts them on a request, and CheckRequest judges that request against a
 * NonceMemory, which remembers the nonces it accepted. Because of that memory the order of calls
 * matters: the same request passes once and is refused afterwards. Times are passed in as
 * arguments, so expiry is tested without sleeping.
 */
#include "platform/api_signature.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.hpp"

namespace platform::api_signature {
namespace {

constexpr char kKey[] = "a-key-of-thirty-two-characters-0123";

// The headers come from the signer while method, target and body are given separately, so a test
// can sign one request and present another under the same signature.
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
  // The signed text is timestamp, nonce, method, target and the hex digest of the body, joined by
  // line feeds with none at the end. Signer and checker must build it byte for byte alike.
  const std::string text = "1796983200\nbm9uY2U\nPOST\n/api/v1/Users?id=a\n" +
                           crypto::Sha256Hex("{}").value();
  const std::string expected = crypto::Base64UrlEncode(crypto::HmacSha256(kKey, text).value());
  EXPECT_EQ(Signature(kKey, "1796983200", "bm9uY2U", "POST", "/api/v1/Users?id=a", "{}"), expected);
  // The digest of the empty body, lower-case hex.
  EXPECT_EQ(crypto::Sha256Hex("").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // An answer's proof covers the request's nonce, the status and the body digest, so it fits
  // neither another request nor a changed status.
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
  // All rows share this memory, so their order is part of the test. The altered requests come
  // first with the same nonce; if a refusal stored it, "as sent" would fail. "again" must follow
  // "as sent", whose success uses the nonce up.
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
    // CheckRequest returns the refusal, so an empty optional means that the request passed.
    EXPECT_EQ(!CheckRequest(kKey, c.request, nonces, c.at).has_value(), c.passes) << c.name;
  }
}

TEST(ApiSignatureTest, KeysTargetsAndTheNonceMemory) {
  // The shortest key accepted has 32 characters: 31 are refused. Length is not enough, as 40
  // characters followed by a space are refused too.
  EXPECT_TRUE(KeyProblem("", "CONNECTOR_API_KEY").has_value());
  EXPECT_TRUE(KeyProblem(std::string(31, 'k'), "CONNECTOR_API_KEY").has_value());
  EXPECT_TRUE(KeyProblem(std::string(40, 'k') + " ", "CONNECTOR_API_KEY").has_value());
  EXPECT_FALSE(KeyProblem(std::string(32, 'k'), "CONNECTOR_API_KEY").has_value());
  const auto key = NewKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 43u);
  EXPECT_FALSE(KeyProblem(*key, "CONNECTOR_API_KEY").has_value());

  // The target keeps its escapes as written, since decoding %20 would change the signed text. A
  // missing path becomes "/", also in front of a query.
  EXPECT_EQ(TargetOf("http://127.0.0.1:8085/api/v1/Users?id=a%20b"), "/api/v1/Users?id=a%20b");
  EXPECT_EQ(TargetOf("http://h:1"), "/");
  EXPECT_EQ(TargetOf("http://h:1?x=1"), "/?x=1");

  using Outcome = NonceMemory::Outcome;
  // Room for two nonces, each held for 120 s. "a" from second 0 is still known at 119 and free
  // again at 240, where it and "b" fill the memory until 360.
  NonceMemory memory(2);
  const Clock::time_point t0{};
  EXPECT_EQ(memory.Remember("a", t0), Outcome::kRemembered);
  EXPECT_EQ(memory.Remember("a", t0 + std::chrono::seconds(119)), Outcome::kSeenBefore);
  EXPECT_EQ(memory.Remember("a", t0 + std::chrono::seconds(240)), Outcome::kRemembered);
  EXPECT_EQ(memory.Remember("b", t0 + std::chrono::seconds(240)), Outcome::kRemembered);
  // Full of nonces inside their time: none is forgotten early, the new one is refused.
  EXPECT_EQ(memory.Remember("c", t0 + std::chrono::seconds(300)), Outcome::kFull);
  EXPECT_EQ(memory.Remember("a", t0 + std::chrono::seconds(359)), Outcome::kSeenBefore);
  // Once they are old enough, there is room again.
  EXPECT_EQ(memory.Remember("c", t0 + std::chrono::seconds(360)), Outcome::kRemembered);
  // Being seen again at 359 did not lengthen the time of "a": it still counts from 240, so it has
  // run out at 360.
  EXPECT_EQ(memory.Remember("a", t0 + std::chrono::seconds(360)), Outcome::kRemembered);
}

// A full nonce memory refuses a well-signed request with 503 (its answer may carry a proof), and
// never lets an earlier request be replayed.
TEST(ApiSignatureTest, AFullNonceMemoryRefusesWithBusyAndKeepsReplaysOut) {
  const auto now = Clock::now();
  // With room for one nonce, the first request fills the memory and any other nonce finds it full.
  NonceMemory nonces(1);
  const auto first = SignRequest(kKey, "GET", "/api/v1/Users", "", now).value();
  const auto second = SignRequest(kKey, "GET", "/api/v1/Users", "", now).value();
  EXPECT_FALSE(CheckRequest(kKey, SignedRequest(first, "GET", "/api/v1/Users", ""), nonces, now));
  const auto busy = CheckRequest(kKey, SignedRequest(second, "GET", "/api/v1/Users", ""), nonces, now);
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->status, 503);
  EXPECT_TRUE(busy->signature_valid);
  // A known nonce is reported as a replay even while the memory is full, so the caller gets 401
  // here and not the 503 of a new nonce.
  const auto replayed =
      CheckRequest(kKey, SignedRequest(first, "GET", "/api/v1/Users", ""), nonces, now);
  ASSERT_TRUE(replayed.has_value());
  EXPECT_EQ(replayed->status, 401);
  EXPECT_EQ(replayed->reason, "the request's nonce was used before");
  // The wrong key gives 401 and not 503, although this nonce would find the memory full: the
  // signature is judged first.
  const auto forged = CheckRequest(std::string(40, 'k'),
                                   SignedRequest(second, "GET", "/api/v1/Users", ""), nonces, now);
  ASSERT_TRUE(forged.has_value());
  EXPECT_EQ(forged->status, 401);
  EXPECT_FALSE(forged->signature_valid);
}

TEST(ApiSignatureTest, ThePasswordProofIsTheHmacOfNonceAndPassword) {
  EXPECT_EQ(PasswordProof(kKey, "bm9uY2U", "s3cret").value(),
            crypto::Base64UrlEncode(crypto::HmacSha256(kKey, "bm9uY2U\ns3cret").value()));
  // The same password under another nonce gives another proof, so a proof is of no use beyond its
  // own nonce.
  EXPECT_NE(PasswordProof(kKey, "bm9uY2U", "s3cret").value(),
            PasswordProof(kKey, "b3RoZXI", "s3cret").value());
  // A request can be signed with the nonce its proof was made for.
  const auto headers = SignRequest(kKey, "POST", "/t", "{}", Clock::now(), "bm9uY2UtZ2l2ZW4tb25l");
  ASSERT_TRUE(headers);
  EXPECT_EQ(NonceOf(*headers), "bm9uY2UtZ2l2ZW4tb25l");
}

}  // namespace
}  // namespace platform::api_signature
