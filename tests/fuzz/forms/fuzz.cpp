// A form as a token request sends it: Content-Type, body and query string, each a part of the
// input ("~~~" lines between them). Property: the fields of a form that reads, written back as an
// urlencoded body, read back as the same fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "platform/form.hpp"
#include "platform/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::Parts(fuzz::AsText(data, size), 3);
  platform::http::Request request;
  request.method = "POST";
  request.path = "/scim/v2/token";
  if (!parts[0].empty()) request.headers.emplace("Content-Type", std::string(parts[0]));
  request.body = std::string(parts[1]);
  request.raw_query = std::string(parts[2]);
  request.query = platform::http::ParseQuery(request.raw_query);

  const auto form = platform::http::ParseForm(request);
  if (!form) return 0;
  for (const auto& [name, values] : form->fields) FUZZ_CHECK(form->Value(name) == values.front());

  platform::http::Request again;
  again.method = "POST";
  again.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  std::size_t count = 0;
  for (const auto& [name, values] : form->fields) {
    for (const std::string& value : values) {
      if (!again.body.empty()) again.body += '&';
      again.body += platform::http::QueryEscape(name) + "=" + platform::http::QueryEscape(value);
      ++count;
    }
  }
  const auto reread = platform::http::ParseForm(again);
  if (count > 1000) return 0;  // more values than one body may carry: refused, as it should be
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(reread->fields == form->fields);
  return 0;
}
