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

#include "connector_client/connector.hpp"
#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "platform/log.hpp"

namespace gateway::connector_client {

using EntryPointMap = std::map<std::string, std::string>;

// The limit of one health call of the connector: the connector may first wait for its session
// lock and log in to the management center.
inline constexpr std::chrono::milliseconds kHealthCallLimit = std::chrono::seconds(5);

class VelmoraConnector : public Connector {
 public:
  // Calls through `client` (its health calls end within kHealthCallLimit whatever the client's
  // own limit), with the connector's address and key read from `config` at each call; starts
  // with no entry points. `print_line` writes what the group operations print.
  VelmoraConnector(platform::http::Client& client, const platform::ConfigStore& config,
                   platform::log::Logger& logger, std::function<void(std::string_view)> print_line);

  platform::Result<scim::Group> CreateGroup(const scim::Group& group) override;
  // The changing calls send `subject` as X-Scim-Subject (see SubjectHeaderValue).
  platform::Result<scim::UserObj> CreateUser(const scim::UserObj& user,
                                             std::string_view subject) override;
  platform::Result<> DeleteGroup(const scim::Group& group) override;
  platform::Result<> DeleteUser(std::string_view id, std::string_view subject) override;
  // GET http://CONNECTOR.HOSTNAME:CONNECTOR.PORT/api/v1/Entypoints; the new map replaces the old
  // one in one step, so concurrent requests see either map whole.
  platform::Result<> GetEntryPoints(OnFailure on_failure) override;
  platform::Result<std::vector<scim::Group>> GetGroup(const scim::Group& group) override;
  // GET <GetUsers>?name=<login name> (every user without one); GET <GetUsers>?id=<id>.
  platform::Result<std::vector<scim::UserObj>> GetUsers(std::string_view login_name) override;
  platform::Result<std::optional<scim::UserObj>> GetUserById(std::string_view id) override;
  // 200 {"allow":"true"} allows; 400 with a readable body refuses with its "reason"; anything
  // else is an error. The password is not sent: only its proof for the call's nonce.
  platform::Result<TokenDecision> TokenPermission(const scim::TokenRequest& request) override;
  platform::Result<scim::Group> UpdateGroup(const scim::Group& group,
                                            const scim::UpdateOperation& message) override;
  platform::Result<scim::UserObj> UpdateUser(std::string_view id,
                                             const scim::UpdateOperation& message,
                                             std::string_view subject) override;
  // GET http://CONNECTOR.HOSTNAME:CONNECTOR.PORT/api/v1/health, ended after kHealthCallLimit.
  platform::Result<ConnectorHealth> Health() override;

  std::shared_ptr<const EntryPointMap> EntryPoints() const { return entry_points_.load(); }
  // Where the calls go, for messages: "the socket PATH" or "HOST:PORT".
  std::string Address() const;

 private:
  platform::Result<std::string> EntryPoint(std::string_view name) const;
  // Every call of the connector goes through here: a request without a time limit of its own
  // gets CONNECTOR.REQUEST_TIMEOUT_SECONDS. It is signed with `nonce`, or a fresh one.
  platform::http::ClientResult Send(platform::http::ClientRequest request,
                                    std::optional<std::string> nonce = std::nullopt) const;
  // "http://CONNECTOR.HOSTNAME:CONNECTOR.PORT" + `path`.
  std::string ConnectorUrl(std::string_view path) const;
  platform::http::ClientResult PostJson(const std::string& url, const platform::json::Json& body,
                                        std::string_view subject) const;
  // GET <GetUsers>`query`: the users of the answer.
  platform::Result<std::vector<scim::UserObj>> ReadUsers(const std::string& query) const;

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

}  // namespace gateway::connector_client
