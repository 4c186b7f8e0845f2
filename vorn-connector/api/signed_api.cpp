#include "api/signed_api.hpp"

#include <memory>
#include <utility>

#include "api/health.hpp"
#include "platform/api_signature.hpp"
#include "platform/json.hpp"
#include "platform/request_log.hpp"

namespace connector::api {

namespace signature = platform::api_signature;

platform::http::Handler SignedApi(platform::http::Handler next, std::string key,
                                  platform::log::Logger& log) {
  auto nonces = std::make_shared<signature::NonceMemory>();
  return [next = std::move(next), key = std::move(key), nonces, &log](
             platform::http::Response& response, platform::http::Request& request) {
    // Only the health route is open to unsigned requests: monitoring has no key, and learns
    // only a status there. A signed one is checked like any other.
    const bool open = request.method == "GET" && request.path == kHealthPath &&
                      !signature::IsSigned(request);
    if (open) return next(response, request);
    const auto refused = signature::CheckRequest(key, request, *nonces, signature::Clock::now());
    if (refused) {
      log.WithFields({{"RequestMethod", request.method},
                      {"RequestURL", platform::http::LoggedTarget(request.target)},
                      {"RemoteAddress", request.remote_address}})
          .Error("Refused an API request: " + refused->reason);
      platform::http::WriteJson(
          response, refused->status,
          platform::json::Json{{"error", refused->status == 401 ? "unauthorized" : "busy"}});
      // A proof answers only a request that the key signed.
      if (!refused->signature_valid) return;
    } else {
      next(response, request);
    }
    const auto proof = signature::Proof(
        key, request.Header(signature::kNonceHeader).value_or(""), response.status, response.body);
    if (proof) platform::http::SetHeader(response.headers, signature::kProofHeader, *proof);
  };
}

}  // namespace connector::api
