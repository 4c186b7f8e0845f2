/*
 * Turns a config file into one JSON object with nested, lower-case keys. Load reads the file and
 * takes the type from its extension; Parse picks the parser, requires an object at the top and
 * hands it to Normalise. The parsers therefore leave letter case and dotted names alone. Failures
 * come back as results: the YAML and TOML parsers catch the exceptions of their libraries.
 */
#include "config_files.hpp"

#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/config.hpp"
#include "platform/strings.hpp"
#include "platform/yaml.hpp"

namespace platform::config_files {
namespace {

using json::Json;

// A later value replaces an earlier one, except that two sections merge member by member.
void MergeInto(Json& target, Json source) {
  if (target.is_object() && source.is_object()) {
    // A member missing from the target starts as null, so the recursive call takes the other
    // branch and stores the value whole.
    for (auto& [name, value] : source.items()) MergeInto(target[name], std::move(value));
  } else {
    target = std::move(source);
  }
}

// Lower-cases names and splits dotted ones at every depth, also for objects inside arrays.
// ConfigStore::Lookup depends on this, as it walks the tree with a lower-case key cut at the dots.
Json Normalise(const Json& node) {
  if (node.is_array()) {
    Json out = Json::array();
    for (const Json& item : node) out.push_back(Normalise(item));
    return out;
  }
  if (!node.is_object()) return node;
  Json out = Json::object();
  for (const auto& [name, value] : node.items()) {
    Json* slot = &out;
    std::string lower = ToLower(name);
    std::string_view path = lower;
    // "scim.port" is member "port" of section "scim".
    for (std::size_t dot; (dot = path.find('.')) != path.npos; path.remove_prefix(dot + 1)) {
      Json& section = (*slot)[std::string(path.substr(0, dot))];
      // A plain value already stored under this name gives way to the section.
      if (!section.is_object()) section = Json::object();
      slot = &section;
    }
    // Merging keeps what another spelling put there: "scim.port" and a section "scim" holding
    // "host" end up as one section with both members.
    MergeInto((*slot)[std::string(path)], Normalise(value));
  }
  return out;
}

// ---- YAML

Result<Json> ParseYaml(std::string_view text) {
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    if (root.IsNull()) return Json::object();  // an empty file sets nothing
    // Plain scalars keep their text when a number would change it: an access key "00123" or a
    // version "6.70" are read back as texts.
    auto values = yaml::ToJson(root, yaml::Numbers::kWhenTextSurvives);
    if (!values) return Fail("YAML " + values.error().message);
    return values;
  } catch (const std::exception& error) {
    return Fail(std::string("YAML: ") + error.what());
  }
}

// ---- TOML

Json FromToml(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    Json out = Json::object();
    for (const auto& [name, value] : *table) out[std::string(name.str())] = FromToml(value);
    return out;
  }
  if (const auto* array = node.as_array()) {
    Json out = Json::array();
    for (const auto& item : *array) out.push_back(FromToml(item));
    return out;
  }
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* integer = node.as_integer()) return integer->get();
  if (const auto* number = node.as_floating_point()) return number->get();
  if (const auto* boolean = node.as_boolean()) return boolean->get();
  // Dates and times are kept as their TOML text.
  std::ostringstream out;
  // A node has one type, so at most one of these three lines writes.
  if (const auto* date = node.as_date()) out << *date;
  if (const auto* time = node.as_time()) out << *time;
  if (const auto* date_time = node.as_date_time()) out << *date_time;
  return out.str();
}

Result<Json> ParseToml(std::string_view text) {
  try {
    return FromToml(toml::parse(text));
  } catch (const toml::parse_error& error) {
    const auto& where = error.source().begin;
    return Fail("TOML: " + std::string(error.description()) + " at line " +
                std::to_string(where.line) + ", column " + std::to_string(where.column));
  } catch (const std::exception& error) {
    return Fail(std::string("TOML: ") + error.what());
  }
}

// ---- JSON

Result<Json> ParseJson(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value instead of a throw.
  Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return Fail("JSON: the file is not a valid JSON document");
  return root;
}

// ---- Java-style properties: "key = value", "key: value" or "key value" per logical line.

void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // For example 0xE9 becomes 0xC3 0xA9: its upper bits, 3, go into the first byte and its lower
    // six, 0x29, into the second.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // Three bytes are enough, since Unescape passes four hex digits, at most 0xFFFF.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    unsigned code = 0;
    if (c == 'u' && i + 4 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 5, code, 16).ptr ==
            text.data() + i + 5) {
      AppendUtf8(out, code);
      i += 4;
    } else {
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == 'f' ? '\f' : c;
    }
  }
  return out;
}

bool EndsWithContinuation(std::string_view line) {
  std::size_t backslashes = 0;
  while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
  // Pairs are escaped backslashes, so an odd count is what continues the line: two at the end do
  // not, three do.
  return backslashes % 2 == 1;
}

// The blanks of a properties file; line ends are no blanks there, they end a line.
constexpr std::string_view kPropertiesBlanks = " \t\f";

Result<Json> ParseProperties(std::string_view text) {
  Json out = Json::object();
  std::istringstream lines{std::string(text)};
  std::string raw;
  while (std::getline(lines, raw)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line(TrimLeft(raw, kPropertiesBlanks));
    // Comments are skipped before lines are joined, so one ending in a backslash does not swallow
    // the next line, while a continuation that starts with # is content.
    if (line.empty() || line.front() == '#' || line.front() == '!') continue;
    // The test comes before getline, so a line is taken only when it is wanted. At the end of the
    // text the backslash stays.
    while (EndsWithContinuation(line) && std::getline(lines, raw)) {
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      line.pop_back();
      line += TrimLeft(raw, kPropertiesBlanks);
    }
    std::size_t end = 0;
    while (end < line.size() && line[end] != '=' && line[end] != ':' && line[end] != ' ' &&
           line[end] != '\t' && line[end] != '\f') {
      // An escaped character belongs to the key. The step of two can pass the end when the line
      // closes with a backslash: "ab\" reaches 4 with a size of 3, so the result is cut back
      // below.
      end += line[end] == '\\' ? 2 : 1;
    }
    end = std::min(end, line.size());
    std::string_view rest = TrimLeft(std::string_view(line).substr(end), kPropertiesBlanks);
    // One separator is removed, not more: "a = = b" has the value "= b".
    if (!rest.empty() && (rest.front() == '=' || rest.front() == ':')) {
      rest = TrimLeft(rest.substr(1), kPropertiesBlanks);
    }
    // Unescaping waits until the key is cut off, so "a\=b = c" sets "a=b" to "c". Values stay
    // texts, and the last of several equal keys wins.
    out[Unescape(std::string_view(line).substr(0, end))] = Unescape(rest);
  }
  return out;
}

}  // namespace

Result<Json> Parse(std::string_view text, std::string_view extension) {
  const std::string type = ToLower(extension);
  Result<Json> root;
  if (type == "json") {
    root = ParseJson(text);
  } else if (type == "yaml" || type == "yml") {
    root = ParseYaml(text);
  } else if (type == "toml") {
    root = ParseToml(text);
  } else if (type == "properties" || type == "props" || type == "prop") {
    root = ParseProperties(text);
  } else {
    return Fail("unsupported config file type \"" + type + "\"");
  }
  if (!root) return root;
  // A JSON list or a lone YAML scalar parses well but has no keys to look up.
  if (!root->is_object()) return Fail("the configuration is not a map of keys to values");
  return Normalise(*root);
}

Result<Json> Load(const std::filesystem::path& file) {
  if (!FileExists(file)) return Fail("config file " + file.string() + " does not exist");
  // The extension comes with its dot, which Parse does not expect. Case may stay: "config.JSON"
  // gives "JSON", and Parse lower-cases it.
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("open " + file.string() + ": " + std::strerror(errno));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Fail("read " + file.string() + ": " + std::strerror(errno));
  auto values = Parse(text, extension);
  if (!values) return std::unexpected(Wrap(file.string(), values.error()));
  return values;
}

}  // namespace platform::config_files
