#include "platform/json.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "platform/strings.hpp"

namespace platform::json {
namespace {

// Bodies come from outside; nesting deeper than this is refused rather than risking the stack
// in the recursive walkers (ours and the library's writer).
constexpr std::size_t kMaxDepth = 1000;

// An integral double that fits a 64-bit integer; such numbers are written without a fraction.
bool IsIntegralDouble(const Json& value) {
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  return std::isfinite(number) && std::trunc(number) == number && number >= -0x1p63 &&
         number < 0x1p63;
}

bool NeedsIntegerForm(const Json& value) {
  if (IsIntegralDouble(value)) return true;
  if (value.is_structured()) {
    for (const auto& child : value) {
      if (NeedsIntegerForm(child)) return true;
    }
  }
  return false;
}

void ToIntegerForm(Json& value) {
  if (IsIntegralDouble(value)) {
    value = static_cast<std::int64_t>(value.get<double>());
  } else if (value.is_structured()) {
    for (auto& child : value) ToIntegerForm(child);
  }
}

void ToDoubles(Json& value) {
  if (value.is_number_integer()) {  // signed and unsigned
    value = value.get<double>();
  } else if (value.is_structured()) {
    for (auto& child : value) ToDoubles(child);
  }
}

std::string EscapeHtml(std::string text) {
  if (text.find_first_of("<>&") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Builds the document from parser events and stops after the first complete value, so text
// after it is never looked at.
// (Its constructor cannot throw: the null Json it starts with allocates nothing; clang-tidy sees
// the throwing branches, for other types, of the constructor that nlohmann's null one calls.)
class FirstValueBuilder {  // NOLINT(bugprone-exception-escape)
 public:
  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool value) { return Put(value) != nullptr; }
  bool number_integer(Json::number_integer_t value) { return Put(value) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t value) { return Put(value) != nullptr; }
  bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) {
    return Put(value) != nullptr;
  }
  bool string(Json::string_t& value) { return Put(std::move(value)) != nullptr; }
  bool binary(Json::binary_t& /*value*/) { return false; }  // not produced by the text format
  bool start_object(std::size_t /*size*/) { return Open(Json::object()); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t /*size*/) { return Open(Json::array()); }
  bool end_array() { return Close(); }
  bool key(Json::string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const Json::exception& error) {
    // Drop the library's "[json.exception.parse_error.101] " tag; keep the readable part.
    std::string_view text = error.what();
    if (auto tag_end = text.find("] "); text.starts_with("[") && tag_end != text.npos) {
      text.remove_prefix(tag_end + 2);
    }
    error_ = std::string(text);
    return false;
  }

  Json TakeRoot() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  Json* Put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[key_];  // a repeated member name keeps the last value
    slot = std::move(value);
    return &slot;
  }
  // Pointers to open containers stay valid: a container's parent only grows after it is closed.
  bool Open(Json container) {
    if (open_.size() >= kMaxDepth) {
      error_ = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    open_.push_back(Put(std::move(container)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::string error_;
};

const char* TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    default:
      return "null";
  }
}

Error TypeMismatch(const Json& got, std::string_view name, std::string_view want) {
  return Error{"cannot decode JSON " + std::string(TypeName(got)) + " into member \"" +
               std::string(name) + "\" of type " + std::string(want)};
}

// The member to decode: nullptr when missing or null, which leaves the target as it is.
const Json* DecodableMember(const Json& object, std::string_view name) {
  const Json* member = FindMember(object, name);
  return member != nullptr && !member->is_null() ? member : nullptr;
}

}  // namespace

std::string Encode(const Json& value) {
  std::string text;
  // Invalid UTF-8 is written as U+FFFD instead of failing the whole message.
  if (NeedsIntegerForm(value)) {
    Json copy = value;
    ToIntegerForm(copy);
    text = copy.dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  text = EscapeHtml(std::move(text));
  text += '\n';
  return text;
}

Result<Json> DecodeFirst(std::string_view body) {
  FirstValueBuilder builder;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(body.begin(), body.end(), &builder, Json::input_format_t::json,
                             /*strict=*/false);
  } catch (const std::exception& error) {  // the builder reports errors itself; belt and braces
    return Fail(error.what());
  }
  if (!parsed) return Fail(builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.TakeRoot();
}

const Json* FindMember(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const Json* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == name) return &it.value();
    if (folded == nullptr && EqualsIgnoreCase(it.key(), name)) folded = &it.value();
  }
  return folded;
}

Result<> ReadString(const Json& object, std::string_view name, std::string& out) {
  const Json* member = DecodableMember(object, name);
  if (member == nullptr) return {};
  if (!member->is_string()) return std::unexpected(TypeMismatch(*member, name, "string"));
  out = member->get<std::string>();
  return {};
}

Result<> ReadBool(const Json& object, std::string_view name, bool& out) {
  const Json* member = DecodableMember(object, name);
  if (member == nullptr) return {};
  if (!member->is_boolean()) return std::unexpected(TypeMismatch(*member, name, "boolean"));
  out = member->get<bool>();
  return {};
}

Result<> ReadInt(const Json& object, std::string_view name, long long& out) {
  const Json* member = DecodableMember(object, name);
  if (member == nullptr) return {};
  if (member->is_number_integer() && !member->is_number_unsigned()) {
    out = member->get<long long>();
    return {};
  }
  if (member->is_number_unsigned()) {
    const auto value = member->get<Json::number_unsigned_t>();
    if (value <= static_cast<Json::number_unsigned_t>(INT64_MAX)) {
      out = static_cast<long long>(value);
      return {};
    }
  } else if (IsIntegralDouble(*member)) {  // 1e3 is an integer written with an exponent
    out = static_cast<long long>(member->get<double>());
    return {};
  }
  if (member->is_number()) {
    return Fail("cannot decode JSON number " + member->dump() + " into member \"" +
                std::string(name) + "\" of type integer");
  }
  return std::unexpected(TypeMismatch(*member, name, "integer"));
}

Result<> ReadStringList(const Json& object, std::string_view name,
                        std::optional<std::vector<std::string>>& out) {
  const Json* member = DecodableMember(object, name);
  if (member == nullptr) return {};
  if (!member->is_array()) return std::unexpected(TypeMismatch(*member, name, "list of strings"));
  std::vector<std::string> items;
  items.reserve(member->size());
  for (const Json& item : *member) {
    if (item.is_null()) {
      items.emplace_back();  // a null element is the empty text
    } else if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else {
      return std::unexpected(TypeMismatch(item, name, "list of strings"));
    }
  }
  out = std::move(items);
  return {};
}

Any::Any(Json value) {
  if (value.is_null()) return;
  ToDoubles(value);
  value_ = std::move(value);
}

const Json& Any::value() const {
  static const Json kNull;
  return value_ ? *value_ : kNull;
}

std::optional<std::string> Any::AsString() const {
  if (!value_ || !value_->is_string()) return std::nullopt;
  return value_->get<std::string>();
}

Json Any::ToJson() const {
  if (!value_) return nullptr;
  Json out = *value_;
  ToIntegerForm(out);
  return out;
}

void Any::ReadFrom(const Json& object, std::string_view name) {
  if (const Json* member = DecodableMember(object, name)) *this = Any(*member);
}

void PutIfPresent(Json& object, std::string_view key, const Any& any) {
  if (any.present()) object[std::string(key)] = any.ToJson();
}

}  // namespace platform::json
