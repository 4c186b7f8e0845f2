/*
 * Turns SCIM requests and answers into log text with their secrets replaced. Trace wraps a
 * handler: with the setting on, it logs the request, runs the handler, then logs the answer. JSON
 * bodies are parsed, redacted as a tree and only then dumped and cut to length. The token route is
 * handled apart, since its request is a form and its successful answer is the token itself.
 */
#include "scim/trace.hpp"

#include <utility>

#include "platform/form.hpp"
#include "platform/request_log.hpp"
#include "platform/strings.hpp"
#include "scim/request_log.hpp"
#include "settings/keys.hpp"

namespace gateway::scim {
namespace {

using platform::json::Json;

const std::string kRedactedText(platform::http::kRedacted);

// Compares the path both as sent and percent-decoded, so a token path with a letter written as a
// percent escape still counts as the token route.
bool IsTokenRoute(const platform::http::Request& request) {
  return request.path == kTokenPath ||
         platform::http::PercentDecode(request.path, false) == kTokenPath;
}

std::string NotShown(std::size_t bytes) {
  return "[" + std::to_string(bytes) + " bytes, not JSON: not shown]";
}

// The mark is added after the cut, so a shortened text ends up longer than kTracedBodyLimit by the
// mark; a text of exactly the limit stays whole.
std::string Bounded(std::string text) {
  if (text.size() > kTracedBodyLimit) {
    text.resize(kTracedBodyLimit);
    text += platform::http::kCutMark;
  }
  return text;
}

// A JSON document with its secrets redacted; anything else is not shown.
std::string TracedJson(std::string_view body) {
  // A blank body gives an empty text here; parsed, it would be reported as not JSON.
  if (platform::Trim(body).empty()) return "";
  const Json document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return NotShown(body.size());
  // Invalid UTF-8 is replaced while dumping, because the default error handler would throw.
  return Bounded(Redacted(document).dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

bool NamesSecret(std::string_view name) {
  static constexpr std::string_view kSecretWords[] = {"password",   "passwd", "secret",
                                                      "token",      "key",    "proof",
                                                      "credential", "cookie", "authorization"};
  const std::string lower = platform::ToLower(name);
  // The words match anywhere in the name, so "apiKey" counts as a secret and so does "monkey".
  for (const std::string_view word : kSecretWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

Json Redacted(Json value) {
  if (value.is_array()) {
    for (Json& item : value) item = Redacted(std::move(item));
    return value;
  }
  if (!value.is_object()) return value;
  // A PATCH operation that sets a secret ({"path": "password", "value": ...}).
  bool secret_path = false;
  // In {"path": "password", "value": "x"} neither member name holds a secret word, so the text of
  // the path has to decide whether the value is hidden.
  if (const auto path = value.find("path"); path != value.end() && path->is_string()) {
    secret_path = NamesSecret(path->get_ref<const std::string&>());
  }
  for (auto& [name, member] : value.items()) {
    if (NamesSecret(name) || (secret_path && platform::EqualsIgnoreCase(name, "value"))) {
      member = kRedactedText;
    } else {
      member = Redacted(std::move(member));
    }
  }
  return value;
}

std::string TracedRequestBody(const platform::http::Request& request) {
  if (IsTokenRoute(request)) {
    // A form, as the token route reads it: its fields, each secret one redacted.
    auto form = platform::http::ParseForm(request);
    if (!form) return NotShown(request.body.size());
    Json fields = Json::object();
    for (const auto& [name, values] : form->fields) {
      fields[name] = NamesSecret(name) ? Json(kRedactedText) : Json(values);
    }
    return Bounded(fields.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return TracedJson(request.body);
}

std::string TracedHeaders(const platform::http::Headers& headers) {
  Json out = Json::object();
  for (const auto& [name, value] : headers) {
    std::string shown = value;
    if (platform::EqualsIgnoreCase(name, "Authorization")) {
      // The scheme tells what the client sent; the credentials stay out.
      const std::size_t blank = value.find(' ');
      // "Bearer abc" becomes "Bearer [redacted]"; a value without a blank shows no separate scheme
      // and is replaced whole.
      shown =
          (blank == std::string::npos ? std::string() : value.substr(0, blank + 1)) + kRedactedText;
    } else if (NamesSecret(name)) {
      shown = kRedactedText;
    }
    out[name] = std::move(shown);
  }
  return Bounded(out.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string TracedAnswerBody(const platform::http::Request& request,
                             const platform::http::Response& response) {
  // The issued token is the whole answer.
  if (IsTokenRoute(request) && response.status == 200) return "[the issued token: not shown]";
  // The token route gets here with any status but 200, so its error answers stay readable.
  return TracedJson(response.body);
}

platform::http::Handler Trace(const platform::ConfigStore& config, platform::log::Logger& logger,
                              platform::http::Handler next) {
  return [&config, &logger, next = std::move(next)](platform::http::Response& response,
                                                    platform::http::Request& request) {
    // Read once per request: a change of the setting while next runs does not affect the answer's
    // line.
    if (!config.GetBool(settings::kScimTraceSetting)) return next(response, request);
    loggerWithField(logger, request)
        .WithFields(
            {{"headers", TracedHeaders(request.headers)}, {"body", TracedRequestBody(request)}})
        .Info("SCIM trace: request");
    next(response, request);
    loggerWithField(logger, request)
        .WithFields({{"status", std::to_string(response.status)},
                     {"headers", TracedHeaders(response.headers)},
                     {"body", TracedAnswerBody(request, response)}})
        .Info("SCIM trace: answer");
  };
}

}  // namespace gateway::scim
