#pragma once
// VelmoraConnector: the Connector that speaks vorn-connector's internal API over HTTP.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "elements/interfaces.hpp"
#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "platform/log.hpp"

namespace elements {

using EntryPointMap = std::map<std::string, std::string>;

// Reads a body that must be one JSON object whose members are all texts.
platform::Result<std::map<std::string, std::string>> ResponseToMap(std::string_view body);

// The limit of one health call of the connector: the connector may first wait for its session
// lock and log in to the management center.
inline constexpr std::chrono::milliseconds kHealthCallLimit = std::chrono::seconds(5);

class VelmoraConnector : public Connector {
 public:
  VelmoraConnector(platform::http::Client& client, const platform::ConfigStore& config,
                   platform::log::Logger& logger,
                   std::function<void(std::string_view)> print_line);

  platform::Result<Group> CreateGroup(const Group& group) override;
  // The changing calls send `subject` as X-Scim-Subject (see SubjectHeaderValue).
  ConnectorResult<UserObj> CreateUser(const UserObj& user, std::string_view subject) override;
  platform::Result<> DeleteGroup(const Group& group) override;
  ConnectorResult<> DeleteUser(const UserObj& user, std::string_view subject) override;
  // GET http://CONNECTOR.HOSTNAME:CONNECTOR.PORT/api/v1/Entypoints; the new map replaces the old
  // one in one step, so concurrent requests see either map whole.
  platform::Result<> GetEntryPoints(OnFailure on_failure) override;
  platform::Result<std::vector<Group>> GetGroup(const Group& group) override;
  ConnectorResult<std::vector<UserObj>> GetUsers(const UserObj& user) override;
  // 200 {"allow":"true"} allows; 400 with a readable body refuses with its "reason"; anything
  // else is an error.
  ConnectorResult<TokenDecision> TokenPermission(const TokenRequest& request) override;
  platform::Result<Group> UpdateGroup(const Group& group, const UpdateOperation& message) override;
  ConnectorResult<UserObj> UpdateUser(const UserObj& user, const UpdateOperation& message,
                                      std::string_view subject) override;
  // GET http://CONNECTOR.HOSTNAME:CONNECTOR.PORT/api/v1/health, ended after kHealthCallLimit.
  ConnectorResult<ConnectorHealth> Health() override;

  std::shared_ptr<const EntryPointMap> EntryPoints() const { return entry_points_.load(); }

 private:
  platform::Result<std::string> EntryPoint(std::string_view name) const;
  platform::http::ClientResult PostJson(const std::string& url, const Json& body,
                                        std::string_view subject) const;

  platform::http::Client& client_;
  const platform::ConfigStore& config_;
  platform::log::Logger& logger_;
  std::function<void(std::string_view)> print_line_;
  std::atomic<std::shared_ptr<const EntryPointMap>> entry_points_;
};

// The header that names who asked for a change, and its value for `subject`: the characters a
// header value may hold (control characters are dropped, blanks around it trimmed); nullopt, and
// no header, when nothing is left.
inline constexpr std::string_view kSubjectHeader = "X-Scim-Subject";
std::optional<std::string> SubjectHeaderValue(std::string_view subject);

// The Connector in use by every handler: a VelmoraConnector over the default HTTP client, created
// on first use with no entry points; its health calls end within kHealthCallLimit.
Connector& ProductConnector();

}  // namespace elements
