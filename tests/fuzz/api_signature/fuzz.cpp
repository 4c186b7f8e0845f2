// The internal API's signed requests and answers. Parts ("~~~" lines between them): method,
// target, body, then the three signature headers as a request may carry them (date, nonce,
// signature), then a choice of the byte to change. Properties:
//  - a request passes the check only with the signature of exactly its date, nonce, method,
//    target and body;
//  - a request signed here passes once, and fails as soon as one byte of what was signed changes;
//  - an answer's proof and a password proof hold for exactly what they were made for.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_input.hpp"
#include "platform/api_signature.hpp"
#include "platform/crypto.hpp"
#include "platform/http.hpp"

namespace {

namespace signature = platform::api_signature;

constexpr std::string_view kKey = "fuzz-key-0123456789-abcdefghijklmnopqrstuvwxyz";
const signature::Clock::time_point kNow = signature::Clock::from_time_t(1796983200);

platform::http::Request RequestOf(std::string_view method, std::string_view target,
                                  std::string_view body) {
  platform::http::Request request;
  request.method = std::string(method);
  request.target = std::string(target);
  request.body = std::string(body);
  return request;
}

bool Passes(const platform::http::Request& request) {
  signature::NonceMemory nonces(16);
  return !signature::CheckRequest(kKey, request, nonces, kNow).has_value();
}

// `text` with the byte at `at` (modulo its length) changed; none for an empty text.
std::optional<std::string> Changed(std::string_view text, unsigned at) {
  if (text.empty()) return std::nullopt;
  std::string out(text);
  out[at % out.size()] ^= 0x01;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::Parts(fuzz::AsText(data, size), 7);
  const std::string_view method = parts[0], target = parts[1], body = parts[2];
  const unsigned at = fuzz::Choice(parts[6]) + 256U * static_cast<unsigned>(parts[6].size());

  // The headers as sent.
  platform::http::Request sent = RequestOf(method, target, body);
  sent.headers.emplace(std::string(signature::kDateHeader), std::string(parts[3]));
  sent.headers.emplace(std::string(signature::kNonceHeader), std::string(parts[4]));
  sent.headers.emplace(std::string(signature::kSignatureHeader), std::string(parts[5]));
  if (Passes(sent)) {
    const auto expected = signature::Signature(kKey, parts[3], parts[4], method, target, body);
    FUZZ_CHECK(expected.has_value() && *expected == parts[5]);
  }
  (void)signature::TargetOf(target);

  // Signed here, with a nonce made of the fourth part.
  std::string nonce_bytes(parts[4]);
  nonce_bytes.resize(std::max(nonce_bytes.size(), signature::kNonceBytes), '\0');
  const std::string nonce = platform::crypto::Base64UrlEncode(nonce_bytes);
  auto headers = signature::SignRequest(kKey, method, target, body, kNow, nonce);
  FUZZ_CHECK(headers.has_value());
  platform::http::Request request = RequestOf(method, target, body);
  for (const auto& [name, value] : *headers) request.headers.emplace(name, value);
  FUZZ_CHECK(Passes(request));
  {
    signature::NonceMemory nonces(16);
    FUZZ_CHECK(!signature::CheckRequest(kKey, request, nonces, kNow));
    FUZZ_CHECK(signature::CheckRequest(kKey, request, nonces, kNow));  // a replay
  }
  // One byte of what was signed changed: method, target, body, date or nonce.
  const auto change = [&](std::string& field) {
    auto changed = Changed(field, at);
    if (!changed) return;
    const std::string kept = std::exchange(field, *changed);
    FUZZ_CHECK(!Passes(request));
    field = kept;
  };
  change(request.method);
  change(request.target);
  change(request.body);
  for (auto& [name, value] : request.headers) {
    if (name == signature::kDateHeader || name == signature::kNonceHeader ||
        name == signature::kSignatureHeader) {
      change(value);
    }
  }

  // The answer's proof, and the password proof.
  const int status = 200 + static_cast<int>(at % 400);
  auto proof = signature::Proof(kKey, nonce, status, body);
  FUZZ_CHECK(proof.has_value());
  FUZZ_CHECK(signature::ProofMatches(kKey, nonce, status, body, *proof));
  FUZZ_CHECK(!signature::ProofMatches(kKey, nonce, status + 1, body, *proof));
  if (auto other = Changed(body, at)) {
    FUZZ_CHECK(!signature::ProofMatches(kKey, nonce, status, *other, *proof));
  }
  if (auto other = Changed(*proof, at)) {
    FUZZ_CHECK(!signature::ProofMatches(kKey, nonce, status, body, *other));
  }
  auto password = signature::PasswordProof(kKey, nonce, body);
  FUZZ_CHECK(password.has_value());
  if (auto other = Changed(body, at)) {
    const auto other_proof = signature::PasswordProof(kKey, nonce, *other);
    FUZZ_CHECK(other_proof.has_value() && *other_proof != *password);
  }
  return 0;
}
