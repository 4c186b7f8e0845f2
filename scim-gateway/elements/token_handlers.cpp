// Token issuance (POST /scim/v2/token) and the bearer check in front of every SCIM route.
#include <chrono>
#include <ctime>
#include <exception>
#include <utility>

#include "elements/handlers.hpp"
#include "elements/jwt.hpp"
#include "elements/logwithfield.hpp"
#include "elements/signing_key.hpp"
#include "platform/form.hpp"
#include "platform/strings.hpp"

namespace elements {
namespace {

// Raw random bytes behind each token's "jti", 1024 bits, counted before Base64 lengthens them.
constexpr std::size_t kTokenIdBytes = 128;

// The same local date and time of day twelve calendar months later; a day missing from the
// target month (29 February) rolls over into the next month.
std::int64_t TwelveMonthsLater(std::time_t issued) {
  // The calendar arithmetic runs in the process's local time zone. A token issued on 29 February
  // 2024 at 10:00 becomes 29 February 2025, which mktime normalises to 1 March 2025 at 10:00.
  std::tm local{};
  localtime_r(&issued, &local);
  local.tm_year += 1;
  // -1 makes mktime work out daylight saving for the new date. Keeping the flag of the issue date
  // could shift the result by an hour where the two dates differ in it.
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

// Runs the checks from cheap to costly: the fields, then the key, then the connector, and only
// then the random bytes and the signature. Each failure writes its own answer and returns, so the
// 200 at the end is reached only with a signed token. Exceptions are left to GetToken.
void IssueToken(const Services& services, Response& response, Request& request) {
  const platform::http::Form form = ReadForm(request);
  // A field that was not sent becomes an empty text, which validateTokenRequest reports as
  // missing.
  TokenRequest token_request{form.Value("productName").value_or(""),
                             form.Value("userName").value_or(""),
                             form.Value("password").value_or("")};
  auto log = [&] { return loggerWithField(*services.logger, request); };

  if (auto invalid = validateTokenRequest(token_request)) {
    log().Error(invalid->message);
    WriteScimError(response, invalid->error_code, invalid->message, "invalidValue");
    return;
  }
  // Without a well-formed key no token is issued, whatever the connector says.
  auto key = SigningKey(*services.config);
  if (!key) {
    log().Error(key.error().message);
    WriteScimError(response, 500, "token signing key is not configured");
    return;
  }
  auto decision = services.connector->TokenPermission(token_request);
  if (!decision) {
    // The connector could not decide (the management center may be unreachable): a refusal here
    // would send the administrator hunting for a wrong password.
    log().Error("Failed in asking the connector for the token permission: " +
                decision.error().message);
    WriteScimError(response, 500, "Failed in asking the connector whether the token may be issued");
    return;
  }
  // This is a decision, unlike the failure above, so it gets 406 rather than 500. An empty reason
  // is replaced so that the log and the client still get a text.
  if (!decision->allow) {
    const std::string reason =
        decision->reason.empty() ? "The connector refused the token request" : decision->reason;
    log().Error(reason);
    log().Warning(reason);
    WriteScimError(response, 406, reason);
    return;
  }

  // The clock is read once, so "iat" and "exp" are computed from the same instant.
  const std::time_t issued = std::chrono::system_clock::to_time_t(services.now());
  auto random = services.random_bytes(kTokenIdBytes);
  if (!random) {
    log().Error(random.error().message);
    WriteScimError(response, 500, random.error().message);
    return;
  }
  Json header = Json::object();
  header["alg"] = "HS512";
  header["typ"] = "JWT";
  Json claims = Json::object();
  claims["exp"] = TwelveMonthsLater(issued);
  claims["iat"] = static_cast<std::int64_t>(issued);
  claims["iss"] = kIssuer;
  // The identifier only has to be a non-empty text for ValidateJsonWebToken; nothing here decodes
  // it back to bytes, so the lossy replacement does no harm.
  claims["jti"] = replaceSlashesAndPlus(jwt::Base64Encode(*random));
  // The product name becomes the token's subject, which ValidateJsonWebToken later hands to the
  // handlers. It cannot be blank here, because validateTokenRequest has refused that.
  claims["sub"] = token_request.product_name;
  auto token = jwt::Sign(header, claims, *key);
  if (!token) {
    log().Error(token.error().message);
    WriteScimError(response, 401, token.error().message);
    return;
  }
  response.status = 200;
  // The body is the bare token text, not a JSON document.
  response.body = std::move(*token);
}

}  // namespace

// Returns the first problem found, in the order userName, productName, password, or nullopt when
// all three are filled. Trimming serves the test only: " " counts as missing, while " bob " passes
// and travels on with its spaces.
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

// Maps both characters to '0', so "a/b+c" becomes "a0b0c". Different inputs can give the same
// result, and the original cannot be recovered.
std::string replaceSlashesAndPlus(std::string text) {
  for (char& c : text) {
    if (c == '/' || c == '+') c = '0';
  }
  return text;
}

// Wraps IssueToken so that a standard exception ends in a 500 answer instead of leaving the
// handler.
void GetToken(const Services& services, Response& response, Request& request) {
  try {
    IssueToken(services, response, request);
  } catch (const std::exception& failure) {
    const std::string message = std::string("Error: ") + failure.what() +
                                ", Please ensure the product IP address and key are currect";
    loggerWithField(*services.logger, request).Error(message);
    // Headers set before the exception belong to an answer that is no longer given, so they go
    // before the error is written.
    response.headers.clear();
    WriteScimError(response, 500, message);
  }
}

Handler ValidateJsonWebToken(const Services& services, Handler next) {
  // The closure outlives this call, so it holds its own copy of the services and owns the next
  // handler; a reference capture could dangle.
  return [services, next = std::move(next)](Response& response, Request& request) {
    auto refuse = [&](std::string_view message) {
      loggerWithField(*services.logger, request).Error(message);
      WriteScimError(response, 401, std::string(message));
    };

    const std::optional<std::string> header = request.Header("Authorization");
    if (!header || header->empty()) return refuse("Unauthorized: No Authorization Header");
    if (header->find("Bearer") == std::string::npos) {
      return refuse("Unauthorized: No Bearer on Authorization Header");
    }
    // A view into `header`, which therefore has to stay alive until the token is verified. "Bearer
    // abc" loses its six-letter prefix, then the space, and leaves "abc".
    std::string_view token = *header;
    if (token.starts_with("Bearer")) token.remove_prefix(6);
    token = platform::Trim(token);

    // The key is looked up again for each request, through the same SigningKey call that
    // IssueToken signs with.
    auto key = SigningKey(*services.config);
    if (!key) {
      loggerWithField(*services.logger, request).Error(key.error().message);
      return refuse("Unauthorized: Wrong JWT alg.");
    }
    // One key for every accepted algorithm; ParseAndVerify itself admits HMAC algorithms only.
    auto key_func = [&key](const Json&) -> platform::Result<std::string> { return *key; };
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(services.now().time_since_epoch()).count();
    // The claims below are read only after this call has succeeded.
    auto claims = jwt::ParseAndVerify(token, key_func, now);
    if (!claims) return refuse("Unauthorized: Wrong JWT alg.");
    if (!claims->is_object()) return refuse("Unauthorized: Wrong JWT claims.");

    // Gives a pointer into `claims`, or null when the name is absent, so the checks below test for
    // null before they look at the type.
    auto claim = [&](const char* name) -> const Json* {
      auto found = claims->find(name);
      return found == claims->end() ? nullptr : &*found;
    };
    auto non_empty_text = [](const Json* value) {
      return value != nullptr && value->is_string() &&
             !value->get_ref<const std::string&>().empty();
    };
    const Json* exp = claim("exp");
    // A missing, non-numeric or zero "exp" counts as expired. The comparison is strict: with an
    // "exp" of 1000 the token still passes at second 1000 and is refused at 1001.
    if (exp == nullptr || !exp->is_number() || exp->get<double>() == 0 ||
        static_cast<double>(now) > exp->get<double>()) {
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
    // Set only after every check has passed, and before `next` runs, so the handler behind finds
    // the verified subject here. The checks above also guarantee that claim("sub") is not null.
    request.vars[std::string(kSubjectVar)] = claim("sub")->get<std::string>();
    next(response, request);
  };
}

}  // namespace elements
