#pragma once
// The JSON rules every message follows:
//  - output: compact, one document followed by "\n"; records in declaration order (build them as
//    ordered_json in that order), maps in byte order of their keys; '<', '>', '&' inside strings
//    written as \u003c, \u003e, \u0026; numbers held as double are written in shortest form (1.0 as 1).
//  - input: only the first JSON document of a body is read; member names match exactly first and
//    otherwise without regard to case; unknown members are ignored; null leaves a field unchanged;
//    a value of the wrong JSON type is an error.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform::json {

using Json = nlohmann::ordered_json;

// Writes one compact document followed by a newline, with the HTML-safe escapes.
std::string Encode(const Json& value);

// Reads the first JSON document of `body`; anything after it is ignored.
Result<Json> DecodeFirst(std::string_view body);

// The member of `object` named `name`: exact match first, then the first case-insensitive match.
// nullptr when `object` is not an object or has no such member.
const Json* FindMember(const Json& object, std::string_view name);

// Typed field readers: a missing member or a null leaves `out` unchanged; a wrong type is an error
// whose text names the member and the expected type.
Result<> ReadString(const Json& object, std::string_view name, std::string& out);
Result<> ReadBool(const Json& object, std::string_view name, bool& out);
Result<> ReadInt(const Json& object, std::string_view name, long long& out);
Result<> ReadStringList(const Json& object, std::string_view name,
                        std::optional<std::vector<std::string>>& out);

// "Any JSON value" with an absent state distinct from "", false or null-as-written.
// Numbers are held as double and written back in shortest form.
class Any {
 public:
  Any() = default;
  explicit Any(Json value);  // null makes it absent; numbers are normalised to double
  static Any From(std::string text) { return Any(Json(std::move(text))); }

  bool present() const { return value_.has_value(); }
  const Json& value() const;  // the null document when absent
  // The value as text when it is a JSON string; nullopt otherwise.
  std::optional<std::string> AsString() const;
  // Writes the value for output (integral doubles as integers).
  Json ToJson() const;
  // Reads member `name` of `object` (exact, then case-insensitive); missing or null leaves it as is.
  void ReadFrom(const Json& object, std::string_view name);

  bool operator==(const Any&) const = default;

 private:
  std::optional<Json> value_;
};

// Puts `any` into `object` under `key` unless it is absent.
void PutIfPresent(Json& object, std::string_view key, const Any& any);

}  // namespace platform::json
