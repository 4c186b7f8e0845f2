// The management center's answers. The first part is a body for the record and list decoders;
// each later part ("~~~" lines between them) is one answer, "STATUS" on its first line, header
// lines, a blank line and the body, given in turn to the requests of a login and of the
// provisioning reads and changes (after the last one, every request is answered 503). Properties:
//  - an administrator record that decodes, written and decoded again, is the same record;
//  - over https, no request goes anywhere but the management center's own origin, whatever
//    hrefs, entry points or Location the answers name.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "quiet_world.hpp"
#include "platform/config.hpp"
#include "platform/http_client.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "provisioning/provisioning.hpp"
#include "vornlib/client.hpp"
#include "vornlib/list_answer.hpp"
#include "vornlib/records.hpp"

namespace {

using platform::json::Json;

// Answers each request with the next scripted answer, and checks where it goes.
class ScriptedClient : public platform::http::Client {
 public:
  std::vector<std::string_view> answers;
  std::size_t next = 0;

  platform::http::ClientResult Do(const platform::http::ClientRequest& request) override {
    const auto origin = platform::http::OriginOf(request.url);
    FUZZ_CHECK(origin && origin->scheme == "https" && origin->host == "vorn.example" &&
               origin->port == 8082);
    platform::http::ClientResponse response;
    response.status = 503;
    if (next >= answers.size()) return response;
    std::string_view answer = answers[next++];
    const std::size_t head_end = answer.find("\n\n");
    std::string_view head = answer.substr(0, head_end);
    response.body = head_end == std::string_view::npos ? "" : answer.substr(head_end + 2);
    const std::size_t line_end = head.find('\n');
    const std::string_view status = head.substr(0, line_end);
    std::from_chars(status.data(), status.data() + status.size(), response.status);
    head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 1);
    while (!head.empty()) {
      const std::size_t end = head.find('\n');
      const std::string_view line = head.substr(0, end);
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        response.headers.emplace(std::string(line.substr(0, colon)), std::string(value));
      }
      head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    }
    return response;
  }
};

void CheckDecoders(std::string_view body) {
  vornlib::UserData user;
  if (vornlib::Decode(body, user)) {
    std::string text;
    try {
      text = vornlib::ToJson(user).dump();
    } catch (const std::exception&) {
      text.clear();  // a text that is not UTF-8 cannot be written back as it was
    }
    if (!text.empty()) {
      vornlib::UserData again;
      FUZZ_CHECK(vornlib::Decode(text, again).has_value());
      FUZZ_CHECK(again == user);
    }
  }
  vornlib::LDAPUser ldap_user;
  (void)vornlib::Decode(body, ldap_user);
  (void)vornlib::utils::ResponseToMap(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::QuietWorld world;
  const auto parts = fuzz::Parts(fuzz::AsText(data, size), 1);
  CheckDecoders(parts[0]);

  ScriptedClient http;
  http.answers.assign(parts.begin() + 1, parts.end());
  vornlib::Client vorn(http, {.APIVersion = "6.7",
                              .Hostname = "vorn.example",
                              .Port = "8082",
                              .AccessKey = "key",
                              .Protocol = "https"});
  connector::provisioning::Provisioning provisioning(vorn, world.config, world.logger);
  vornlib::Session session = provisioning.Open();
  (void)provisioning.VornUsers(session, "alice@contoso.com");
  (void)provisioning.AdminsWithDetailsDesignatedBy(session, "alice");
  (void)provisioning.GetRoles(session);
  (void)provisioning.UsersUnits(session);
  (void)provisioning.EnableDisableUser(session, "alice", false);
  if (auto admins = provisioning.AdminsWithDetailsDesignatedBy(session, "bob"); admins) {
    for (const auto& admin : *admins) (void)provisioning.DeleteVornUser(session, admin);
  }
  (void)session.GetAllAdmins();
  (void)session.FindExternalLdap();
  (void)session.DeleteAdminAt(vorn.FixedUrl("elements/admin_user/3"), "\"e1\"");
  (void)session.End();
  return 0;
}
