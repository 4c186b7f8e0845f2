// The connector's answers as the gateway reads them, through the gateway's real client code with
// an HTTP client that answers from the input and proves each answer under the shared key. Parts
// ("~~~" lines between them): the entry-point map's body; the call (first byte) and the status
// (the digits after it); the answer's body. Properties:
//  - a call succeeds only on the status that means success for it (201 created, 200 read, 204
//    deleted; 200 or 400 for a token decision, 200 or 503 for health);
//  - a token is allowed only on 200 with "allow" "true".
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "connector_client/velmora_connector.hpp"
#include "fuzz_input.hpp"
#include "quiet_world.hpp"
#include "platform/api_signature.hpp"
#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"

namespace {

namespace signature = platform::api_signature;
using gateway::connector_client::OnFailure;
using gateway::connector_client::VelmoraConnector;
using platform::json::Json;

constexpr std::string_view kKey = "fuzz-connector-key-0123456789-abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kEntryPoints =
    R"({"CreateUser":"http://c:1/api/v1/CreateUsers","DeleteUser":"http://c:1/api/v1/Users/{id}",)"
    R"("GetUsers":"http://c:1/api/v1/Users","TokenPermission":"http://c:1/api/v1/TokenPermission",)"
    R"("UpdateUser":"http://c:1/api/v1/UpdateUsers"})";

// Answers the entry-point request with `entry_points`, every other one with `status` and `body`;
// each answer carries its proof for the request's nonce.
class AnsweringClient : public platform::http::Client {
 public:
  std::string entry_points;
  int status = 200;
  std::string body;

  platform::http::ClientResult Do(const platform::http::ClientRequest& request) override {
    platform::http::ClientResponse response;
    // The configured address's entry-point URL only: the map may name any URL for a call.
    const bool entry = request.url == "http://10.0.0.5:9000/api/v1/Entypoints";
    response.status = entry ? 200 : status;
    response.body = entry ? entry_points : body;
    std::string nonce;
    for (const auto& [name, value] : request.headers) {
      if (name == signature::kNonceHeader) nonce = value;
    }
    auto proof = signature::Proof(kKey, nonce, response.status, response.body);
    if (!proof) return platform::Fail(proof.error());
    response.headers.emplace(std::string(signature::kProofHeader), *proof);
    return response;
  }
};

struct World : fuzz::QuietWorld {
  World() {
    config.Set("CONNECTOR_API_KEY", Json(std::string(kKey)));
    config.Set("CONNECTOR.HOSTNAME", Json("10.0.0.5"));
    config.Set("CONNECTOR.PORT", Json("9000"));
  }
  AnsweringClient client;
};

gateway::scim::UserObj User() {
  gateway::scim::UserObj user;
  user.user_name = platform::json::Any::From("alice@contoso.com");
  user.display_name = platform::json::Any::From("Alice");
  user.active = platform::json::Any(Json(true));
  return user;
}

gateway::scim::UpdateOperation Message() {
  gateway::scim::UpdateOperation message;
  message.operations.push_back({"Replace", "active", platform::json::Any(Json(false))});
  message.operations.push_back(
      {"replace", "", platform::json::Any(Json{{"displayName", "A"}, {"externalId", 5}})});
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  const auto parts = fuzz::Parts(fuzz::AsText(data, size), 3);
  world.client.entry_points = std::string(parts[0]);
  VelmoraConnector connector(world.client, world.config, world.logger, [](std::string_view) {});
  if (!connector.GetEntryPoints(OnFailure::kKeepPrevious)) {
    world.client.entry_points = std::string(kEntryPoints);
    FUZZ_CHECK(connector.GetEntryPoints(OnFailure::kKeepPrevious).has_value());
  }

  const std::string_view digits = parts[1].empty() ? parts[1] : parts[1].substr(1);
  int status = 200;
  std::from_chars(digits.data(), digits.data() + digits.size(), status);
  world.client.status = status;
  world.client.body = std::string(parts[2]);

  switch (fuzz::Choice(parts[1]) % 7) {
    case 0:
      if (auto users = connector.GetUsers("alice@contoso.com")) FUZZ_CHECK(status == 200);
      break;
    case 1:
      if (auto user = connector.GetUserById("7")) FUZZ_CHECK(status == 200);
      break;
    case 2:
      if (auto created = connector.CreateUser(User(), "subject")) FUZZ_CHECK(status == 201);
      break;
    case 3:
      if (auto updated = connector.UpdateUser("7", Message(), "subject")) {
        FUZZ_CHECK(status == 200);
      }
      break;
    case 4:
      if (connector.DeleteUser("7", "subject")) FUZZ_CHECK(status == 204);
      break;
    case 5:
      if (auto decision = connector.TokenPermission({"vorn", "alice", "secret"})) {
        FUZZ_CHECK(status == 200 || status == 400);
        if (decision->allow) {
          FUZZ_CHECK(status == 200);
          const auto answer = platform::json::DecodeFirst(world.client.body);
          FUZZ_CHECK(answer && answer->is_object() && answer->value("allow", Json()) == "true");
        }
      }
      break;
    default:
      if (auto health = connector.Health()) FUZZ_CHECK(status == 200 || status == 503);
      break;
  }
  return 0;
}
