// What a SCIM request says beyond its body. Parts ("~~~" lines between them): the raw query
// ("filter=...&count=...&startIndex=..."), a filter as decoded, a Host header. Properties:
//  - a page holds at most `count` items, from `startIndex` on, of those there are;
//  - a userName the filter gives, written back into a filter as a JSON string, gives itself;
//  - a plausible Host makes a public URL that the same rules accept.
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "handlers/public_url.hpp"
#include "handlers/request_parameters.hpp"
#include "platform/config.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"

namespace {

namespace handlers = gateway::handlers;
using platform::json::Json;

void CheckPaging(std::string_view raw_query) {
  const platform::http::Query query = platform::http::ParseQuery(raw_query);
  const auto paging = handlers::GetCountAndStartIndex(query);
  if (!paging) {
    FUZZ_CHECK(paging.error().kind == platform::ErrorKind::kInvalid);
    return;
  }
  std::vector<int> all(raw_query.size() % 50);
  std::iota(all.begin(), all.end(), 1);
  const auto page = handlers::PageOf(all, *paging);
  FUZZ_CHECK(page.start_index >= 1);
  FUZZ_CHECK(static_cast<long long>(page.items.size()) <= std::max(paging->count, 0LL));
  for (std::size_t i = 0; i < page.items.size(); ++i) {
    FUZZ_CHECK(page.items[i] == page.start_index + static_cast<long long>(i));
  }
  if (const auto filter = query.find("filter"); filter != query.end()) {
    for (const std::string& text : filter->second) {
      (void)handlers::FilterValue(text, true);
      (void)handlers::UserNameFilterValue(text);
    }
  }
}

void CheckFilter(std::string_view filter) {
  if (const auto value = handlers::FilterValue(filter, true)) {
    FUZZ_CHECK(handlers::FilterValue(filter, false).has_value());
    FUZZ_CHECK(value->find('"') == std::string::npos);
  }
  const auto user_name = handlers::UserNameFilterValue(filter);
  if (!user_name) return;
  std::string literal;
  try {
    literal = Json(*user_name).dump();
  } catch (const std::exception&) {
    return;  // not UTF-8: no JSON text writes it
  }
  FUZZ_CHECK(handlers::UserNameFilterValue("userName eq " + literal) == user_name);
  FUZZ_CHECK(handlers::UserNameFilterValue("  USERNAME  Eq\t" + literal + " ") == user_name);
}

void CheckHost(std::string_view host) {
  if (!handlers::IsPlausibleHost(host)) return;
  for (const char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte > 0x20 && byte != 0x7f && c != '/' && c != '@' && c != '?' && c != '#');
  }
  static platform::ConfigStore config;
  config.Set("SCIM.PUBLIC_URL", Json("https://" + std::string(host)));
  const auto configured = handlers::ConfiguredPublicUrl(config);
  FUZZ_CHECK(configured.has_value() && *configured == "https://" + std::string(host));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::Parts(fuzz::AsText(data, size), 3);
  CheckPaging(parts[0]);
  CheckFilter(parts[1]);
  CheckHost(parts[2]);
  return 0;
}
