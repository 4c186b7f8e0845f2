// Health for supervisors and load balancers: no bearer token, no secret, no user data, no error
// text.
#include <optional>
#include <string>
#include <utility>

#include "auth/token_watch.hpp"
#include "handlers/handlers.hpp"
#include "platform/strings.hpp"

namespace gateway::handlers {
namespace {

// The member `part` of the report when it is an object.
const Json* Part(const Json& report, const char* part) {
  auto found = report.find(part);
  return found != report.end() && found->is_object() ? &*found : nullptr;
}

// Whether the report says `part` is not ok; `error` gets its reason when it gives one.
bool PartFailing(const Json& report, const char* part, std::string& error) {
  const Json* object = Part(report, part);
  if (object == nullptr) return false;
  auto ok = object->find("ok");
  if (ok == object->end() || !ok->is_boolean() || ok->get<bool>()) return false;
  auto text = object->find("error");
  if (text != object->end() && text->is_string()) error = text->get<std::string>();
  return true;
}

// What the token watch says now, when it watches and a token was presented.
std::optional<auth::TokenWatch::Report> TokenReport(const Services& services) {
  if (services.token_watch == nullptr) return std::nullopt;
  auto report = services.token_watch->Check(services.now());
  if (report.state == auth::TokenWatch::State::kNoToken) return std::nullopt;
  return report;
}

Json TokenJson(const auth::TokenWatch::Report& report) {
  Json token = Json::object();
  token["state"] = auth::TokenWatch::StateName(report.state);
  token["expires_at"] = report.expires_at;
  if (!report.detail.empty()) token["detail"] = report.detail;
  return token;
}

}  // namespace

void Healthz(const Services& services, Response& response, Request&) {
  platform::http::SetHeader(response.headers, "Content-Type", "text/plain; charset=utf-8");
  response.status = 200;
  response.body = "ok\n";
  // The process serves whatever the tokens say; the line tells whoever looks what is coming.
  if (const auto token = TokenReport(services); token && !token->detail.empty()) {
    response.body += "token " + std::string(auth::TokenWatch::StateName(token->state)) + ": " +
                     token->detail + "\n";
  }
}

Readiness ReadinessOf(const platform::Result<connector_client::ConnectorHealth>& health) {
  Readiness readiness;
  if (!health) {
    readiness.not_ready = {"connector"};
    readiness.detail =
        "the connector gave no readable answer to its health check: " + health.error().message;
    return readiness;
  }
  if (health->status == 200) {
    readiness.ready = true;
    return readiness;
  }
  readiness.not_ready = {"management center"};
  std::string error;
  PartFailing(health->report, "management_center", error);
  readiness.detail = "the connector reports the management center failing" +
                     (error.empty() ? std::string() : ": " + error);
  for (const auto& [part, name] : {std::pair{"ldap", "ldap"}, std::pair{"azure", "azure"}}) {
    error.clear();
    if (!PartFailing(health->report, part, error)) continue;
    readiness.not_ready.emplace_back(name);
    readiness.detail += std::string("; ") + name + (error.empty() ? " failing" : ": " + error);
  }
  return readiness;
}

void Readyz(const Services& services, Response& response, Request&) {
  const Readiness readiness = ReadinessOf(services.connector->Health());
  platform::http::SetHeader(response.headers, "Cache-Control", "no-store");
  Json body = Json::object();
  body["ready"] = readiness.ready;
  if (!readiness.ready) {
    services.logger->WithField("not_ready", platform::Join(readiness.not_ready, ", "))
        .Warning("Not ready: " + readiness.detail);
    body["not_ready"] = readiness.not_ready;
  }
  if (const auto token = TokenReport(services)) body["token"] = TokenJson(*token);
  platform::http::WriteJson(response, readiness.ready ? 200 : 503, body);
}

}  // namespace gateway::handlers
