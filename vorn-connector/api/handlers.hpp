#pragma once
// The handlers of the internal API's user and token-permission routes. Each decodes its request,
// calls one provisioning operation (one unit of work, audited there) and answers; a failure
// becomes a status through StatusFor alone.
#include <string>
#include <string_view>
#include <utility>

#include "platform/config.hpp"
#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "provisioning/operations.hpp"

namespace connector::api {

// How a route answers the failures whose meaning depends on the route; the rest is fixed: a failed
// or incomplete read and a lost session are 502, so that the gateway answers 500 and Azure AD
// retries.
struct FailureStatuses {
  int not_found = 404;  // a complete read found nothing
  int refused = 500;    // the management center refused; 0: the status it answered (400 if none)
  int conflict = 409;   // a name taken, an id of several administrators; 0: as for `refused`
};

// The status of the answer to `error` on a route with `statuses`.
int StatusFor(const platform::Error& error, FailureStatuses statuses);

// Equality of two secrets in time independent of where they differ.
bool SecretsEqual(std::string_view given, std::string_view expected);

class Handlers {
 public:
  // All must outlive the handlers; settings are read from `config` at use. `api_key` is the key
  // the API's requests are signed with (CONNECTOR_API_KEY): token requests prove their password
  // under it.
  Handlers(provisioning::Operations& operations, const platform::ConfigStore& config,
           platform::log::Logger& log, std::string api_key)
      : operations_(operations), config_(config), log_(log), api_key_(std::move(api_key)) {}

  void GetUsers(platform::http::Response& w, platform::http::Request& r);
  void AddUser(platform::http::Response& w, platform::http::Request& r);
  void UpdateUser(platform::http::Response& w, platform::http::Request& r);
  void DeleteUser(platform::http::Response& w, platform::http::Request& r);
  void TokenPermission(platform::http::Response& w, platform::http::Request& r);

  // A log entry carrying the request's method, target and peer address.
  platform::log::Entry loggerWithField(const platform::http::Request& r) const;
  const platform::ConfigStore& config() const { return config_; }

 private:
  // Whether `proof` is the proof of the access key made for the request's nonce.
  bool ProvesAccessKey(const platform::http::Request& r, std::string_view proof) const;

  provisioning::Operations& operations_;
  const platform::ConfigStore& config_;
  platform::log::Logger& log_;
  const std::string api_key_;
};

}  // namespace connector::api
