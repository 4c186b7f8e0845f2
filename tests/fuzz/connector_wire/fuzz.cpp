// A request body of the connector's internal API: CreateUsers, UpdateUsers or TokenPermission
// (the first byte picks which; the rest is the body), as the connector decodes it. Properties:
//  - what decodes, written in the gateway's wire form and decoded again, is the same request;
//  - the enabled state of an update and the administrator name of a login name are read without
//    a crash, and a name is what its login name holds before its one "@".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/wire.hpp"
#include "fuzz_input.hpp"
#include "json_text.hpp"
#include "platform/json.hpp"

namespace {

namespace api = connector::api;
using platform::json::Json;

void CheckName(const std::string& login_name) {
  const auto name = api::ExtractName(login_name);
  if (!name) return;
  FUZZ_CHECK(name->find('@') == std::string::npos);
  FUZZ_CHECK(login_name.starts_with(*name + "@"));
  FUZZ_CHECK(login_name.find('@', name->size() + 1) == std::string::npos);
}

void CheckCreate(std::string_view body) {
  api::CreateUserRequest request;
  if (!api::DecodeCreateUserRequest(body, request)) return;
  CheckName(request.LoginName);
  const auto text = fuzz::JsonText(Json{{"login_name", request.LoginName},
                                        {"display_name", request.DisplayName},
                                        {"active", request.Active}});
  if (!text) return;
  api::CreateUserRequest again;
  FUZZ_CHECK(api::DecodeCreateUserRequest(*text, again).has_value());
  FUZZ_CHECK(again.LoginName == request.LoginName && again.DisplayName == request.DisplayName &&
             again.Active == request.Active);
}

void CheckUpdate(std::string_view body) {
  const auto request = api::DecodeUpdateUserRequest(body);
  if (!request) return;
  const auto wanted = api::WantedActiveState(request->Operations);
  Json operations = Json::array();
  for (const api::Operation& operation : request->Operations) {
    Json item = {{"op", operation.Op}, {"path", operation.Path}};
    platform::json::PutIfPresent(item, "value", operation.Value);
    operations.push_back(std::move(item));
  }
  const auto text = fuzz::JsonText(Json{{"user_id", request->UserId}, {"operations", operations}});
  if (!text) return;
  const auto again = api::DecodeUpdateUserRequest(*text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->UserId == request->UserId);
  FUZZ_CHECK(again->Operations.size() == request->Operations.size());
  for (std::size_t i = 0; i < again->Operations.size(); ++i) {
    FUZZ_CHECK(again->Operations[i].Op == request->Operations[i].Op);
    FUZZ_CHECK(again->Operations[i].Path == request->Operations[i].Path);
    FUZZ_CHECK(fuzz::JsonText(again->Operations[i].Value.ToJson()) ==
               fuzz::JsonText(request->Operations[i].Value.ToJson()));
  }
  const auto wanted_again = api::WantedActiveState(again->Operations);
  FUZZ_CHECK(wanted.has_value() == wanted_again.has_value());
  if (wanted) FUZZ_CHECK(*wanted == *wanted_again);
}

void CheckTokenPermission(std::string_view body) {
  api::TokenPermissionRequest request;
  if (!api::DecodeTokenPermissionRequest(body, request)) return;
  const auto text = fuzz::JsonText(Json{{"username", request.UserName},
                                        {"password_proof", request.PasswordProof},
                                        {"productName", request.ProductName}});
  if (!text) return;
  api::TokenPermissionRequest again;
  FUZZ_CHECK(api::DecodeTokenPermissionRequest(*text, again).has_value());
  FUZZ_CHECK(again.UserName == request.UserName && again.PasswordProof == request.PasswordProof &&
             again.ProductName == request.ProductName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::AsText(data, size);
  const std::string_view body = input.empty() ? input : input.substr(1);
  switch (fuzz::Choice(input) % 3) {
    case 0:
      CheckCreate(body);
      break;
    case 1:
      CheckUpdate(body);
      break;
    default:
      CheckTokenPermission(body);
      break;
  }
  CheckName(std::string(body));
  return 0;
}
