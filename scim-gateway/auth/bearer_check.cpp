// The bearer check: a request reaches a SCIM handler only with a token this gateway issued.
#include "auth/bearer_check.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "auth/jwt.hpp"
#include "auth/signing_key.hpp"
#include "platform/strings.hpp"
#include "platform_names.hpp"
#include "scim/error_answer.hpp"
#include "scim/request_log.hpp"

namespace gateway::auth {
namespace {

using scim::AnswerError;
using scim::Answering;
using scim::loggerWithField;

}  // namespace

platform::http::Handler ValidateJsonWebToken(
    const platform::ConfigStore& config, platform::log::Logger& logger,
    std::function<std::chrono::system_clock::time_point()> now, AdmittedHandler next) {
  return [&config, &logger, clock = std::move(now), next = std::move(next)](Response& response,
                                                                            Request& request) {
    auto refuse = [&](std::string_view message) {
      loggerWithField(logger, request).Error(message);
      AnswerError(response, platform::Error{std::string(message), platform::ErrorKind::kRefused},
                  {std::string(message), "", Answering::kCredentials});
    };

    const std::optional<std::string> header = request.Header("Authorization");
    if (!header || header->empty()) return refuse("Unauthorized: No Authorization Header");
    if (header->find("Bearer") == std::string::npos) {
      return refuse("Unauthorized: No Bearer on Authorization Header");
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
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count();
    auto claims = jwt::ParseAndVerify(token, key_func, now);
    if (!claims) return refuse("Unauthorized: Wrong JWT alg.");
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
    next(response, request, claim("sub")->get_ref<const std::string&>());
  };
}

}  // namespace gateway::auth
