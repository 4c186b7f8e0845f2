/*
 * Signs HTTP requests with a shared key and checks such signatures, so that two programs can
 * recognise each other. SignRequest puts a date, a nonce and a MAC into three headers;
 * CheckRequest rebuilds the MAC from what arrived and then hands the nonce to NonceMemory. Both go
 * through Signature, so a change to the signed text must reach both programs together. Proof and
 * ProofMatches do the same for a reply, tied to the request's nonce. NonceMemory is the only state
 * kept between calls, and a mutex guards it.
 */
#include "platform/api_signature.hpp"

#include <charconv>
#include <cstdint>

#include "platform/crypto.hpp"

namespace platform::api_signature {
namespace {

// Encodes the raw MAC as unpadded base64url, which fits a header: 32 bytes become 43 characters.
Result<std::string> Mac(std::string_view key, const std::string& text) {
  auto mac = crypto::HmacSha256(key, text);
  if (!mac) return mac;
  return crypto::Base64UrlEncode(*mac);
}

// Accepts a number only if it takes up the whole text: "12x", "+5", an empty text and a value too
// large for 64 bits all give nullopt, while "-5" parses.
std::optional<std::int64_t> UnixSeconds(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Stricter than Base64UrlDecode, which also takes trailing '='. An empty text passes here, so the
// caller has to check the length.
bool IsBase64UrlWithoutPadding(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Returns the text to show the operator, or nullopt for a usable key. The length is checked last,
// so a short key with a blank in it is reported for the blank.
std::optional<std::string> KeyProblem(std::string_view key, std::string_view setting) {
  const std::string how =
      ": make one with `scim-gateway keygen --api-key` and give the same value to both "
      "programs (their environment file)";
  if (key.empty()) return std::string(setting) + " is not set" + how;
  for (char c : key) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would count
    // as blanks.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
      return std::string(setting) + " holds a blank or a control character" + how;
    }
  }
  if (key.size() < kMinKeyLength) {
    return std::string(setting) + " is shorter than " + std::to_string(kMinKeyLength) +
           " characters" + how;
  }
  return std::nullopt;
}

Result<std::string> NewKey() {
  auto bytes = crypto::SecureRandomBytes(32);
  if (!bytes) return bytes;
  return crypto::Base64UrlEncode(*bytes);
}

std::string TargetOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  const std::size_t slash = rest.find_first_of("/?");
  std::string_view target = slash == std::string_view::npos ? "" : rest.substr(slash);
  target = target.substr(0, target.find('#'));
  if (target.empty() || target.front() == '?') return "/" + std::string(target);
  return std::string(target);
}

// The signed text is date, nonce, method, target and the body's hex digest, joined by newlines.
// The separators keep neighbouring fields from running together, as "ab" + "c" and "a" + "bc"
// would.
Result<std::string> Signature(std::string_view key, std::string_view date, std::string_view nonce,
                              std::string_view method, std::string_view target,
                              std::string_view body) {
  auto digest = crypto::Sha256Hex(body);
  if (!digest) return digest;
  std::string text;
  text.append(date).append("\n").append(nonce).append("\n").append(method).append("\n");
  text.append(target).append("\n").append(*digest);
  return Mac(key, text);
}

// Nonce and status are part of the text, so a proof does not carry over to another request's reply
// or to the same body under a different status.
Result<std::string> Proof(std::string_view key, std::string_view nonce, int status,
                          std::string_view body) {
  auto digest = crypto::Sha256Hex(body);
  if (!digest) return digest;
  std::string text;
  text.append(nonce).append("\n").append(std::to_string(status)).append("\n").append(*digest);
  return Mac(key, text);
}

Result<std::string> NewNonce() {
  auto random = crypto::SecureRandomBytes(kNonceBytes);
  if (!random) return Fail(random.error());
  return crypto::Base64UrlEncode(*random);
}

// A given nonce is used as it is, without a check; otherwise a fresh one is drawn. `target` must
// equal the request target the receiver sees, or its signature will differ.
Result<HeaderList> SignRequest(std::string_view key, std::string_view method,
                               std::string_view target, std::string_view body,
                               Clock::time_point now, std::optional<std::string> given_nonce) {
  if (!given_nonce) {
    auto fresh = NewNonce();
    if (!fresh) return Fail(fresh.error());
    given_nonce = std::move(*fresh);
  }
  const std::string nonce = std::move(*given_nonce);
  const std::string date = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  auto signature = Signature(key, date, nonce, method, target, body);
  if (!signature) return Fail(signature.error());
  return HeaderList{{std::string(kDateHeader), date},
                    {std::string(kNonceHeader), nonce},
                    {std::string(kSignatureHeader), std::move(*signature)}};
}

// A base64url nonce holds no newline, so the first newline ends it whatever the password contains.
Result<std::string> PasswordProof(std::string_view key, std::string_view nonce,
                                  std::string_view password) {
  std::string text;
  text.append(nonce).append("\n").append(password);
  return Mac(key, text);
}

std::optional<std::string> NonceOf(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (name == kNonceHeader) return value;
  }
  return std::nullopt;
}

// An expected proof that cannot be computed counts as a mismatch.
bool ProofMatches(std::string_view key, std::string_view nonce, int status, std::string_view body,
                  std::string_view proof) {
  auto expected = Proof(key, nonce, status, body);
  return expected && crypto::ConstantTimeEquals(*expected, proof);
}

// `order_` and `seen_` hold the same nonces, the first by age and the second for lookup, so they
// must change together. A repeat is looked for before the capacity check, so it is reported as
// such even when the memory is full, and it does not renew the stored time.
NonceMemory::Outcome NonceMemory::Remember(const std::string& nonce, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  // Entries are appended as they come, so the oldest is in front and the loop can stop at the
  // first one still inside its time.
  while (!order_.empty() && now - order_.front().first >= kNonceMemory) {
    seen_.erase(order_.front().second);
    order_.pop_front();
  }
  if (seen_.contains(nonce)) return Outcome::kSeenBefore;
  if (order_.size() >= capacity_) return Outcome::kFull;
  seen_.insert(nonce);
  order_.emplace_back(now, nonce);
  return Outcome::kRemembered;
}

// One of the three headers is enough here, while CheckRequest needs them all: a partly signed
// request counts as signed and is refused there.
bool IsSigned(const http::Request& request) {
  return request.Header(kDateHeader) || request.Header(kNonceHeader) ||
         request.Header(kSignatureHeader);
}

// Returns nullopt for an accepted request. Accepting one stores its nonce, so a second check of
// the same request is refused.
std::optional<Refusal> CheckRequest(std::string_view key, const http::Request& request,
                                    NonceMemory& nonces, Clock::time_point now) {
  const auto refuse = [](std::string reason) { return Refusal{401, std::move(reason), false}; };
  const auto date = request.Header(kDateHeader);
  const auto nonce = request.Header(kNonceHeader);
  const auto signature = request.Header(kSignatureHeader);
  if (!date || !nonce || !signature) return refuse("the request is not signed");
  const auto seconds = UnixSeconds(*date);
  const auto now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Both limits are inclusive: were the skew 60 and the clock at 1000, dates 940 to 1060 would
  // pass. Comparing with limits also avoids subtracting an extreme date, which could overflow.
  if (!seconds || *seconds < now_seconds - kMaxClockSkew.count() ||
      *seconds > now_seconds + kMaxClockSkew.count()) {
    return refuse("the request's date is not within " + std::to_string(kMaxClockSkew.count()) +
                  " seconds of this host's clock");
  }
  const auto nonce_bytes = IsBase64UrlWithoutPadding(*nonce) ? crypto::Base64UrlDecode(*nonce)
                                                             : std::nullopt;
  if (!nonce_bytes || nonce_bytes->size() < kNonceBytes) {
    return refuse("the request's nonce is malformed");
  }
  // Date and nonce go in as the received text, not as the parsed values, because the sender signed
  // the text.
  auto expected = Signature(key, *date, *nonce, request.method, request.target, request.body);
  if (!expected || !crypto::ConstantTimeEquals(*expected, *signature)) {
    return refuse("the request's signature is not valid");
  }
  // Remembered only once the signature holds, so that forged requests cannot fill the memory.
  switch (nonces.Remember(*nonce, now)) {
    case NonceMemory::Outcome::kSeenBefore:
      return refuse("the request's nonce was used before");
    case NonceMemory::Outcome::kFull:
      // Busy rather than open to replay: no nonce is forgotten inside its time.
      return Refusal{503,
                     "the memory of recent nonces is full (" +
                         std::to_string(kNonceMemory.count()) +
                         " s of requests); refused rather than forget one early",
                     true};
    case NonceMemory::Outcome::kRemembered:
      break;
  }
  return std::nullopt;
}

}  // namespace platform::api_signature
