/*
 * Turns stored configuration values into what the management-center client needs: bounded
 * durations, an endpoint and an HTTP client. The defaults of the connector's keys, the HTTP server
 * and the metrics are registered together. The readers keep no state and take values from the
 * store at each call, but a client once built keeps the time limit and CA file it was built with.
 */
#include "settings/settings.hpp"

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/config.hpp"
#include "platform/strings.hpp"
#include "platform/http_server.hpp"
#include "platform/metrics.hpp"

namespace connector::settings {

void RegisterDefaults(platform::ConfigStore& store) {
  platform::RegisterDefaults(store, kSettings);
  platform::http::RegisterServerSettingDefaults(store);
  platform::metrics::RegisterMetricsSettingDefaults(store);
}

std::chrono::seconds VornRequestTimeout(const platform::ConfigStore& store) {
  const long long seconds = store.GetInt(kVornRequestTimeout);
  // Zero or a negative number falls back, so -5 gives 20 seconds.
  return std::chrono::seconds(seconds > 0 ? seconds : kDefaultVornRequestTimeoutSeconds);
}

std::chrono::milliseconds SessionIdleTime(const platform::ConfigStore& store) {
  // A day at most: a huge value must not overflow into none.
  constexpr long long kLongest = 24LL * 60 * 60;
  // The clamp is done in seconds, before the widening to milliseconds: 172800 becomes 86400 s,
  // returned as 86400000 ms, and -1 becomes 0.
  return std::chrono::seconds(std::clamp(store.GetInt(kSessionIdleSeconds), 0LL, kLongest));
}

vornlib::Endpoint VornEndpoint(const platform::ConfigStore& store) {
  // Nothing is validated here; a wrong protocol is reported by VornHttpClient, which lower-cases
  // it the same way.
  return vornlib::Endpoint{
      .APIVersion = store.GetString(kVornApiVersion),
      .Hostname = store.GetString(kVornIpAddress),
      .Port = store.GetString(kVornPort),
      .AccessKey = store.GetString(kVornKey),
      .Protocol = platform::ToLower(store.GetString(kVornProtocol)),
  };
}

namespace {

// A client that owns the client it sends through.
class OwningClient final : public platform::http::Client {
 public:
  OwningClient(std::unique_ptr<platform::http::Client> inner, std::chrono::milliseconds limit)
      : inner_(std::move(inner)),
        limited_(platform::http::NewTimeLimitedClient(*inner_, limit)) {}
  platform::http::ClientResult Do(const platform::http::ClientRequest& request) override {
    return limited_->Do(request);
  }

 private:
  // Must stay declared before limited_, which is built from *inner_ and, being destroyed in
  // reverse order, goes first.
  std::unique_ptr<platform::http::Client> inner_;
  std::unique_ptr<platform::http::Client> limited_;
};

}  // namespace

platform::Result<std::unique_ptr<platform::http::Client>> VornHttpClient(
    const platform::ConfigStore& store) {
  const std::string protocol = platform::ToLower(store.GetString(kVornProtocol));
  if (protocol != "http" && protocol != "https") {
    return platform::Fail(std::string(kVornProtocol.key()) + " is malformed: \"" +
                          store.GetString(kVornProtocol) + "\" is neither http nor https");
  }
  const std::string ca_file = store.GetString(kVornCaFile);
  // With plain http the CA file is ignored, so even an unreadable path is no error.
  if (protocol == "http" || ca_file.empty()) {
    return platform::http::NewTimeLimitedClient(platform::http::DefaultClient(),
                                                VornRequestTimeout(store));
  }
  // Opening the file tests only that it can be read, not that it holds certificates.
  if (!std::ifstream(ca_file)) {
    return platform::Fail(std::string(kVornCaFile.key()) + " names no readable file: " + ca_file);
  }
  return std::make_unique<OwningClient>(
      platform::http::NewCurlClient(platform::http::ClientOptions{.ca_file = ca_file}),
      VornRequestTimeout(store));
}

}  // namespace connector::settings
