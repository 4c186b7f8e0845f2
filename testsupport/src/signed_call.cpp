/*
 * Makes API calls signed with a key and checks the proof that comes back. SignedCall() signs,
 * sends through Call() and verifies, and TokenPermissionCall() adds a password proof on top.
 * ProvingAnswers() plays the server's part by wrapping a handler. Both sides compute the proof
 * over the request's nonce, the status and the body.
 */
#include "testsupport/signed_call.hpp"

#include <utility>

#include "platform/api_signature.hpp"
#include "platform/json.hpp"

namespace testsupport {

namespace signature = platform::api_signature;

SignedAnswer SignedCall(const std::string& key, const std::string& method, const std::string& url,
                        const std::string& body, HeaderList headers,
                        std::optional<std::string> nonce) {
  SignedAnswer answer;
  auto signed_headers = signature::SignRequest(key, method, signature::TargetOf(url), body,
                                               signature::Clock::now(), std::move(nonce));
  if (!signed_headers) {
    answer.error = signed_headers.error().message;
    return answer;
  }
  // Read back from the signed headers because the caller may have passed no nonce, and the
  // answer's proof is checked against the one sent.
  const std::string sent_nonce = signature::NonceOf(*signed_headers).value_or("");
  for (auto& header : *signed_headers) headers.push_back(std::move(header));
  static_cast<Answer&>(answer) = Call(method, url, body, headers);
  const auto proof = platform::http::FirstHeader(answer.headers, signature::kProofHeader);
  answer.proven =
      proof && signature::ProofMatches(key, sent_nonce, answer.status, answer.body, *proof);
  return answer;
}

SignedAnswer TokenPermissionCall(const std::string& key, const std::string& url,
                                 const std::string& product, const std::string& user,
                                 const std::string& password) {
  // Made here rather than while signing, because the password proof and the request headers must
  // carry the same nonce.
  const std::string nonce = signature::NewNonce().value();
  const platform::json::Json body = {{"productName", product},
                                     {"username", user},
                                     {"password_proof",
                                      signature::PasswordProof(key, nonce, password).value()}};
  return SignedCall(key, "POST", url, body.dump(), {{"Content-Type", "application/json"}}, nonce);
}

platform::http::Handler ProvingAnswers(std::string key, platform::http::Handler handler) {
  return [key = std::move(key), handler = std::move(handler)](platform::http::Response& response,
                                                              platform::http::Request& request) {
    // The handler runs first: the proof covers its final status and body, so changing either
    // afterwards would make the proof fail.
    handler(response, request);
    const auto proof = signature::Proof(
        key, request.Header(signature::kNonceHeader).value_or(""), response.status, response.body);
    if (proof) platform::http::SetHeader(response.headers, signature::kProofHeader, *proof);
  };
}

}  // namespace testsupport
