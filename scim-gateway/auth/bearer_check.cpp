// The bearer check: a request reaches a SCIM handler only with a token this gateway issued.
#include "auth/bearer_check.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "auth/jwt.hpp"
#include "auth/signing_key.hpp"
#include "auth/token_watch.hpp"
#include "platform/strings.hpp"
#include "platform_names.hpp"
#include "scim/error_answer.hpp"
#include "scim/request_log.hpp"

namespace gateway::auth {
namespace {

using scim::AnswerError;
using scim::Answering;
using scim::loggerWithField;

// The member `name` of `claims` when it is a non-empty text.
const std::string* NonEmptyText(const Json& claims, std::string_view name) {
  auto found = claims.find(name);
  if (found == claims.end() || !found->is_string() ||
      found->get_ref<const std::string&>().empty()) {
    return nullptr;
  }
  return &found->get_ref<const std::string&>();
}

// Tells `watch` of a token this gateway issued (signature, issuer and id hold) that was refused
// because it expired; any other refused token is nobody's business there.
void NoteIfExpired(TokenWatch& watch, std::string_view token, const jwt::KeyFunc& key_func,
                   std::chrono::system_clock::time_point at, std::int64_t now) {
  auto claims = jwt::VerifySignature(token, key_func);
  if (!claims) return;
  auto exp = claims->find("exp");
  auto iss = claims->find("iss");
  const std::string* jti = NonEmptyText(*claims, "jti");
  if (exp == claims->end() || !exp->is_number() || jti == nullptr || iss == claims->end() ||
      !iss->is_string() || iss->get_ref<const std::string&>() != kIssuer) {
    return;
  }
  const auto expiry = static_cast<std::int64_t>(exp->get<double>());
  if (expiry != 0 && now > expiry) watch.RefusedExpired(*jti, expiry, at);
}

}  // namespace

platform::http::Handler ValidateJsonWebToken(
    const platform::ConfigStore& config, platform::log::Logger& logger,
    std::function<std::chrono::system_clock::time_point()> now, AdmittedHandler next,
    TokenWatch* watch) {
  return [&config, &logger, clock = std::move(now), next = std::move(next), watch](
             Response& response, Request& request) {
    // A request without a bearer token is challenged; one with a token that fails is told so.
    auto refuse = [&](std::string_view message, bool invalid_token = true) {
      loggerWithField(logger, request).Error(message);
      AnswerError(response, platform::Error{std::string(message), platform::ErrorKind::kRefused},
                  {std::string(message), "", Answering::kCredentials});
      if (invalid_token) {
        platform::http::SetHeader(response.headers, "WWW-Authenticate",
                                  "Bearer error=\"invalid_token\"");
      }
    };

    const std::optional<std::string> header = request.Header("Authorization");
    if (!header || header->empty()) return refuse("Unauthorized: No Authorization Header", false);
    if (header->find("Bearer") == std::string::npos) {
      return refuse("Unauthorized: No Bearer on Authorization Header", false);
    }
    std::string_view token = *header;
    if (token.starts_with("Bearer")) token.remove_prefix(6);
    token = platform::Trim(token);

    auto key = SigningKey(config);
    if (!key) {
      loggerWithField(logger, request).Error(key.error().message);
      return refuse("Unauthorized: Wrong JWT alg.");
    }
    // One key for every accepted algorithm; ParseAndVerify itself admits HMAC algorithms only.
    auto key_func = [&key](const Json&) -> platform::Result<std::string> { return *key; };
    const auto at = clock();
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    auto claims = jwt::ParseAndVerify(token, key_func, now);
    if (!claims) {
      if (watch != nullptr) NoteIfExpired(*watch, token, key_func, at, now);
      return refuse("Unauthorized: Wrong JWT alg.");
    }
    if (!claims->is_object()) return refuse("Unauthorized: Wrong JWT claims.");

    auto claim = [&](const char* name) -> const Json* {
      auto found = claims->find(name);
      return found == claims->end() ? nullptr : &*found;
    };
    auto non_empty_text = [](const Json* value) {
      return value != nullptr && value->is_string() &&
             !value->get_ref<const std::string&>().empty();
    };
    // The parser has refused a past "exp"; a token must also carry one.
    const Json* exp = claim("exp");
    if (exp == nullptr || !exp->is_number() || exp->get<double>() == 0) {
      return refuse("Unauthorized: JWT has expired.");
    }
    const Json* iss = claim("iss");
    if (iss == nullptr || !iss->is_string() ||
        !jwt::ConstantTimeEquals(iss->get_ref<const std::string&>(), kIssuer)) {
      return refuse("Unauthorized: JWT has wrong issuers.");
    }
    if (!non_empty_text(claim("sub"))) {
      return refuse("Unauthorized: JWT does not have a valid sub.");
    }
    if (!non_empty_text(claim("jti"))) {
      return refuse("Unauthorized: JWT does not have a valid jti");
    }
    if (watch != nullptr) {
      watch->Admitted(claim("jti")->get_ref<const std::string&>(),
                      static_cast<std::int64_t>(exp->get<double>()), at);
    }
    // Tokens issued before they named their administrator still work, with their "sub".
    const std::string* admin = NonEmptyText(*claims, kAdminClaim);
    next(response, request,
         admin != nullptr ? *admin : claim("sub")->get_ref<const std::string&>());
  };
}

}  // namespace gateway::auth
