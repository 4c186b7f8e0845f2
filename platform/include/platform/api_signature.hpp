#pragma once
// The internal API's authentication, both ways, under a key the two programs share (the key
// itself never travels). A request carries its date (Unix seconds), a fresh nonce and a
// signature: base64url without padding of HMAC-SHA256 of
//   date "\n" nonce "\n" method "\n" target "\n" hex SHA-256 of the body
// (the target: path and query as sent). The answer carries a proof, HMAC-SHA256 of
//   nonce "\n" status "\n" hex SHA-256 of the answer body
// so a process that takes the API's port learns nothing reusable and cannot pass for it.
// A secret that the receiver must check (the token request's password) is not sent either: the
// request carries its password proof, HMAC-SHA256 of
//   nonce "\n" password
// under the same key, bound to the request's own nonce.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/http.hpp"

namespace platform::api_signature {

inline constexpr std::string_view kDateHeader = "X-Connector-Date";
inline constexpr std::string_view kNonceHeader = "X-Connector-Nonce";
inline constexpr std::string_view kSignatureHeader = "X-Connector-Signature";
inline constexpr std::string_view kProofHeader = "X-Connector-Proof";
inline constexpr std::size_t kMinKeyLength = 32;
inline constexpr std::size_t kNonceBytes = 16;
// A request dated further from the receiver's clock is refused.
inline constexpr std::chrono::seconds kMaxClockSkew{60};
// A nonce seen within this time is refused: longer than the accepted skew both ways.
inline constexpr std::chrono::seconds kNonceMemory{120};

using Clock = std::chrono::system_clock;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What is wrong with `key` as the value of `setting` and how to make a good one; none when it is
// usable (at least kMinKeyLength characters, none of them blank or a control character).
std::optional<std::string> KeyProblem(std::string_view key, std::string_view setting);
// A new key: 32 random bytes as base64url without padding (43 characters).
Result<std::string> NewKey();

// The path and query of `url` ("http://h:1/a?b" -> "/a?b"), as a request to it sends them.
std::string TargetOf(std::string_view url);

Result<std::string> Signature(std::string_view key, std::string_view date, std::string_view nonce,
                              std::string_view method, std::string_view target,
                              std::string_view body);
Result<std::string> Proof(std::string_view key, std::string_view nonce, int status,
                          std::string_view body);

// A fresh nonce: kNonceBytes random bytes as base64url without padding.
Result<std::string> NewNonce();
// The three headers of a request sent at `now` with `nonce`, or a fresh one when none is given.
Result<HeaderList> SignRequest(std::string_view key, std::string_view method,
                               std::string_view target, std::string_view body, Clock::time_point now,
                               std::optional<std::string> nonce = std::nullopt);
// The proof of `password` for the request with `nonce`.
Result<std::string> PasswordProof(std::string_view key, std::string_view nonce,
                                  std::string_view password);
// The nonce a signed request carries, from its headers.
std::optional<std::string> NonceOf(const HeaderList& headers);

// Whether `proof` proves an answer of `status` and `body` to the request with `nonce`.
bool ProofMatches(std::string_view key, std::string_view nonce, int status, std::string_view body,
                  std::string_view proof);

// The nonces seen within kNonceMemory, at most `capacity` of them. A nonce is forgotten only once
// it is older than kNonceMemory: forgetting one earlier would let its request be replayed.
class NonceMemory {
 public:
  enum class Outcome { kRemembered, kSeenBefore, kFull };
  explicit NonceMemory(std::size_t capacity = 100000) : capacity_(capacity) {}
  // kSeenBefore when `nonce` was seen within kNonceMemory before `now`; kFull when `capacity`
  // nonces within kNonceMemory are held; else remembers it.
  Outcome Remember(const std::string& nonce, Clock::time_point now);

 private:
  std::mutex mutex_;
  std::size_t capacity_;
  std::deque<std::pair<Clock::time_point, std::string>> order_;
  std::unordered_set<std::string> seen_;
};

// Why a request is refused: the status to answer and the reason, for the log.
struct Refusal {
  int status = 401;
  std::string reason;
  // The signature holds, so the answer may carry its proof (the nonce memory is full).
  bool signature_valid = false;
};

// Whether `request` carries any of the signature's headers.
bool IsSigned(const http::Request& request);

// Checks a received request: its date within kMaxClockSkew of `now`, a nonce of kNonceBytes or
// more not seen before, and the signature (compared in constant time). A refusal is 401, or 503
// when the nonce memory is full; none when the request passes (its nonce is then remembered).
std::optional<Refusal> CheckRequest(std::string_view key, const http::Request& request,
                                    NonceMemory& nonces, Clock::time_point now);

}  // namespace platform::api_signature
