#include "platform/request_log.hpp"

#include <array>

#include "platform/http.hpp"
#include "platform/strings.hpp"

namespace platform::http {
namespace {

bool NamesASecret(std::string_view raw_name) {
  static constexpr std::array<std::string_view, 4> kSecretWords = {"token", "password", "key",
                                                                   "secret"};
  const std::string name = ToLower(PercentDecode(raw_name, true));
  for (std::string_view word : kSecretWords) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string LoggedTarget(std::string_view target) {
  std::string logged;
  const std::size_t question = target.find('?');
  logged.append(target.substr(0, question));
  if (question != std::string_view::npos) {
    logged += '?';
    // Split at ';' as well as '&': some servers and proxies take either as a separator, and a
    // pair that one of them would read as a password must not show either way.
    std::string_view query = target.substr(question + 1);
    while (true) {
      const std::size_t end = query.find_first_of("&;");
      const std::string_view pair = query.substr(0, end);
      const std::size_t equals = pair.find('=');
      if (equals != std::string_view::npos && NamesASecret(pair.substr(0, equals))) {
        logged.append(pair.substr(0, equals + 1));
        logged.append(kRedacted);
      } else {
        logged.append(pair);
      }
      if (end == std::string_view::npos) break;
      logged += query[end];
      query.remove_prefix(end + 1);
    }
  }
  if (logged.size() > kLoggedTargetLimit) {
    logged.resize(kLoggedTargetLimit);
    logged.append(kCutMark);
  }
  return logged;
}

}  // namespace platform::http
