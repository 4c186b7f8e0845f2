/*
 * Turns a parsed yaml-cpp node tree into a Json value by walking it recursively. Maps and
 * sequences become objects and arrays, while unquoted scalars are typed by their spelling as null,
 * boolean, number or text. The Numbers argument is passed down unchanged and picks one of two
 * number rules for the whole document. The first failure at any depth ends the walk and is
 * returned as the result.
 */
#include "platform/yaml.hpp"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <string>
#include <string_view>

namespace platform::yaml {
namespace {

using json::Json;

// Guards the recursion against deep documents and self-referencing aliases.
constexpr int kMaxDepth = 100;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of digits; gives how many there were.
std::size_t SkipDigits(std::string_view& text) {
  // Advances the caller's view past the digits, so the checks below can consume a number piece by
  // piece.
  std::size_t count = 0;
  while (count < text.size() && IsDigit(text[count])) ++count;
  text.remove_prefix(count);
  return count;
}

void SkipSign(std::string_view& text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
}

// [-+]?[0-9]+ (checked by hand: std::regex recurses once per character).
bool IsCoreInteger(std::string_view text) {
  SkipSign(text);
  // The order counts: SkipDigits shortens text first, and empty() then tells whether anything but
  // digits followed.
  return SkipDigits(text) > 0 && text.empty();
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsCoreDecimal(std::string_view text) {
  SkipSign(text);
  const std::size_t whole = SkipDigits(text);
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    // Digits are needed on at least one side of the point: "5." and ".5" pass, "." does not.
    if (SkipDigits(text) == 0 && whole == 0) return false;
  } else if (whole == 0) {
    return false;
  }
  if (!text.empty() && (text.front() == 'e' || text.front() == 'E')) {
    text.remove_prefix(1);
    SkipSign(text);
    if (SkipDigits(text) == 0) return false;
  }
  return text.empty();
}

// from_chars reads no leading '+'.
std::string_view WithoutPlus(std::string_view text) {
  return text.starts_with('+') ? text.substr(1) : text;
}

// Accepts a number by its form, even if the spelling is lost: "+5" gives 5 and "007" gives 7. A
// text of neither form, such as "0x1F", stays a text.
Json CoreSchemaNumber(const std::string& text) {
  if (IsCoreInteger(text)) {
    const std::string_view digits = WithoutPlus(text);
    long long number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc() && end == digits.data() + digits.size()) return number;
    return text;  // too large for an integer: kept as written
  }
  if (IsCoreDecimal(text)) {
    const std::string_view digits = WithoutPlus(text);
    double number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // A decimal outside the range of double, such as "1e999", fails here and is kept as text.
    if (error == std::errc() && end == digits.data() + digits.size()) return number;
  }
  return text;
}

// Makes a number only when printing it gives back the same characters, so identifiers and versions
// keep their spelling. "42" and "1.5" become numbers; "007", "+5" and "1.50" stay texts, the last
// because it would print as "1.5".
Json NumberIfTextSurvives(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  long long integer = 0;
  if (auto [end, ec] = std::from_chars(first, last, integer); ec == std::errc() && end == last) {
    if (std::to_string(integer) == text) return integer;
    return text;
  }
  double number = 0;
  if (auto [end, ec] = std::from_chars(first, last, number); ec == std::errc() && end == last) {
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (written.ec == std::errc() && std::string_view(buffer, written.ptr) == text) return number;
  }
  return text;
}

Json PlainScalar(const std::string& text, Numbers numbers) {
  // These spellings are compared exactly, so others such as "nULL", "yes" or "off" end up as
  // texts.
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return nullptr;
  }
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return numbers == Numbers::kCoreSchema ? CoreSchemaNumber(text) : NumberIfTextSurvives(text);
}

Result<Json> Convert(const YAML::Node& node, Numbers numbers, int depth) {
  // The root has depth 0, so values up to depth 100 are converted. An alias that contains itself
  // would otherwise recurse until the stack ran out.
  if (depth > kMaxDepth) return Fail("nested too deeply");
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      Json object = Json::object();
      for (const auto& member : node) {
        if (!member.first.IsScalar()) return Fail("mapping keys must be plain texts");
        auto value = Convert(member.second, numbers, depth + 1);
        if (!value) return value;
        // Keys skip PlainScalar, so a key written 1 or true stays that text. If a key repeats, the
        // later value replaces the earlier one.
        object[member.first.Scalar()] = std::move(*value);
      }
      return object;
    }
    case YAML::NodeType::Sequence: {
      Json list = Json::array();
      for (const auto& item : node) {
        auto value = Convert(item, numbers, depth + 1);
        if (!value) return value;
        list.push_back(std::move(*value));
      }
      return list;
    }
    case YAML::NodeType::Scalar:
      // "!" marks a quoted scalar; quoted and explicitly !!str-tagged scalars stay texts.
      if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str") return Json(node.Scalar());
      // Only scalars without a text tag get here, so "42" in quotes stays a text while a bare 42
      // may become a number.
      return PlainScalar(node.Scalar(), numbers);
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      break;
  }
  return Json(nullptr);
}

}  // namespace

Result<Json> ToJson(const YAML::Node& node, Numbers numbers) { return Convert(node, numbers, 0); }

}  // namespace platform::yaml
