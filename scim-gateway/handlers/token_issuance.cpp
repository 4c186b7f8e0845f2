#include "handlers/token_issuance.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <utility>

#include "auth/bearer_check.hpp"
#include "auth/client_address.hpp"
#include "auth/failed_attempts.hpp"
#include "auth/jwt.hpp"
#include "auth/signing_key.hpp"
#include "metrics/gateway_metrics.hpp"
#include "platform/form.hpp"
#include "platform/strings.hpp"
#include "platform_names.hpp"
#include "scim/error_answer.hpp"
#include "scim/request_log.hpp"
#include "settings/keys.hpp"

namespace gateway::handlers {
namespace {

using auth::FailedAttempts;
using auth::kIssuer;
using auth::SigningKey;
using scim::AnswerError;
using scim::Answering;
using scim::ErrorTemplate;
using scim::loggerWithField;
using scim::TokenRequest;

constexpr std::size_t kTokenIdBytes = 128;

// The same local date and time of day twelve calendar months later; a day missing from the
// target month (29 February) rolls over into the next month.
std::int64_t TwelveMonthsLater(std::time_t issued) {
  std::tm local{};
  localtime_r(&issued, &local);
  local.tm_year += 1;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

platform::http::Form ReadForm(const Request& request) {
  auto form = platform::http::ParseForm(request);
  if (form) return std::move(*form);
  // A body that is not a readable form still leaves the query string.
  platform::http::Form query_only;
  query_only.fields = request.query;
  return query_only;
}

// 429 with Retry-After (whole seconds, at least 1) for a client that failed too often.
void AnswerTooMany(Response& response, FailedAttempts::Clock::duration wait) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  scim::WriteScim(
      response, 429,
      ToJson(scim::ScimError{429, "Too many failed token requests; try again later", ""}));
  platform::http::SetHeader(response.headers, "Retry-After",
                            std::to_string(std::max<long long>(seconds, 1)));
}

void IssueToken(const Services& services, Response& response, Request& request) {
  FailedAttempts* const attempts = services.failed_token_attempts;
  std::string client;
  if (attempts != nullptr) {
    // Read at use; a value that no longer parses (checked at start) trusts no proxy.
    const auto trusted =
        auth::ParseTrustedProxies(services.config->GetString(settings::kTrustedProxiesSetting));
    client = auth::ClientAddress(request, trusted ? *trusted : std::vector<auth::IpNetwork>{});
  }
  const auto now = FailedAttempts::Clock::now();
  if (attempts != nullptr) {
    if (const auto wait = attempts->Wait(client, now); wait > wait.zero()) {
      if (attempts->LogRefusal(client, now)) {
        loggerWithField(*services.logger, request)
            .WithField("ClientAddress", client)
            .Warning("Too many failed token requests from one address: refused for a while");
      }
      AnswerTooMany(response, wait);
      return;
    }
  }
  // A request refused for what it carries counts against its address.
  const auto failed = [&] {
    if (attempts != nullptr) attempts->Failed(client, now);
  };

  const platform::http::Form form = ReadForm(request);
  TokenRequest token_request{form.Value("productName").value_or(""),
                             form.Value("userName").value_or(""),
                             form.Value("password").value_or("")};
  auto log = [&] { return loggerWithField(*services.logger, request); };

  if (auto invalid = validateTokenRequest(token_request)) {
    failed();
    log().Error(invalid->message);
    AnswerError(response, platform::Error{invalid->message, ErrorKind::kInvalid},
                {invalid->message, "invalidValue", Answering::kTokenIssue});
    return;
  }
  // Without a well-formed key no token is issued, whatever the connector says.
  auto key = SigningKey(*services.config);
  if (!key) {
    log().Error(key.error().message);
    AnswerError(response, key.error(),
                {"token signing key is not configured", "", Answering::kTokenIssue});
    return;
  }
  auto decision = services.connector->TokenPermission(token_request);
  if (!decision) {
    // The connector could not decide (the management center may be unreachable): a refusal here
    // would send the administrator hunting for a wrong password.
    log().Error("Failed in asking the connector for the token permission: " +
                decision.error().message);
    AnswerError(response, decision.error(),
                {"Failed in asking the connector whether the token may be issued", "",
                 Answering::kTokenIssue});
    return;
  }
  if (!decision->allow) {
    const std::string reason =
        decision->reason.empty() ? "The connector refused the token request" : decision->reason;
    failed();
    log().Error(reason);
    log().Warning(reason);
    AnswerError(response, platform::Error{reason, ErrorKind::kRefused},
                {reason, "", Answering::kTokenIssue});
    return;
  }

  const std::time_t issued = std::chrono::system_clock::to_time_t(services.now());
  auto random = services.random_bytes(kTokenIdBytes);
  if (!random) {
    log().Error(random.error().message);
    AnswerError(response, random.error(), {random.error().message, "", Answering::kTokenIssue});
    return;
  }
  Json header = Json::object();
  header["alg"] = "HS512";
  header["typ"] = "JWT";
  Json claims = Json::object();
  // Who obtained it, for the audit trail: every token's "sub" is the product name.
  claims[std::string(auth::kAdminClaim)] = token_request.user_name;
  claims["exp"] = TwelveMonthsLater(issued);
  claims["iat"] = static_cast<std::int64_t>(issued);
  claims["iss"] = kIssuer;
  claims["jti"] = replaceSlashesAndPlus(auth::jwt::Base64Encode(*random));
  claims["sub"] = token_request.product_name;
  auto token = auth::jwt::Sign(header, claims, *key);
  if (!token) {
    // No credential can be given: answered as the bearer check answers.
    log().Error(token.error().message);
    AnswerError(response, token.error(), {token.error().message, "", Answering::kCredentials});
    return;
  }
  response.status = 200;
  response.body = std::move(*token);
}

}  // namespace

std::optional<ErrorTemplate> validateTokenRequest(const TokenRequest& request) {
  if (platform::Trim(request.user_name).empty()) {
    return ErrorTemplate{400, "Missing userName field"};
  }
  if (platform::Trim(request.product_name).empty()) {
    return ErrorTemplate{400, "Missing productName field"};
  }
  if (platform::Trim(request.password).empty()) return ErrorTemplate{400, "Missing password field"};
  return std::nullopt;
}

std::string replaceSlashesAndPlus(std::string text) {
  for (char& c : text) {
    if (c == '/' || c == '+') c = '0';
  }
  return text;
}

void GetToken(const Services& services, Response& response, Request& request) {
  try {
    IssueToken(services, response, request);
  } catch (const std::exception& failure) {
    const std::string message = std::string("Error: ") + failure.what() +
                                ", Please ensure the product IP address and key are currect";
    loggerWithField(*services.logger, request).Error(message);
    response.headers.clear();
    AnswerError(response, platform::Error{message}, {message, "", Answering::kTokenIssue});
  }
  if (services.metrics != nullptr) services.metrics->TokenAnswered(response.status);
}

}  // namespace gateway::handlers
