// A SCIM request body: User, Group or PatchOp, as the handlers decode it (the first byte picks
// which; the rest is the body). Properties:
//  - the handlers refuse with 400 exactly the bodies the decoder refuses;
//  - what decodes, written as JSON and decoded again, writes the same JSON.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "handlers/request_body.hpp"
#include "json_text.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "scim/resources.hpp"

namespace {

namespace scim = gateway::scim;
using platform::json::Json;

platform::log::Logger& QuietLogger() {
  static platform::log::Logger logger;
  static const bool quiet = (logger.SetWriter([](std::string_view) {}), true);
  (void)quiet;
  return logger;
}

Json MessageJson(const scim::UpdateOperation& message) {
  Json operations = Json::array();
  for (const scim::Operation& operation : message.operations) {
    operations.push_back(scim::ToJson(operation));
  }
  Json out = Json::object();
  out["schemas"] = message.schemas ? Json(*message.schemas) : Json(nullptr);
  out["id"] = message.id;
  out["Operations"] = std::move(operations);
  return out;
}

// Decodes `body` as the handlers do and checks the round trip; `write` gives a record's JSON.
template <class Record, class Write>
void Check(std::string_view body, Write write) {
  Record record;
  const auto decoded = scim::DecodeInto(body, record);
  platform::http::Request request;
  request.body = std::string(body);
  platform::http::Response response;
  Record through_handler;
  const bool handled =
      gateway::handlers::DecodeBody(QuietLogger(), request, response, "record", through_handler);
  FUZZ_CHECK(handled == decoded.has_value());
  if (!decoded) {
    FUZZ_CHECK(decoded.error().kind == platform::ErrorKind::kInvalid);
    FUZZ_CHECK(response.status == 400);
    return;
  }
  const auto text = fuzz::JsonText(write(record));
  if (!text) return;
  Record again;
  FUZZ_CHECK(scim::DecodeInto(*text, again).has_value());
  FUZZ_CHECK(fuzz::JsonText(write(again)) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::AsText(data, size);
  const std::string_view body = input.empty() ? input : input.substr(1);
  switch (fuzz::Choice(input) % 3) {
    case 0:
      Check<scim::UserObj>(body, [](const scim::UserObj& user) { return scim::ToJson(user); });
      break;
    case 1:
      Check<scim::Group>(body, [](const scim::Group& group) { return scim::ToJson(group); });
      break;
    default:
      Check<scim::UpdateOperation>(body, MessageJson);
      break;
  }
  return 0;
}
